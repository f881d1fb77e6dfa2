// Opening on request, creating a session and the deferred action: the
// session actions the UI trace's settle and send steps start.
#include "desktop/k7_app/app.hpp"

namespace k7_app {

bool App::defer_action(DeferredAction action) {
  if (engine_ready && nothing_blocks() && !quiet()) {
    deferred_action = std::move(action);
    return true;
  }
  return false;
}

void App::open_session_by_id(std::string_view id) {
  if (opened_session && *opened_session == id && session_loaded && session_load.is_none() && !history_loading) {
    deferred_action = DeferredAction{};
    return;
  }
  if (!defer_action(DeferredAction::open_session(std::string(id)))) open_session(id);
}

void App::create_session() {
  if (!defer_action(DeferredAction::create_session()))
    start_session_command(EngineCommand::CreateSession{}, "create_session", "Creating session…");
}

void App::start_session_command(EngineCommand command, std::string_view action, std::string_view status) {
  if (!switch_gate()) return;
  if (!send_engine_command(std::move(command))) return;
  ui_trace.begin_action(action, "");
  stash_view_state();
  save_pending_prompt();
  opened_session.reset();
  load_pending_prompt();
  restore_selection.reset();
  mark_dirty_if_clean();

  replace_messages({});
  pending_permissions.clear();
  pending_forms.clear();
  queued_items.clear();
  queue_error.reset();
  restore_pre_edit_draft();
  form_reply_in_flight.reset();
  permission_reply_in_flight.reset();
  permission_reply_error.reset();
  session_error.reset();
  timeline_request.reset();

  session_loaded = false;
  session_activity = SessionActivity::AssumedIdle;
  opened_session_settings.reset();
  settings_change_pending = false;

  session_load = SessionLoad::new_session();
  session_started_at = now();
  status_text = std::string(status);
}

}  // namespace k7_app
