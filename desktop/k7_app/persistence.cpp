// Project and session state: the client state load at start-up, the
// workspace snapshot and its restore, a project switch, dirty marking, the
// view stash and the per-session pending prompts.
#include <algorithm>
#include <cmath>

#include "client/k7_json/unicode.hpp"
#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/layout.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

namespace {

// White space alone counts as blank, which lets return_text_to_draft replace a draft of mere
// spaces or line breaks instead of appending it.
bool blank(std::string_view text) {
  return k7_json::trim_white_space(text).empty();
}

}  // namespace

// Runs in a fixed order: the settings files beside state_path, the store, the appearance taken
// from it, then the workspace, and last the check of the previous project's folder. A benchmark
// run returns before reading any of them.
void load_client_state(App& app, const std::filesystem::path& state_path, bool benchmark, k7_gui::GuiContext& ctx) {
  if (benchmark) return;
  const std::filesystem::path folder = state_path.parent_path();
  k7_notifications::notification_settings_load(app.notifications, folder / "notifications.json");
  app.experimental_path = folder / "experimental.json";
  app.experimental = k7_experimental::load_experimental_flags(*app.experimental_path);
  apply_context_option(ctx, dark_theme_in_use(ctx), app.experimental.reduce_motion);

  k7_gui::RepaintHandle repaint = ctx.repaint();
  // The callback holds its own copy of the repaint handle, so it does not depend on this
  // function's locals when a save reports back later.
  k7_state::OpenedClientState opened = k7_state::ClientStateStore::open(
      state_path, app.project_directory, [repaint] { repaint->request_now("client state saved"); });

  app.appearance_mode = opened.store.preferences().mode;
  app.appearance_preset = opened.store.preferences().preset;
  widgets::install_palette(ctx, static_cast<std::uint8_t>(app.appearance_mode),
                           static_cast<std::uint8_t>(app.appearance_preset));
  // Set a second time because the palette just installed may change what dark_theme_in_use
  // reports; the first call could only go by the earlier theme.
  apply_context_option(ctx, dark_theme_in_use(ctx), app.experimental.reduce_motion);

  // Destroys the previous store before the new object is built; assignment alone would destroy it
  // afterwards.
  app.client_state.reset();
  app.client_state = std::make_unique<k7_state::ClientStateStore>(std::move(opened.store));
  // The store has to be in place by now, because the restore reads the team chat values from
  // client_state.
  app.restore_project_sessions(std::move(opened.workspace));

  // Back to the project that was open last, once its folder checks out.
  const std::optional<std::string>& last = app.client_state->last_directory();
  // After a failed load there is no return to the last project, as open_project refuses to switch
  // while client_state_failed is set. The flag tells poll_project_folder that the result belongs
  // to start-up.
  if (!app.client_state_failed && last && *last != app.project_directory)
    app.startup_project_check = app.start_project_path_check(*last, repaint);
}

// Takes a loaded workspace into the app. On an error only the flag and message are set and
// everything in memory stays. From then on mark_client_state_dirty records the touched sessions,
// so that a later successful load does not overwrite their drafts.
void App::restore_project_sessions(std::expected<k7_state::ProjectWorkspace, std::string> loaded) {
  if (!loaded) {
    client_state_failed = true;
    client_state_error = std::move(loaded.error());
    return;
  }
  k7_state::ProjectWorkspace& workspace = *loaded;
  // Read before anything is restored. When unsaved changes exist, the team chat values in memory
  // win and are copied to the store at the end; otherwise the store's values are taken.
  const bool had_changes = dirty_since.has_value();
  if (!had_changes && client_state) {
    team_chat_pinned = client_state->team_chat().pinned;
    team_chat_floating_size = client_state->team_chat().floating_size;
  }
  for (auto& [session, text] : workspace.drafts)
    if (!touched_sessions.contains(session)) drafts[session] = text;
  // With a session already open, its tabs, selection and scroll records are left alone and the
  // load contributes drafts only.
  if (!opened_session) {
    open_sessions.restore(workspace.tabs, workspace.selected);
    restore_selection = open_sessions.current();
    scroll_positions.clear();
    for (auto& [session, scroll] : workspace.scroll) {
      // An offset that is not finite never enters the records (the view
      // keeps only finite ones; the file would refuse an infinite anchor).
      k7_state::SessionScroll kept = scroll;
      if (kept.anchor && !std::isfinite(kept.anchor->second)) kept.anchor.reset();
      // A negative offset such as -12.5 becomes 0, while follow_bottom and a finite anchor are
      // kept.
      if (!std::isfinite(kept.offset) || kept.offset < 0.0f) kept.offset = 0.0f;
      timeline_view.restore_scroll_to_end(session, kept.offset, kept.follow_bottom);
      if (kept.anchor) timeline_view.restore_scroll_anchor(session, *kept.anchor);
      // `kept` is moved from here, so this must stay after the calls that read it.
      scroll_positions.insert_or_assign(session, std::move(kept));
    }
  }
  client_state_failed = false;
  // Cleared only after the draft loop above has consulted it; a successful load ends the need to
  // track touched sessions.
  touched_sessions.clear();
  client_state_error.reset();
  if (had_changes && client_state) {
    client_state->team_chat().pinned = team_chat_pinned;
    client_state->team_chat().floating_size = team_chat_floating_size;
    mark_dirty_if_clean();
  }
}

