// Session actions users start: opening on request, creating and forking,
// closing a tab, the deferred action, the agent and model, the catalog and
// the opened session's title.
#include <algorithm>

#include "client/k7_json/unicode.hpp"
#include "desktop/k7_app/app.hpp"

namespace k7_app {

// Puts the action in the single slot that run_deferred_action empties, replacing one already
// waiting. True means the caller is done for now; false means it should go on at once, which
// includes the case of an engine that is not ready.
bool App::defer_action(DeferredAction action) {
  if (engine_ready && nothing_blocks() && !quiet()) {
    deferred_action = std::move(action);
    return true;
  }
  return false;
}

void App::open_session_by_id(std::string_view id) {
  // The requested session is already open and fully loaded, so a waiting action is dropped: asking
  // for B and then for the current A must not lead to B opening later.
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

// Shared by creating and forking. Nothing changes until the gate has passed and the command was
// accepted, so a refusal leaves the current session as it was.
void App::start_session_command(EngineCommand command, std::string_view action, std::string_view status) {
  if (!switch_gate()) return;
  if (!send_engine_command(std::move(command))) return;
  ui_trace.begin_action(action, "");
  // The view state and prompt are saved while `opened_session` still names the session being left;
  // the prompt is loaded again after the reset, with no session open.
  stash_view_state();
  save_pending_prompt();
  opened_session.reset();
  load_pending_prompt();
  restore_selection.reset();
  mark_dirty_if_clean();

  replace_messages({});
  clear_session_requests();

  session_loaded = false;
  session_activity = SessionActivity::AssumedIdle;
  opened_session_settings.reset();
  settings_change_pending = false;

  // A load that is not none makes session_view_panel treat the session as switching, and the start
  // time begins its delay before the loading view.
  session_load = SessionLoad::new_session();
  session_started_at = now();
  status_text = std::string(status);
}

// The fork point is the first user message after the given one. With u1, a1, u2, a2, forking at u1
// or a1 gives u2, while u2 or a2 gives no fork point. An unknown id does nothing.
void App::fork_session(std::string_view message_id) {
  if (!opened_session) return;
  auto at = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.id == message_id; });
  if (at == messages.end()) return;
  std::optional<std::string> fork_point;
  auto next_user = std::find_if(std::next(at), messages.end(),
                                [](const auto& m) { return m.type == k7_engine::MessageType::user; });
  if (next_user != messages.end()) fork_point = next_user->id;
  // The session id is copied into the command here, before start_session_command resets
  // `opened_session`.
  start_session_command(EngineCommand::ForkSession{std::move(fork_point), *opened_session}, "fork_session",
                        "Forking session…");
}

void App::close_session_tab(std::string_view id) {
  if (!switch_gate()) return;
  stash_view_state();
  save_pending_prompt();
  if (!open_sessions.close(id)) return;
  mark_dirty_if_clean();
  // Closing a tab other than the opened one leaves the opened session alone.
  if (opened_session != id) return;
  if (const auto& next = open_sessions.current()) {
    // A copy, so the id does not depend on `open_sessions` while open_session runs.
    const std::string target = *next;
    open_session(target);
  } else {
    close_opened_session();
  }
}

void App::set_agent(std::string_view agent_id) {
  if (!settings_gate()) return;
  // An id that is not in the loaded list is ignored without an error.
  if (std::none_of(agents.begin(), agents.end(), [&](const auto& a) { return a.id == agent_id; })) return;
  if (!send_engine_command(EngineCommand::SetAgent{*opened_session, std::string(agent_id)})) return;
  settings_change_pending = true;
  settings_error.reset();
}

void App::set_model(std::string_view provider_id, std::string_view model_id, std::optional<std::string> variant) {
  if (!settings_gate()) return;
  // ModelRef takes the model before the provider, the reverse of this method's parameters. The
  // whole reference, variant included, is compared with the catalog's entries.
  k7_engine::ModelRef wanted{std::string(model_id), std::string(provider_id), std::move(variant)};
  if (std::none_of(models.begin(), models.end(), [&](const auto& m) { return m.model == wanted; })) return;
  if (!send_engine_command(EngineCommand::SetModel{*opened_session, std::move(wanted)})) return;
  settings_change_pending = true;
  settings_error.reset();
}

void App::refresh_catalog() {
  if (!engine_ready || catalog_loading) return;
  if (!send_engine_command(EngineCommand::LoadCatalog{})) return;
  // Set only once the command was accepted, so a failed send does not block the next attempt,
  // while a running load does.
  catalog_loading = true;
  catalog_error.reset();
}

// Tries the listed title, then the first line of the first user message with text, then a fixed
// name. A blank title counts as missing; a message "Fix build\r\nplease" gives "Fix build".
std::string App::session_title() const {
  if (!opened_session) return "New session";
  for (const auto& header : session_list)
    if (header.id == *opened_session) {
      if (!k7_json::trim_white_space(header.title).empty()) return header.title;
      break;
    }
  for (const auto& m : messages) {
    if (m.type != k7_engine::MessageType::user) continue;
    const std::string_view text = k7_json::trim_white_space(m.text);
    if (text.empty()) continue;
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
  }
  return "Untitled session";
}

void App::run_deferred_action() {
  if (deferred_action.is_none() || !switch_gate()) return;
  // The slot is emptied before the action runs, because open_session_by_id and create_session may
  // defer again and that new entry must survive. While the gate is closed the action stays in the
  // slot for a later call.
  DeferredAction action = std::exchange(deferred_action, DeferredAction{});
  switch (action.kind) {
    case DeferredAction::Kind::OpenSession: open_session_by_id(action.value); break;
    case DeferredAction::Kind::CreateSession: create_session(); break;
    case DeferredAction::Kind::OpenProject: open_project(action.value); break;
    case DeferredAction::Kind::None: break;
  }
}

}  // namespace k7_app
