// Commands, the readiness gates, the opened session's prompt admission, the
// session actions the update application needs, and the prompt's own
// actions: sending, editing a sent message, the queue, interrupting,
// permissions and the terminal toggle.
#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/settings.hpp"

#include <algorithm>
#include <variant>

#include "client/k7_json/unicode.hpp"
#include "desktop/k7_app/prompt_files.hpp"

namespace k7_app {

namespace {

// In a benchmark only loading, opening a session and shutting down reach the engine. Prompts,
// interrupts, replies and compaction are held back.
bool passes_benchmark_filter(const EngineCommand& command) {
  return std::holds_alternative<EngineCommand::LoadCatalog>(command) ||
         std::holds_alternative<EngineCommand::LoadProject>(command) ||
         std::holds_alternative<EngineCommand::OpenSession>(command) ||
         std::holds_alternative<EngineCommand::Shutdown>(command);
}

}  // namespace

// False means the command did not go out, either held back by the benchmark filter or because the
// worker is gone. Callers therefore change their own state only after true. Opening a session and
// loading a project use command_sender directly, and both are commands the filter lets through.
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
  // Work outside the session's own content: the engine, the project and any reply or interrupt
  // still on its way. The gates below build on this, so a new blocking state added here closes
  // them all.
  return engine_ready && !switching_project && !startup_project_check && folder_job.idle() && !interrupt_pending &&
         !form_reply_in_flight && !permission_reply_in_flight;
}

bool App::quiet() const {
  // A prompt awaiting its answer blocks, but not once its admission is unknown. That wait may be
  // long, and the user can still move to another session meanwhile.
  return session_load.is_none() && !history_loading && !compaction_pending &&
         (!pending_prompt_text || admission_unknown);
}

bool App::switch_gate() const { return nothing_blocks() && quiet(); }

// Callers may dereference opened_session once this is true; steer_queued and cancel_queued depend
// on that.
bool App::session_gate() const { return switch_gate() && session_loaded && opened_session.has_value(); }

bool App::settings_gate() const { return session_gate() && !settings_change_pending; }

bool App::prompt_gate() const {
  // Stricter than switch_gate about an unknown admission: changing session is allowed then, but
  // sending is not, since the first prompt may yet turn out to have been accepted.
  return switch_gate() && session_loaded && !settings_change_pending && !pending_prompt_text && !admission_unknown;
}

// --- admission of the opened session's prompt ----------------------------------

