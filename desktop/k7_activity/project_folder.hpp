// Moving to another project folder: the folder dialog and the check of a
// path, each run as a job on a thread of its own that hands one result back.
//
//   k7_activity::start_folder_chooser(app.folder_job, ctx.repaint());    // "Open folder…"
//   k7_activity::start_project_path_check(app.folder_job, path, ctx.repaint());  // a Recent entry
//   if (auto result = k7_activity::project_folder_poll(app.folder_job))  // every frame
//     if (result->chosen()) app.open_project(result->text);
//
// At most one job runs: a second request while one runs is ignored. A job
// thread is detached and never joined; it owns its sending end, its path and
// the repaint handle (which ignores requests once the window has closed), so
// nothing it uses goes away under it. A result sent after the App dropped
// the receiving end is dropped with the failed send.
//
// The folder dialog on Linux is zenity, started with an argument vector and
// found on PATH (platform/process.hpp); on Windows (later) IFileOpenDialog
// with FOS_PICKFOLDERS.
//
// A checked path names an existing directory whose canonical path is valid
// UTF-8 without control characters. Windows paths are plain strings here:
// the extended-length prefix rule is a string function.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/repaint.hpp"
#include "platform/channel.hpp"
#include "platform/process.hpp"

namespace k7_activity {

// The outcome of one folder job.
struct ProjectFolderResult {
  enum class Kind : std::uint8_t { Chosen, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  std::string text;  // the validated directory (Chosen) or the error text (Failed)

  static ProjectFolderResult chosen_path(std::string path) { return {Kind::Chosen, std::move(path)}; }
  static ProjectFolderResult cancelled() { return {Kind::Cancelled, {}}; }
  static ProjectFolderResult failed(std::string error) { return {Kind::Failed, std::move(error)}; }
  bool chosen() const { return kind == Kind::Chosen; }
  bool failure() const { return kind == Kind::Failed; }
  friend bool operator==(const ProjectFolderResult&, const ProjectFolderResult&) = default;
};

inline constexpr std::string_view kFolderDialogTitle = "Open Quillmarsh project folder";
inline constexpr std::string_view kPickerStoppedText = "Project folder picker stopped unexpectedly. Try again.";
inline constexpr std::string_view kJobStartFailedText = "Could not start the project folder job";

// The project folder job slot: idle, or running (holding the receiving end
// of the running job's channel). UI thread only.
class FolderJob {
 public:
  bool idle() const { return !receiver_; }
  bool running() const { return receiver_.has_value(); }
  // Makes the slot running with this job's receiving end (the start
  // functions below call it; tests hand in a channel of their own).
  void begin(platform::Receiver<ProjectFolderResult> receiver) { receiver_.emplace(std::move(receiver)); }

 private:
  friend std::optional<ProjectFolderResult> project_folder_poll(FolderJob& job);
  std::optional<platform::Receiver<ProjectFolderResult>> receiver_;
};

// What a start did: started, ignored (a job runs), or failed (the thread
// could not start; the slot stays idle).
enum class JobStart : std::uint8_t { Started, Busy, Failed };

// Runs `work` as the folder job on a detached thread: it sends the result,
// then requests a repaint. Busy when a job runs.
JobStart start_folder_job(FolderJob& job, const k7_gui::RepaintHandle& repaint,
                          std::function<ProjectFolderResult()> work);

// The folder dialog as a job ("Open folder…"). `dialog` runs the dialog
// program; the default starts zenity.
using FolderDialog = std::function<std::expected<platform::ProcessOutput, std::string>()>;
JobStart start_folder_chooser(FolderJob& job, const k7_gui::RepaintHandle& repaint, FolderDialog dialog = {});

// The check of `path` as a job (a Recent entry, the start-up return to the
// last project). A busy slot drops the path.
JobStart start_project_path_check(FolderJob& job, std::string path, const k7_gui::RepaintHandle& repaint);

// Without waiting: nothing while no job runs or it has not answered; else
// the result, and the slot is idle again. A job that ended without a result
// gives the failure kPickerStoppedText.
std::optional<ProjectFolderResult> project_folder_poll(FolderJob& job);

// Shows the folder dialog and waits: Cancelled when the user cancels, else
// the checked path or a failure. Runs on the job's thread.
ProjectFolderResult pick_project_folder(const FolderDialog& dialog = {});

// What the dialog program's run means: exit 0 with a path (one trailing LF
// dropped) gives the path's check, or "Selected project directory must be
// valid UTF-8." for bytes that are not; exit 1 is a cancel; anything else,
// or a program that could not run, is "Could not open project folder: no
// folder dialog available ({reason})".
ProjectFolderResult folder_dialog_outcome(const std::expected<platform::ProcessOutput, std::string>& run);

// The dialog program: zenity's directory selection, when a display exists.
std::expected<platform::ProcessOutput, std::string> run_zenity_folder_dialog();

// Checks a project path: not empty and no control characters; resolved to
// its canonical form (links followed); a directory; valid UTF-8; the
// extended-length prefix removed; again no control characters. Returns the
// canonical path or the failure text.
std::expected<std::string, std::string> validate_project_path(std::string_view path);

// The project menu's Recent entries: one compact menu entry per path, most
// recent first, labelled with the path's last component (the whole path
// when it has none or it is not UTF-8), selected on the current directory
// (byte for byte). A click starts the path check (ignored while a job runs;
// a thread that cannot start sets `folder_error`) and closes the menu.
void recent_projects_menu(k7_gui::Region& region, const std::vector<std::string>& paths,
                          std::string_view current_directory, FolderJob& job,
                          std::optional<std::string>& folder_error);

// The label of a Recent entry.
std::string recent_project_label(std::string_view path);

// "\\?\C:\x" → "C:\x"; "\\?\UNC\srv\x" and every other path stay whole.
std::string strip_extended_length_prefix(std::string_view path);

// A code point below U+0020 or in U+007F..U+009F anywhere in the text
// (invalid bytes are not control characters).
bool has_control_character(std::string_view text);

}  // namespace k7_activity
