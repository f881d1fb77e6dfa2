// Commands, the readiness gates, the opened session's prompt admission and
// the session actions the update application needs.
#include "desktop/k7_app/app.hpp"

#include <variant>

namespace k7_app {

namespace {

bool passes_benchmark_filter(const EngineCommand& command) {
  return std::holds_alternative<EngineCommand::LoadCatalog>(command) ||
         std::holds_alternative<EngineCommand::LoadProject>(command) ||
         std::holds_alternative<EngineCommand::OpenSession>(command) ||
         std::holds_alternative<EngineCommand::Shutdown>(command);
}

}  // namespace

bool App::send_engine_command(EngineCommand command) {
  if (benchmark && !passes_benchmark_filter(command)) return false;
  if (!command_sender.send(std::move(command))) {
    on_worker_disconnected();
    return false;
  }
  last_send_error.reset();
  return true;
}

// --- gates -------------------------------------------------------------------

bool App::nothing_blocks() const {
  return engine_ready && !switching_project && !startup_project_check && folder_job.idle() && !interrupt_pending &&
         !form_reply_in_flight && !permission_reply_in_flight;
}

bool App::quiet() const {
  return session_load.is_none() && !history_loading && !compaction_pending &&
         (!pending_prompt_text || admission_unknown);
}

bool App::switch_gate() const { return nothing_blocks() && quiet(); }

bool App::session_gate() const { return switch_gate() && session_loaded && opened_session.has_value(); }

bool App::settings_gate() const { return session_gate() && !settings_change_pending; }

bool App::prompt_gate() const {
  return switch_gate() && session_loaded && !settings_change_pending && !pending_prompt_text && !admission_unknown;
}

// --- admission of the opened session's prompt ----------------------------------

void App::apply_opened_admission(const EngineUpdate::PromptAdmission& update) {
  using State = k7_engine::AdmissionState;
  if (!pending_prompt_text) return;
  if (pending_prompt_id && *pending_prompt_id != update.prompt_id) return;
  if (!pending_prompt_id && update.state == State::admitted) return;
  pending_prompt_id = update.prompt_id;
  const std::string& session = update.session_id;

  switch (update.state) {
    case State::pending: {
      status_text = "Waiting for prompt admission…";
      std::optional<k7_engine::EngineMessage> provisional = std::move(provisional_message);
      provisional_message.reset();
      if (provisional && session_load.is_none() && !message_store.position_of(update.prompt_id)) {
        provisional->id = update.prompt_id;
        if (auto d = drafts.find(session); d != drafts.end() && d->second == provisional->text) {
          drafts.erase(d);
          mark_client_state_dirty(session);
        }
        message_store.upsert_message(messages, std::move(*provisional));
        provisional_message_id = update.prompt_id;
        save_pending_prompt();
      }
      break;
    }
    case State::admitted: {
      notification_queue.push_back({"", NotificationKind::AiMessageSent, ""});
      confirm_prompt_admitted(session);
      if (message_edit && message_edit->session_id == session) {
        MessageEdit edit = std::move(*message_edit);
        message_edit.reset();
        if (auto d = drafts.find(session); d == drafts.end() || d->second.empty())
          drafts[session] = std::move(edit.previous_text);
        if (edit.previous_attachments.empty()) attachments.erase(session);
        else attachments[session] = std::move(edit.previous_attachments);
        mark_client_state_dirty(session);
      }
      last_send_error.reset();
      status_text = "Prompt admitted (delivery may still be queued)";
      break;
    }
    case State::rejected: {
      if (provisional_message_id == update.prompt_id) {
        provisional_message_id.reset();
        message_store.remove_message(messages, update.prompt_id);
        restore_pending_draft(session);
      }
      pending_prompt_text.reset();
      pending_prompt_paths.clear();
      pending_prompt_id.reset();
      admission_unknown = false;
      provisional_message.reset();
      last_send_error = update.message;
      status_text = "Prompt not admitted · draft retained; you may send again";
      save_pending_prompt();
      break;
    }
    case State::unknown: {
      admission_unknown = true;
      restore_pending_draft(session);
      last_send_error = update.message;
      status_text = "Admission unknown · automatic reconnect checks the prompt ID; sending blocked";
      save_pending_prompt();
      break;
    }
  }
}

void App::restore_pre_edit_draft() {
  if (!message_edit) return;
  MessageEdit edit = std::move(*message_edit);
  message_edit.reset();
  if (edit.previous_attachments.empty()) attachments.erase(edit.session_id);
  else attachments[edit.session_id] = std::move(edit.previous_attachments);
  if (edit.previous_text.empty()) drafts.erase(edit.session_id);
  else drafts[edit.session_id] = std::move(edit.previous_text);
  mark_client_state_dirty(edit.session_id);
}

// --- session actions -----------------------------------------------------------------

void App::open_session(std::string_view id_view) {
  if (!switch_gate()) return;
  const std::string id(id_view);
  if (!command_sender.send(EngineCommand::OpenSession{id})) {
    on_worker_disconnected();
    return;
  }
  engine_session = id;
  last_send_error.reset();
  ui_trace.begin_action("open_session", id);
  stash_view_state();
  save_pending_prompt();
  if (opened_session != id) replace_messages({});
  opened_session = id;
  open_sessions.open(id);
  load_pending_prompt();
  restore_selection.reset();
  mark_dirty_if_clean();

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

  if (busy_sessions.contains(id)) {
    session_activity = SessionActivity::Running;
    session_running_since = now();
  } else {
    session_activity = SessionActivity::AssumedIdle;
  }

  if (auto s = session_settings.find(id); s != session_settings.end()) opened_session_settings = s->second;
  else opened_session_settings.reset();
  settings_change_pending = false;
  settings_error.reset();
  interrupt_error.reset();

  session_load = SessionLoad::opening(id);
  session_started_at = now();
  status_text = "Loading history…";
}

void App::close_opened_session() {
  save_pending_prompt();
  opened_session.reset();
  restore_selection.reset();
  session_load = SessionLoad::none();
  history_loading = false;
  load_pending_prompt();
  replace_messages({});
  pending_permissions.clear();
  pending_forms.clear();
  permission_reply_in_flight.reset();
  form_reply_in_flight.reset();
  permission_reply_error.reset();
  session_error.reset();
  timeline_request.reset();
  session_activity = SessionActivity::AssumedIdle;
  session_loaded = false;
  interrupt_pending = false;
  opened_session_settings.reset();
  settings_change_pending = false;
  settings_error.reset();
  interrupt_error.reset();
  mark_dirty_if_clean();
}

void App::request_project_sessions() {
  if (!engine_ready || sessions_requested) return;
  if (!command_sender.send(EngineCommand::LoadProject{})) {
    on_worker_disconnected();
    return;
  }
  last_send_error.reset();
  sessions_requested = true;
}

}  // namespace k7_app
