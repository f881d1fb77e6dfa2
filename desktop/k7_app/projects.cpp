// Moving to another project: the switch request, and the folder job's
// start and per-frame result (the folder dialog, the Recent entries and the
// start-up return to the last project).
#include "desktop/k7_app/app.hpp"

namespace k7_app {

// Only requests the switch: project_directory stays as it is until apply_project_switched. Each
// guard returns before any state changes, so a deferred, refused or unsent request leaves the
// current project untouched.
void App::open_project(std::string_view directory) {
  if (client_state_failed || directory == project_directory) return;
  if (defer_action(DeferredAction::open_project(std::string(directory)))) return;
  if (!switch_gate()) return;
  if (!send_engine_command(EngineCommand::SwitchProject{std::string(directory)})) return;
  stash_view_state();
  switching_project = std::string(directory);
  folder_error.reset();
  status_text = "Opening project…";
}

void App::poll_project_folder() {
  std::optional<k7_activity::ProjectFolderResult> result = k7_activity::project_folder_poll(folder_job);
  if (!result) return;
  // Taken and cleared only once a result has arrived, so the flag survives the frames in which the
  // job is still running.
  const bool startup_check = std::exchange(startup_project_check, false);
  switch (result->kind) {
    case k7_activity::ProjectFolderResult::Kind::Failed: folder_error = std::move(result->text); break;
    case k7_activity::ProjectFolderResult::Kind::Chosen: open_project(result->text); break;
    case k7_activity::ProjectFolderResult::Kind::Cancelled: break;
  }
  // When the start-up check led to no switch, the current project is loaded instead. The send
  // comes last in the condition, so sessions_requested is set only if it succeeded.
  if (startup_check && !switching_project && !sessions_requested && engine_ready &&
      send_engine_command(EngineCommand::LoadProject{}))
    sessions_requested = true;
}

namespace {

// A start that is neither Started nor Failed returns false without setting an error.
bool started(k7_activity::JobStart start, std::optional<std::string>& folder_error) {
  if (start == k7_activity::JobStart::Failed) folder_error = std::string(k7_activity::kJobStartFailedText);
  return start == k7_activity::JobStart::Started;
}

}  // namespace

bool App::start_folder_chooser(const k7_gui::RepaintHandle& repaint) {
  return started(k7_activity::start_folder_chooser(folder_job, repaint, folder_dialog), folder_error);
}

bool App::start_project_path_check(std::string path, const k7_gui::RepaintHandle& repaint) {
  return started(k7_activity::start_project_path_check(folder_job, std::move(path), repaint), folder_error);
}

}  // namespace k7_app