void App::apply_opened_admission(const EngineUpdate::PromptAdmission& update) {
  using State = k7_engine::AdmissionState;
  // With no prompt waiting, the update has nothing to settle here.
  if (!pending_prompt_text) return;
  if (pending_prompt_id && *pending_prompt_id != update.prompt_id) return;
  // Until an ID is known, an admission cannot be tied to the waiting prompt, so it is ignored. The
  // other states are taken as being about it and fix the ID on the next line.
  if (!pending_prompt_id && update.state == State::admitted) return;
  // send_prompt leaves the ID empty, so the first accepted update supplies it. Updates for other
  // IDs are dropped from then on.
  pending_prompt_id = update.prompt_id;
  const std::string& session = update.session_id;

  switch (update.state) {
    case State::pending: {
      status_text = "Waiting for prompt admission…";
      // Moving from an optional leaves it holding a value, so it is reset as well. A second
      // pending update then finds nothing and cannot insert the message twice.
      std::optional<k7_engine::EngineMessage> provisional = std::move(provisional_message);
      provisional_message.reset();
      // The message is not shown during a history load, or when the store already has one with
      // this ID. The draft keeps its text in those cases.
      if (provisional && session_load.is_none() && !message_store.position_of(update.prompt_id)) {
        provisional->id = update.prompt_id;
        // Typing may have gone on after the send: only the sent text leaves.
        take_sent_text_from_draft(session, provisional->text);
        // Must come after the draft was trimmed, because it moves the message away and the
        // trimming reads its text.
        message_store.upsert_message(messages, std::move(*provisional));
        // Remembered so that a rejection can take exactly this message out again.
        provisional_message_id = update.prompt_id;
        save_pending_prompt();
      }
      break;
    }
    case State::admitted: {
      notification_queue.push_back({"", NotificationKind::AiMessageSent, ""});
      confirm_prompt_admitted(session);
      // The edited message has been accepted, so the draft that the edit pushed aside comes back.
      if (message_edit && message_edit->session_id == session) {
        MessageEdit edit = std::move(*message_edit);
        message_edit.reset();
        // Only an empty draft is replaced: anything typed since the send wins over the older text.
        // Attachments are put back either way.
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
      // If no provisional message was shown, the pending step took nothing out of the draft, so
      // there is nothing to give back.
      if (provisional_message_id == update.prompt_id) {
        provisional_message_id.reset();
        message_store.remove_message(messages, update.prompt_id);
        // An unknown outcome gave the text back already; what was typed
        // since then is the draft.
        if (!admission_unknown) restore_pending_draft(session);
      }
      // Clearing the waiting text and the unknown flag is what lets prompt_gate open again.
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
      // The waiting text and ID stay set, unlike after a rejection, so a later admitted or
      // rejected update for the same ID can still settle the prompt. Until then the flag keeps
      // prompt_gate closed.
      admission_unknown = true;
      restore_pending_draft(session);
      last_send_error = update.message;
      status_text = "Admission unknown · automatic reconnect checks the prompt ID; sending blocked";
      save_pending_prompt();
      break;
    }
  }
}

// Cancels an edit and puts back what it displaced; whatever was typed into the edit is dropped.
// Without an edit it does nothing. An empty earlier draft or attachment list is erased rather than
// stored as an empty entry.
void App::restore_pre_edit_draft() {
  if (!message_edit) return;
  MessageEdit edit = std::move(*message_edit);
  message_edit.reset();
  // The session comes from the edit, not from opened_session, because open_session has already
  // switched to the new session when it gets here.
  if (edit.previous_attachments.empty()) attachments.erase(edit.session_id);
  else attachments[edit.session_id] = std::move(edit.previous_attachments);
  if (edit.previous_text.empty()) drafts.erase(edit.session_id);
  else drafts[edit.session_id] = std::move(edit.previous_text);
  mark_client_state_dirty(edit.session_id);
}

// --- session actions -----------------------------------------------------------------

// What belonged to the session being left: its requests, replies in flight,
// errors and an edit of one of its messages.
void App::clear_session_requests() {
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
}

void App::open_session(std::string_view id_view) {
  if (!switch_gate()) return;
  // Copied first, since the view may point into state that the steps below replace.
  const std::string id(id_view);
  // Sent before anything changes, so if the worker is gone the session on screen stays as it was.
  if (!command_sender.send(EngineCommand::OpenSession{id})) {
    on_worker_disconnected();
    return;
  }
  engine_session = id;
  last_send_error.reset();
  ui_trace.begin_action("open_session", id);
  // This and the next call run while opened_session still names the session being left. Moving
  // them below the assignment would attach that state to the new one.
  stash_view_state();
  save_pending_prompt();
  // Opening the same session again keeps its messages on screen while history loads. The
  // comparison needs the old value, so it comes before the assignment.
  if (opened_session != id) replace_messages({});
  opened_session = id;
  open_sessions.open(id);
  load_pending_prompt();
  restore_selection.reset();
  mark_dirty_if_clean();

  clear_session_requests();
  // Keeps session_gate and prompt_gate closed for the new session.
  session_loaded = false;

  // For a session already busy, the running time counts from now, when it was opened, not from
  // when its work began.
  if (busy_sessions.contains(id)) {
    session_activity = SessionActivity::Running;
    session_running_since = now();
  } else {
    session_activity = SessionActivity::AssumedIdle;
  }

  if (auto s = session_settings.find(id); s != session_settings.end()) opened_session_settings = s->second;
  else opened_session_settings.reset();
  // A settings change still waiting belonged to the session left behind and must not hold the
  // gates of this one.
  settings_change_pending = false;
  settings_error.reset();
  interrupt_error.reset();

  // From here quiet is false, so another open_session is refused until this load is over.
  session_load = SessionLoad::opening(id);
  session_started_at = now();
  status_text = "Loading history…";
}

void App::close_opened_session() {
  // Saved while the session is still known. The matching load further down runs after the reset,
  // with no session open.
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
  // An interrupt still waiting for its answer would otherwise keep nothing_blocks false, and no
  // session could be opened.
  interrupt_pending = false;
  opened_session_settings.reset();
  settings_change_pending = false;
  settings_error.reset();
  interrupt_error.reset();
  mark_dirty_if_clean();
}

void App::request_project_sessions() {
  // Asks once: the flag is set only after a successful send, so a failed attempt can be repeated.
  if (!engine_ready || sessions_requested) return;
  if (!command_sender.send(EngineCommand::LoadProject{})) {
    on_worker_disconnected();
    return;
  }
  last_send_error.reset();
  sessions_requested = true;
}

}  // namespace k7_app

// --- the prompt -------------------------------------------------------------------

namespace k7_app {

namespace {

// Moves pos past one whole character, white or not. The caller must make sure that pos is inside
// the text.
bool white_at(std::string_view text, std::size_t& pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) {  // ASCII: no decoding, no property look-up
    ++pos;
    // The range 0x09 to 0x0D covers tab, line feed, vertical tab, form feed and carriage return.
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
  }
  return k7_json::is_white_space(k7_json::next_code_point(text, pos));
}

// The index of the first character that is not white space (or the size);
// stops there, so a long draft costs only its leading blanks.
std::size_t first_non_white(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // white_at moves the position it is given, so it gets a copy; pos must still point at the
    // first non-white character on return. For two spaces followed by "ab" the result is 2.
    std::size_t next = pos;
    if (!white_at(text, next)) return pos;
    pos = next;
  }
  return pos;
}