k7_state::ProjectWorkspace App::workspace_snapshot() const {
  k7_state::ProjectWorkspace workspace;
  // A restored selection that has not been opened yet takes precedence. Between a restore and the
  // opening of a session, opened_session is empty and would save no selection.
  workspace.selected = restore_selection ? restore_selection : opened_session;
  // Empty drafts are left out, so a session whose text was cleared has no entry in the saved
  // workspace.
  for (const auto& [session, text] : drafts)
    if (!text.empty()) workspace.drafts.emplace(session, text);
  workspace.tabs = open_sessions.ids();
  workspace.scroll = scroll_positions;
  return workspace;
}

// Keeps the time of the first unsaved change: changes at 10 s and 12 s leave dirty_since at 10 s.
// Without a store, or in a benchmark, nothing is marked.
void App::mark_dirty_if_clean() {
  if (client_state && !benchmark && !dirty_since) dirty_since = now();
}

void App::mark_client_state_dirty(std::string_view session_id) {
  if (client_state_failed) touched_sessions.emplace(session_id);
  mark_dirty_if_clean();
}

// Copies the opened session's scroll state from the view into scroll_positions. It does nothing
// while history is loading, so the recorded position is not replaced by that of a partly loaded
// view.
void App::stash_view_state() {
  if (benchmark || history_loading || !opened_session) return;
  const std::string& session = *opened_session;
  const std::optional<k7_timeline::ScrollPosition> position = timeline_view.follow_bottom(session);
  const std::optional<k7_timeline::ScrollAnchor> anchor = timeline_view.scroll_anchor(session);
  if (!position) return;
  k7_state::SessionScroll next;
  next.follow_bottom = position->follow;
  next.offset = position->offset;
  if (anchor && std::isfinite(anchor->second)) next.anchor = anchor;
  // Cleaned before the comparison below: a NaN is not equal even to itself, so it would make the
  // record look changed on every call.
  if (!std::isfinite(next.offset) || next.offset < 0.0f) next.offset = 0.0f;
  const auto it = scroll_positions.find(session);
  // An unchanged position returns before the marking, so repeated calls do not cause a save.
  if (it != scroll_positions.end() && it->second == next) return;
  scroll_positions.insert_or_assign(session, std::move(next));
  mark_dirty_if_clean();
}

// Completes the switch that open_project requested; a report for any directory other than the
// awaited one is ignored. The old project's state is saved first, then the live fields are
// cleared, and last the new workspace is restored. The restore needs opened_session to be empty by
// then, or it would skip the tabs and scroll positions.
void App::apply_project_switched(std::string_view directory) {
  if (!switching_project || *switching_project != directory) return;
  // Files kept for a session of the old project do not follow it.
  new_session_attachments.clear();
  stash_view_state();
  save_pending_prompt();
  k7_state::ProjectWorkspace old = workspace_snapshot();
  k7_state::ProjectWorkspace next;
  if (client_state) {
    next = client_state->switch_project(std::string(directory), std::move(old));
  } else {
    // Without a store, workspaces are kept in memory by directory. A project visited for the first
    // time has no entry and starts with an empty workspace.
    memory_workspaces.insert_or_assign(project_directory, std::move(old));
    if (auto it = memory_workspaces.find(directory); it != memory_workspaces.end()) next = it->second;
  }
  // Changed only now, because save_pending_prompt and memory_workspaces above use it as the old
  // project's key.
  project_directory = std::string(directory);

  busy_sessions.clear();
  switching_project.reset();
  opened_session.reset();
  engine_session.reset();
  restore_selection.reset();
  drafts.clear();
  scroll_positions.clear();
  open_sessions.clear();
  timeline_view.reset();
  replace_messages({});
  pending_permissions.clear();
  pending_forms.clear();
  queued_items.clear();
  permission_reply_in_flight.reset();
  permission_reply_error.reset();
  form_reply_in_flight.reset();
  queue_error.reset();
  restore_pre_edit_draft();
  // The old project's waiting prompt was put into pending_prompts above, so clearing the live
  // fields does not lose it.
  pending_prompt_text.reset();
  pending_prompt_paths.clear();
  pending_prompt_id.reset();
  admission_unknown = false;
  search.reset();
  mention_search.reset();
  session_load = SessionLoad::none();
  history_loading = false;
  session_loaded = false;
  interrupt_pending = false;
  session_activity = SessionActivity::AssumedIdle;
  opened_session_settings.reset();
  settings_change_pending = false;
  settings_error.reset();
  interrupt_error.reset();
  session_error.reset();
  timeline_request.reset();
  last_send_error.reset();
  agents.clear();
  models.clear();
  default_model.reset();
  catalog_error.reset();
  session_list_error.reset();

  // Also keeps poll_project_folder from sending a second LoadProject.
  sessions_requested = true;
  catalog_loading = true;
  // Reset before the restore, which would otherwise see unsaved changes and keep the old team chat
  // values over the store's.
  dirty_since.reset();
  restore_project_sessions(std::move(next));
  status_text = "Loading project sessions…";
}

