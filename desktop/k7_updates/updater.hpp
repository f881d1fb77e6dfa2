// The updater: its phases, the worker that runs the launcher script with
// "--check" or "--stage", the per-frame step that takes the worker's answer
// and decides what happens next, and the restart marker written before an
// update restart.
//
//   app.updater.check_for_updates(ctx.repaint());          // "Check for updates…"
//   RestartRequest r = app.updater.poll(ctx.repaint(), chat_running);   // each frame
//   if (r != RestartRequest::None)
//     auto marker = write_restart_marker(app.updater, r == RestartRequest::RestartAndRecover);
//
// The Updater belongs to the UI thread. Each check or download runs on a
// detached thread of its own with copies of what it needs and sends exactly
// one UpdateEvent through a fresh channel; only the newest receiver is kept,
// so an older worker's answer is dropped (its child runs on unobserved).
// run_update_check and run_update_stage block and use no ImGui.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gui/k7_gui/repaint.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"

namespace k7_updates {

// Reads one environment variable; null when it is not set.
using GetEnv = std::function<const char*(const char*)>;

enum class PhaseKind : std::uint8_t { Idle, Checking, Downloading, Ready };

struct UpdatePhase {
  PhaseKind kind = PhaseKind::Idle;
  std::string version;  // Downloading and Ready: the published version
  bool manual = false;  // Checking and Downloading: the user asked
  static UpdatePhase idle() { return {}; }
  static UpdatePhase checking(bool manual) { return {PhaseKind::Checking, {}, manual}; }
  static UpdatePhase downloading(std::string version, bool manual) {
    return {PhaseKind::Downloading, std::move(version), manual};
  }
  static UpdatePhase ready(std::string version) { return {PhaseKind::Ready, std::move(version), false}; }
  friend bool operator==(const UpdatePhase&, const UpdatePhase&) = default;
};

// The number of each kind is the tone it is shown in: danger, warning, info.
enum class NoticeKind : std::uint8_t { DownloadFailed = 0, CheckFailed = 1, Info = 2 };

struct UpdateNotice {
  NoticeKind kind = NoticeKind::Info;
  std::string text;
  friend bool operator==(const UpdateNotice&, const UpdateNotice&) = default;
};

// One byte: the value is the restart marker's "recover" flag (0, 1).
enum class RestartRequest : std::uint8_t { Restart = 0, RestartAndRecover = 1, None = 2 };

// What a successful "--check" answered.
struct UpdateCheck {
  std::optional<std::string> installed;  // any JSON string, also empty
  std::optional<std::string> published;
  bool staged = false;                   // only the JSON value true
  friend bool operator==(const UpdateCheck&, const UpdateCheck&) = default;
};

struct CheckFinished {
  std::expected<UpdateCheck, std::string> result;
  bool manual = false;
};
struct StageFinished {
  std::string version;
  std::expected<void, std::string> result;
  bool manual = false;
};
// The one message a worker sends.
using UpdateEvent = std::variant<CheckFinished, StageFinished>;

// What one worker is to do, with copies of everything it needs.
struct UpdateJob {
  enum class Kind : std::uint8_t { Check, Stage };
  Kind kind = Kind::Check;
  std::string data_dir;
  std::optional<std::string> running_version;
  std::string version;  // Stage: the version being downloaded
  bool manual = false;
  GetEnv getenv;        // the child's lookups (null: the process's)
};

// Starts a worker for `job` that sends one event through `done` and then
// requests a repaint. The default starts a detached thread running
// update_check_worker or update_stage_worker; tests script their own.
using WorkerLauncher =
    std::function<void(UpdateJob job, platform::Sender<UpdateEvent> done, k7_gui::RepaintHandle repaint)>;

// Checks start automatically this long after the last one started.
inline constexpr std::chrono::seconds kAutoCheckInterval{900};

class Updater {
 public:
  // The data folder and the running version; phase Idle, no auto check.
  // Without a home folder the data folder's base is ".". (discovery.cpp)
  static Updater create(const GetEnv& getenv = nullptr);
  // create()'s value plus the waiting version and the managed flag; the
  // seams (clock, launcher, child environment) are kept. (discovery.cpp)
  Updater discover(const GetEnv& getenv = nullptr) const;

  bool staged() const { return phase.kind == PhaseKind::Ready; }
  bool managed() const { return auto_check; }

  // A manual check: clears the notice, opens the dialog, and starts a check
  // when Idle. A running automatic check becomes a manual one, so that its
  // failure is shown in the dialog now open.
  void check_for_updates(const k7_gui::RepaintHandle& repaint);
  // Starts a check worker: last_check = now, phase Checking(manual), a
  // fresh channel replacing any older receiver.
  void start_worker(const k7_gui::RepaintHandle& repaint, bool manual);
  // The per-frame step: the automatic check, at most one worker message,
  // the Ready handling; returns the restart request and clears it. Never
  // blocks.
  RestartRequest poll(const k7_gui::RepaintHandle& repaint, bool chat_running);

  std::optional<platform::Receiver<UpdateEvent>> worker;
  std::string data_dir;
  std::optional<std::string> running_version;
  std::optional<std::string> announced_version;
  std::optional<UpdateNotice> notice;
  UpdatePhase phase;
  std::optional<platform::SteadyTime> last_check;
  bool dialog_open = false;
  bool restart_when_ready = false;
  bool auto_check = false;  // a managed installation: check for updates unasked
  RestartRequest restart_request = RestartRequest::None;

  // Seams: the clock of last_check and the 900 s, how workers start, and
  // the environment their children's command is built from.
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
  WorkerLauncher launch_worker;
  GetEnv getenv;

 private:
  void start(UpdateJob job, const k7_gui::RepaintHandle& repaint);
  void handle(CheckFinished event, const k7_gui::RepaintHandle& repaint);
  void handle(StageFinished event);
};

// Runs "--check" to its end and reads its answer. Errors: the launcher
// command's, "Could not check for updates: " + the system error, the
// trimmed standard error or "Update check failed." for a nonzero exit,
// "Invalid update check response." without a line starting with "{", and
// "Invalid update check JSON.".
std::expected<UpdateCheck, std::string> run_update_check(const std::string& data_dir,
                                                         const std::optional<std::string>& running_version,
                                                         const GetEnv& getenv = nullptr);
// Runs "--stage" to its end: "Could not download update: " + the system
// error, the trimmed standard error or "Update download failed.".
std::expected<void, std::string> run_update_stage(const std::string& data_dir,
                                                  const std::optional<std::string>& running_version,
                                                  const GetEnv& getenv = nullptr);

// The answer of a "--check" that exited 0: the first line (LF-separated, a
// CR before the LF dropped) whose first non-blank character is "{", read as
// a JSON object.
std::expected<UpdateCheck, std::string> parse_update_check(std::string_view output);

// The worker bodies: run the job, send its one event (a failed send is
// ignored), request a repaint. Never throw.
void update_check_worker(UpdateJob job, platform::Sender<UpdateEvent> done, k7_gui::RepaintHandle repaint);
void update_stage_worker(UpdateJob job, platform::Sender<UpdateEvent> done, k7_gui::RepaintHandle repaint);

// The marker's text: {"version":V,"recover":B} and a line feed; V is the
// Downloading or Ready version, else null.
std::string restart_marker_text(const Updater& updater, bool recover);
// Writes `data_dir`/restart.json whole (a temporary file renamed over it),
// creating the data folder first. Returns its path, or "Could not create
// update directory: …" / "Could not write restart marker: …". UI thread.
std::expected<std::string, std::string> write_restart_marker(const Updater& updater, bool recover);

}  // namespace k7_updates