// Empty text counts as blank, since both sides are then 0.
bool blank(std::string_view text) { return first_non_white(text) == text.size(); }

// The text is "/compact" with white space around it. Only a text starting
// so is walked to its end.
bool is_compact_command(std::string_view text) {
  constexpr std::string_view kCompact = "/compact";
  std::string_view rest = text.substr(first_non_white(text));
  if (!rest.starts_with(kCompact)) return false;
  rest.remove_prefix(kCompact.size());
  // Only white space may follow, so "/compact" with a newline after it matches, while "/compact
  // now" and "/compacted" are ordinary prompts.
  return blank(rest);
}

// The user message shown for a prompt until the engine has it: the files
// read back as an incoming message reads them, so mentions stay out of its
// attachments exactly as they will once the engine echoes the prompt.
k7_engine::EngineMessage provisional_user_message(const std::string& text,
                                                  const std::vector<k7_engine::PromptFile>& files) {
  // The ID stays unset here. The engine's pending update brings it, and apply_opened_admission
  // fills it in before the message is shown.
  k7_engine::EngineMessage m;
  m.type = k7_engine::MessageType::user;
  m.text = text;
  if (!files.empty()) {
    std::vector<k7_json::JsonValue> values;
    values.reserve(files.size());
    for (const auto& f : files) values.push_back(k7_engine::prompt_file_json(f));
    const k7_json::JsonValue array = k7_json::JsonValue::array(std::move(values));
    m.attachments = k7_engine::decode_attachments(array);
    m.attachment_names = k7_engine::decode_attachment_names(array);
  }
  return m;
}

}  // namespace

// Attachments alone are enough to send, even when the text is missing or blank.
bool App::has_saved_draft() const {
  if (!opened_session) return false;
  if (auto d = drafts.find(*opened_session); d != drafts.end() && !blank(d->second)) return true;
  auto a = attachments.find(*opened_session);
  return a != attachments.end() && !a->second.empty();
}

void App::send_prompt(PromptIntent intent) {
  if (!prompt_gate() || !has_saved_draft()) return;
  const std::string session = *opened_session;
  const bool editing = message_edit && message_edit->session_id == session;
  // While one of this session's messages is being edited, the caller's intent is overridden:
  // whichever way the user sends, it goes out as an edit of that message.
  if (editing) intent = PromptIntent{PromptIntent::Kind::Edit, message_edit->message_id};

  // Gives the reference below something to refer to when the session has no draft entry. That
  // reference may point into drafts, so the entry must stay unchanged until its text is copied
  // into pending_prompt_text.
  static const std::string kNoDraft;
  const auto draft_entry = drafts.find(session);
  const std::string& text = draft_entry != drafts.end() ? draft_entry->second : kNoDraft;
  std::vector<Attachment> draft_attachments;
  if (auto a = attachments.find(session); a != attachments.end()) draft_attachments = a->second;

  // During an edit, "/compact" is sent as the message's new text and not run as a command.
  if (!editing && is_compact_command(text)) {
    if (!draft_attachments.empty()) {
      last_send_error = "Remove attachments before running /compact; draft retained";
      return;
    }
    ui_trace.begin_action("compact_session", session);
    if (send_engine_command(EngineCommand::CompactSession{session})) {
      // Makes quiet false, so sending and switching sessions wait until the compaction is over.
      compaction_pending = true;
      session_error.reset();
      status_text = "Requesting context compaction…";
    }
    return;
  }

  std::vector<k7_engine::PromptFile> files = build_prompt_files(text, project_directory, draft_attachments);
  ui_trace.begin_action("send_prompt", session);
  using Kind = PromptIntent::Kind;
  // Shown early only if the prompt has nothing to wait behind: the session is not running and, for
  // a queued prompt, the queue is empty. An edit is never shown this way.
  const bool provisional = session_activity != SessionActivity::Running &&
                           (intent.kind == Kind::Steer || intent.kind == Kind::Interrupt ||
                            (intent.kind == Kind::Queue && queued_items.empty()));
  std::optional<k7_engine::EngineMessage> shown;
  // Built before the send, because the files are moved into the command there.
  if (provisional) shown = provisional_user_message(text, files);

  // On failure nothing has been recorded as waiting, so the draft stays and the gate is not held
  // by a prompt that never left.
  if (!send_engine_command(EngineCommand::SendPrompt{std::move(intent), session, text, std::move(files)})) return;
  if (shown) provisional_message = std::move(shown);
  timeline_view.follow_latest(session);
  // From here prompt_gate is closed, which prevents a second send before the engine has answered.
  pending_prompt_text = text;
  pending_prompt_paths = attachment_paths(std::move(draft_attachments));
  // An ID left from an earlier prompt would make apply_opened_admission ignore the updates for
  // this one.
  pending_prompt_id.reset();
  save_pending_prompt();
  status_text = "Waiting for prompt admission…";
}