// --- pending prompts per session ----------------------------------------------

void App::save_pending_prompt() {
  if (!opened_session) return;
  SessionKey key{project_directory, *opened_session};
  if (!pending_prompt_text) {
    // No text means that nothing is waiting; dropping the record keeps load_pending_prompt from
    // bringing back a prompt that was already admitted.
    pending_prompts.erase(key);
    return;
  }
  pending_prompts[std::move(key)] =
      PendingPrompt{*pending_prompt_text, pending_prompt_paths, pending_prompt_id, admission_unknown};
}

void App::load_pending_prompt() {
  if (opened_session) {
    if (auto it = pending_prompts.find(SessionKey{project_directory, *opened_session}); it != pending_prompts.end()) {
      pending_prompt_text = it->second.text;
      pending_prompt_paths = it->second.paths;
      pending_prompt_id = it->second.prompt_id;
      admission_unknown = it->second.admission_unknown;
      return;
    }
  }
  // Reached both without an opened session and without a record, so another session's prompt does
  // not stay in the live fields.
  pending_prompt_text.reset();
  pending_prompt_paths.clear();
  pending_prompt_id.reset();
  admission_unknown = false;
}

void App::restore_pending_draft(std::string_view session_id) {
  // The live text comes before the stored record and is not matched against session_id, so the
  // caller must pass the session it belongs to.
  std::optional<std::string> text = pending_prompt_text;
  if (!text) {
    if (auto it = pending_prompts.find(SessionKey{project_directory, std::string(session_id)});
        it != pending_prompts.end())
      text = it->second.text;
  }
  if (!text) return;
  return_text_to_draft(session_id, *text);
}

// Puts a prompt's text back into the draft. A draft that already equals the text is left alone, so
// it is not doubled. With text "A" and draft "B" the result is "A", an empty line, then "B".
void App::return_text_to_draft(std::string_view session_id, const std::string& text) {
  auto draft = drafts.find(session_id);
  if (draft != drafts.end() && draft->second == text) return;
  // Text typed while the prompt waited stays, after the prompt's text: the
  // prompt has left the store and would be lost otherwise.
  if (draft != drafts.end() && !blank(draft->second)) draft->second = text + "\n\n" + draft->second;
  else drafts.insert_or_assign(std::string(session_id), text);
  mark_client_state_dirty(session_id);
}

// Removes the sent text only from the front of the draft: sent "fix it" and draft "fix it now"
// leave " now". A draft whose beginning was edited no longer matches and stays whole. An empty
// `sent` matches every draft, but erases only an empty one.
void App::take_sent_text_from_draft(std::string_view session_id, const std::string& sent) {
  auto draft = drafts.find(session_id);
  if (draft == drafts.end() || !draft->second.starts_with(sent)) return;
  if (draft->second.size() == sent.size()) drafts.erase(draft);
  else if (!sent.empty()) draft->second.erase(0, sent.size());
  else return;
  mark_client_state_dirty(session_id);
}

void App::confirm_prompt_admitted(std::string_view session_id) {
  std::optional<std::string> sent = std::move(pending_prompt_text);
  // A moved-from optional still holds a value, so without this reset the prompt would go on
  // counting as pending.
  pending_prompt_text.reset();
  if (sent) {
    auto draft = drafts.find(session_id);
    if (draft == drafts.end() && sent->empty()) mark_client_state_dirty(session_id);
    else take_sent_text_from_draft(session_id, *sent);
  }
  std::vector<std::string> paths = std::move(pending_prompt_paths);
  pending_prompt_paths.clear();
  remove_sent_attachments(session_id, paths);
  pending_prompt_id.reset();
  admission_unknown = false;
  // The text is empty by now, so this call erases the opened session's record instead of writing
  // one.
  save_pending_prompt();
}

void App::remove_sent_attachments(std::string_view session_id, const std::vector<std::string>& paths) {
  auto it = attachments.find(session_id);
  if (it == attachments.end()) return;
  // Matching by path keeps attachments that were added while the prompt was under way.
  std::erase_if(it->second, [&](const Attachment& a) {
    return std::find(paths.begin(), paths.end(), a.path) != paths.end();
  });
  if (it->second.empty()) attachments.erase(it);
}

bool App::needs_attention(std::string_view session_id) const {
  // The key includes the project, so the same session id under another project does not count.
  return attention_sessions.contains(SessionKey{project_directory, std::string(session_id)});
}

}  // namespace k7_app
