// The file dialog behind the composer's Attach menu: several files or
// several folders chosen from the project folder, run as a job on a thread
// of its own so no frame waits for it. One at a time: a second request
// while one runs is ignored. The chosen paths go, in order, to the session
// whose composer opened the dialog, whatever is shown meanwhile.
//
//   start_attach_dialog(app, session_id, AttachKind::Files, ctx.repaint());  // Attach menu
//   poll_attach_dialog(app);                                                // every frame
//
// On Linux the dialog is zenity, started by argument vector through the
// process layer (platform/process.hpp). A job thread is detached; it owns
// its sending end and everything it reads, so nothing goes away under it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_gui/repaint.hpp"
#include "platform/channel.hpp"
#include "platform/file_dialog.hpp"
#include "platform/process.hpp"

namespace k7_app {

struct App;

using platform::AttachKind;
using platform::file_dialog_argv;
using platform::file_dialog_outcome;
using platform::FileDialogOutcome;
using platform::FileDialogRun;
using platform::run_zenity_file_dialog;

inline constexpr std::string_view kFileDialogFailed = "Cannot open the file dialog: {}";
inline constexpr std::string_view kAttachDialogTitle = "Attach to the prompt";

struct AttachDialogResult {
  std::string session_id;
  FileDialogOutcome outcome;
};

// The job slot: idle, or running with the job's receiving end. UI thread.
class AttachJob {
 public:
  bool running() const { return receiver_.has_value(); }
  void begin(platform::Receiver<AttachDialogResult> receiver) { receiver_.emplace(std::move(receiver)); }
  // Without waiting: the result once the job answered (the slot is idle
  // again); a job that ended without one fails.
  std::optional<AttachDialogResult> poll();

 private:
  std::optional<platform::Receiver<AttachDialogResult>> receiver_;
};

// Starts the dialog for `session_id` (never while a benchmark runs or a job
// runs). A job that cannot start sets attach_error. True when it started.
bool start_attach_dialog(App& app, std::string_view session_id, AttachKind kind,
                         const k7_gui::RepaintHandle& repaint);

// The frame step: attaches the chosen paths in order with App::attach_path
// (a refusal leaves its reason in attach_error and the rest still go), or
// sets attach_error to "Cannot open the file dialog: {reason}".
void poll_attach_dialog(App& app);

}  // namespace k7_app