void App::edit_user_message(std::string_view message_id) {
  if (!opened_session) return;
  const k7_engine::EngineMessage* found = nullptr;
  for (const auto& m : messages)
    if (m.id == message_id && m.type == k7_engine::MessageType::user) {
      found = &m;
      break;
    }
  if (!found) return;
  // An edit already open is undone first. Otherwise the text of the first message would be saved
  // as the user's own draft. An unknown message ID has returned by now and leaves the current edit
  // alone.
  restore_pre_edit_draft();
  const std::string session = *opened_session;

  std::vector<Attachment> loaded;
  // Files and names are parallel lists, paired only up to the shorter one: 3 files with 2 names
  // load 2 attachments.
  const std::size_t n = std::min(found->attachments.size(), found->attachment_names.size());
  loaded.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    loaded.push_back(attachment_from_message_file(found->attachments[i], found->attachment_names[i]));

  MessageEdit edit{session, std::string(message_id), {}, {}};
  // Draft and attachments are moved out into the edit, so both entries must be overwritten or
  // erased below.
  if (auto d = drafts.find(session); d != drafts.end()) edit.previous_text = std::move(d->second);
  if (auto a = attachments.find(session); a != attachments.end()) edit.previous_attachments = std::move(a->second);
  if (loaded.empty()) attachments.erase(session);
  else attachments[session] = std::move(loaded);
  drafts[session] = found->text;
  message_edit = std::move(edit);
  mark_client_state_dirty(session);
  focus_draft_requested = true;
}

void App::steer_queued(std::string_view inbox_id, bool interrupt_first) {
  if (!session_gate()) return;
  if (send_engine_command(EngineCommand::SteerQueued{interrupt_first, *opened_session, std::string(inbox_id)}))
    queue_error.reset();
}

// True means the request was sent, not that the engine has removed the item.
bool App::cancel_queued(std::string_view inbox_id) {
  if (!session_gate()) return false;
  if (!send_engine_command(EngineCommand::CancelQueued{*opened_session, std::string(inbox_id)})) return false;
  queue_error.reset();
  return true;
}

void App::interrupt_session() {
  // Lists its own conditions instead of using session_gate, which would refuse while a prompt, a
  // compaction or a permission reply is waiting. Stopping a running session has to work then too.
  if (!engine_ready || switching_project || !session_loaded || !session_load.is_none() || history_loading ||
      !opened_session || session_activity != SessionActivity::Running || interrupt_pending)
    return;
  if (!send_engine_command(EngineCommand::Interrupt{*opened_session})) return;
  // Blocks a second interrupt and, through nothing_blocks, sending and switching as well.
  interrupt_pending = true;
  interrupt_error.reset();
}

void App::reply_permission(std::string_view permission_id, k7_engine::PermissionReply reply) {
  if (!engine_ready || !session_loaded || !session_load.is_none() || switching_project ||
      permission_reply_in_flight || !opened_session)
    return;
  // The request may have been settled or replaced since it was drawn, so it must still be pending
  // and belong to the opened session.
  const bool pending = std::any_of(pending_permissions.begin(), pending_permissions.end(), [&](const auto& p) {
    return p.id == permission_id && p.session_id == *opened_session;
  });
  if (!pending) return;
  if (!send_engine_command(EngineCommand::ReplyPermission{reply, *opened_session, std::string(permission_id)}))
    return;
  // Set only after a successful send. It allows one reply at a time and closes the gates
  // meanwhile.
  permission_reply_in_flight = std::string(permission_id);
  permission_reply_error.reset();
}

std::string App::terminal_key() const {
  if (opened_session) return *opened_session;
  // The leading zero byte keeps a project path from being taken for a session ID. It is built by
  // count because the literal "\0" would convert to an empty string.
  std::string key(1, '\0');
  key += project_directory;
  return key;
}

void App::toggle_terminal() {
  std::string key = terminal_key();
  // Erasing tells both cases apart in one look-up: 1 means the terminal was open and is now
  // closed, 0 means it was closed and is opened here. Focus is requested only on opening.
  if (terminals.open_keys.erase(key) == 0) {
    terminals.open_keys.insert(key);
    terminal_focus_requested = true;
  }
  ui_trace.begin_action("toggle_terminal", key);
}

}  // namespace k7_app

namespace k7_app {

// Chooses the page already stored in settings_page, so settings open where they were last left.
void App::open_settings() { choose_settings_page(*this, settings_page); }

}  // namespace k7_app
