/*
 * Keeps the chat panel's state for the window and hands slow work to threads. The first frame_step
 * with an endpoint starts one event thread that feeds the `state` slot; each request then runs on
 * a thread of its own with a copy of `shared_`. Threads answer through slots such as
 * request_result, outgoing and picked_files, and frame_step collects these once a frame, so plain
 * members like draft, channel and error_text are touched by the window's thread alone and need no
 * lock. frame_step also switches drafts and channel when the workspace changes. The functions at
 * the end hold the naming and label rules.
 */
#include "desktop/k7_team_chat/team_chat.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "client/k7_json/unicode.hpp"

namespace k7_team_chat {

using k7_chat_client::RequestShared;

// Called from the picker's thread while the window's thread may be in take(), hence the lock in
// both.
void PickedFiles::append(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  for (auto& p : paths) paths_.push_back(std::move(p));
}

std::vector<std::string> PickedFiles::take() {
  std::lock_guard lock(mutex_);
  // Reads and empties the list under one lock, so a path is handed out once and none added in
  // between is lost.
  return std::exchange(paths_, {});
}

TeamChat::TeamChat(ChatOptions options) : options_(std::move(options)) {
  const char* value = options_.getenv ? options_.getenv("QUILLMARSH_CHAT_ENDPOINT")
                                      : std::getenv("QUILLMARSH_CHAT_ENDPOINT");
  auto ep = k7_chat_client::chat_endpoint_from(value);
  // Exactly one of endpoint and endpoint_error gets set here. The methods that post to the service
  // return early without an endpoint, and the sign-in screen shows the error.
  if (ep) endpoint = *ep;
  else endpoint_error = ep.error();
  // A negative clock value is raised to 0 first, because the cast to unsigned would turn -1 into a
  // huge time.
  created_at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(options_.clock->wall_ms(), 0));
  if (endpoint) shared_.endpoint = *endpoint;
  shared_.timings = options_.timings;
  // These name the same objects as `shared_`, so what a thread writes through its copy is seen
  // here.
  request_result = shared_.result;
  outgoing = shared_.outgoing;
  sent_flag = shared_.sent_flag;
}

// Tells the threads to stop using the window but joins none of them. That works because no thread
// body in this class captures `this`; a new one must keep to that.
TeamChat::~TeamChat() {
  if (events_) events_->shut();
  // Request threads still running ask nothing of the window any more.
  shared_.repaint->mark_gone();
}

void TeamChat::ensure_event_thread(k7_gui::GuiContext& ctx) { ensure_event_thread(ctx.repaint()); }

void TeamChat::ensure_event_thread(const k7_gui::RepaintHandle& repaint) {
  if (!endpoint || event_thread_started_) return;
  // Set before the start is tried, so a failed start is reported once and not repeated every
  // frame.
  event_thread_started_ = true;
  // Replaces the sink inside `shared_`. Copies of `shared_` taken earlier keep the former one,
  // which is why frame_step calls this before anything else.
  shared_.repaint = std::make_shared<platform::RepaintSink>([repaint](std::chrono::milliseconds delay) {
    if (!repaint) return;
    // A delay of zero or less repaints at once; 250 ms becomes 0.25, since the handle counts in
    // seconds.
    if (delay.count() <= 0) repaint->request_now("team chat");
    else repaint->request_after(std::chrono::duration<double>(delay).count(), "team chat");
  });
  events_ = std::make_shared<k7_chat_client::EventThreadShared>();
  shared_.events = events_;
  auto started = k7_chat_client::start_chat_thread(
      [ep = *endpoint, events = events_, slot = state, sink = shared_.repaint, timings = options_.timings,
       clock = options_.clock] { k7_chat_client::run_chat_event_thread(ep, events, slot, sink, timings, clock); });
  if (!started) error_text = fmt::format(fmt::runtime(k7_chat_client::kThreadNotStartedFormat), started.error());
}

void TeamChat::wake_events() {
  if (events_) events_->wake();
}

// Starts `body` on its own thread. When that fails, `failed_copy` names the local message to mark
// as failed, so it does not look as if it were still being sent.
bool TeamChat::start_thread(std::function<void()> body, const std::optional<std::string>& failed_copy) {
  auto started = k7_chat_client::start_chat_thread(std::move(body));
  if (started) return true;
  if (failed_copy) outgoing->mark_failed(*failed_copy);
  error_text = fmt::format(fmt::runtime(k7_chat_client::kThreadNotStartedFormat), started.error());
  return false;
}

// Fire and forget: the outcome comes back through request_result and is picked up by a later
// frame_step. The path is copied into the thread because the caller's view may be gone by the time
// it runs.
void TeamChat::start_request(std::string_view path, k7_json::JsonValue body, std::string success_text) {
  if (!endpoint) return;
  start_thread([rs = shared_, path = std::string(path), body = std::move(body),
                success = std::move(success_text)] { k7_chat_client::run_request(rs, path, body, success); });
  wake_events();
}

// --- unread counts ---

void TeamChat::add_unread(const std::string& org, const std::string& ch, std::uint64_t n) {
  // unread_sum_ must equal the sum of all counts in unread_, so every change to the map changes it
  // too. Adding 3 and 2 for two channels gives 5, and clearing the first leaves 2.
  unread_[{org, ch}] += n;
  unread_sum_ += n;
}

void TeamChat::clear_unread(const std::string& org, const std::string& ch) {
  auto it = unread_.find({org, ch});
  if (it == unread_.end()) return;
  // Subtracted before the erase, which invalidates `it`.
  unread_sum_ -= it->second;
  unread_.erase(it);
}

void TeamChat::clear_all_unread() {
  unread_.clear();
  unread_sum_ = 0;
}

// Open suggestions count as unread but are not part of unread_sum_; they are read from the
// snapshot each time.
std::uint64_t TeamChat::unread_total() const { return unread_sum_ + state->get().snapshot->suggestions.size(); }

// --- panel steps ---

void TeamChat::select_channel(std::string_view name) {
  reply_target.reset();
  channel = std::string(name);
  dm_target.reset();
}

bool TeamChat::create_channel(std::string_view typed) {
  // "  Nuovo Canale! " becomes "nuovo-canale": trimmed, lowered, the space turned into a hyphen
  // and the "!" dropped. Input with nothing usable gives an empty slug and false.
  const std::string slug = channel_slug(k7_json::lowercase(k7_json::trim_white_space(typed)));
  if (slug.empty()) return false;
  select_channel(slug);
  // The snapshot does not list the new channel yet. This note keeps frame_step from jumping back
  // to the first listed channel in the meantime.
  created_channel_ = std::pair{state->get().snapshot->org, slug};
  start_request("/chat/config", k7_chat_client::config_body("channel", k7_json::JsonValue::of_string(slug)), "");
  return true;
}

void TeamChat::set_channel_muted(std::string_view ch, bool muted) {
  if (!endpoint) return;
  const std::string name(ch);
  // Changes the local snapshot at once, so the panel does not wait for the service. Erasing first
  // keeps the name from being listed twice when it is muted again.
  state->update([&](ChatSnapshot& s) {
    std::erase(s.muted_channels, name);
    if (muted) s.muted_channels.push_back(name);
  });
  if (muted) clear_unread(shown_org, name);
  start_request("/chat/config", k7_chat_client::mute_body(name, muted),
                std::string(muted ? kMutedText : kUnmutedText));
}

// Adds each regular file once. A missing path or a directory sets error_text and the loop goes on,
// so with several bad paths the last one is named.
void TeamChat::add_draft_files(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    std::error_code ec;
    const std::filesystem::path path(p);
    if (std::filesystem::is_regular_file(path, ec) && !ec) {
      // Compared as paths, not as text: "/a//b" equals "/a/b", while "/a/./b" counts as another
      // file.
      const bool known = std::any_of(draft_files.begin(), draft_files.end(),
                                     [&](const std::string& d) { return std::filesystem::path(d) == path; });
      if (!known) draft_files.push_back(p);
    } else {
      error_text = fmt::format(fmt::runtime(kNotReadableFormat), p);
    }
  }
}

void TeamChat::expire_notice(const k7_gui::RepaintHandle& repaint) {
  if (!notice) return;
  const platform::SteadyTime now = options_.clock->now();
  // The time runs from the first frame that sees the notice, not from when it was set, so a notice
  // set while nothing is drawn still gets its full time.
  if (!notice_shown_at) notice_shown_at = now;
  const auto elapsed = now - *notice_shown_at;
  if (elapsed < options_.notice_time) {
    // Asks for a frame at the moment of expiry, as no other event may cause one. With a
    // notice_time of 4 s and 1 s gone, it asks for 3 s.
    if (repaint)
      repaint->request_after(std::chrono::duration<double>(options_.notice_time - elapsed).count(), "chat notice");
  } else {
    notice.reset();
  }
}

void TeamChat::take_request_result() {
  auto taken = request_result->take();
  if (taken.success) set_notice(std::move(*taken.success));
  if (taken.failure) error_text = std::move(taken.failure);
}

void TeamChat::set_notice(std::string text) {
  notice = std::move(text);
  // Without this a new text would inherit the old one's start time and vanish early.
  notice_shown_at.reset();
}

// Takes one of two ways. Files without text go out as a plain file send with no local copy; text,
// with or without files, becomes a message that is shown at once and replaced when the service
// echoes it.
void TeamChat::send_draft() {
  const std::string text(k7_json::trim_white_space(draft));
  if (!endpoint) return;
  if (text.empty() && draft_files.empty()) return;
  const bool direct = dm_target.has_value();
  if (text.empty()) {
    reply_target.reset();
    // Taking the list out empties the draft, so a second Enter does not send the same files again.
    std::vector<std::string> files = std::exchange(draft_files, {});
    set_notice(std::string(files.size() == 1 ? kSendingOneFileText : kSendingFilesText));
    start_thread([rs = shared_, ch = channel, direct, to = dm_target, files = std::move(files)]() mutable {
      k7_chat_client::run_file_send(rs, ch, direct, to, std::move(files));
    });
    wake_events();
    return;
  }
  // `text` is a copy of its own, so the draft can be cleared here.
  draft.clear();
  const auto snap = state->get().snapshot;
  std::optional<std::string> reply_to;
  // The exchange ends the reply in either case, but its id is used only if it was started in the
  // workspace now shown.
  if (auto reply = std::exchange(reply_target, std::nullopt); reply && reply->org == snap->org) reply_to = reply->id;
  auto id = new_local_message_id(options_.random);
  if (!id) {
    error_text = fmt::format(fmt::runtime(k7_chat_client::kThreadNotStartedFormat), id.error());
    return;
  }
  k7_chat_client::MessageSend send;
  // The local copy below gets the same id. That is how frame_step recognises the echo and removes
  // the copy.
  send.id = *id;
  send.channel = channel;
  send.dm = direct;
  send.to = dm_target;
  send.text = text;
  send.reply_to = reply_to;
  send.mentions = outgoing_mentions(*snap, text);
  send.files = std::exchange(draft_files, {});
  ChatMessage local;
  local.id = send.id;
  local.channel = send.channel;
  local.user = snap->user;
  local.name = snap->name;
  local.text = send.text;
  local.mentions = send.mentions;
  local.to = send.to;
  local.reply_to = send.reply_to;
  local.ts = static_cast<std::uint64_t>(std::max<std::int64_t>(options_.clock->wall_ms(), 0));
  local.dm = direct;
  // Pushed before the thread starts, so a failure has an entry to mark.
  outgoing->push({snap->org, std::move(local)});
  shared_.request_repaint();
  // Copied out because `send` is moved into the thread on the next line.
  const std::string local_id = send.id;
  start_thread([rs = shared_, send = std::move(send)] { k7_chat_client::run_message_send(rs, send); }, local_id);
  wake_events();
}

void TeamChat::start_file_picker(std::string folder) {
  platform::FileDialogRun run = options_.file_dialog ? options_.file_dialog
                                                     : platform::FileDialogRun(platform::run_zenity_file_dialog);
  std::error_code ec;
  // A folder that is not a directory is cleared, which leaves the dialog without a starting
  // folder.
  if (!std::filesystem::is_directory(folder, ec)) folder.clear();
  auto started = k7_chat_client::start_chat_thread(
      [run = std::move(run), picked = picked_files, rs = shared_, result = request_result,
       argv = platform::file_dialog_argv(platform::AttachKind::Files, folder, std::nullopt)] {
        // Three ways out: a failure goes to request_result, an empty choice ends the thread
        // without a repaint, and chosen paths wait in picked_files for the next frame_step.
        auto outcome = platform::file_dialog_outcome(run(argv));
        if (!outcome) {
          result->put({false, fmt::format(fmt::runtime(kPickerFailedFormat), outcome.error())});
        } else if (outcome->empty()) {
          return;
        } else {
          picked->append(std::move(*outcome));
        }
        rs.request_repaint();
      });
  if (!started) error_text = fmt::format(fmt::runtime(kPickerFailedFormat), started.error());
}

void TeamChat::send_suggestion(const k7_chat_client::ChatSuggestion& s) {
  if (!endpoint) return;
  {
    // The lock covers only the insert. It is released before the thread starts, as that thread
    // takes the same mutex at its end.
    std::lock_guard lock(suggestion_sends_->mutex);
    if (!suggestion_sends_->ids.insert(s.id).second) return;  // a click while it runs posts nothing more
  }
  const bool started = start_thread([rs = shared_, ch = s.channel, text = s.proposed_text.value_or(""), id = s.id,
                                     sends = suggestion_sends_] {
    k7_chat_client::run_suggestion_send(rs, ch, text, id);
    std::lock_guard lock(sends->mutex);
    // Removed once the send has returned, so the suggestion can be sent again if it is still
    // there.
    sends->ids.erase(id);
  });
  // The body never ran, so its erase did not either; without this one the suggestion would show as
  // being sent for good.
  if (!started) {
    std::lock_guard lock(suggestion_sends_->mutex);
    suggestion_sends_->ids.erase(s.id);
  }
}

bool TeamChat::suggestion_sending(const std::string& id) const {
  std::lock_guard lock(suggestion_sends_->mutex);
  return suggestion_sends_->ids.contains(id);
}

void TeamChat::dismiss_suggestion(const std::string& id) {
  if (!endpoint) return;
  start_thread([rs = shared_, id] { k7_chat_client::run_suggestion_dismiss(rs, id); });
}

void TeamChat::report_attachment(const std::optional<std::string>& suggestion_id) {
  if (!endpoint) return;
  start_thread([rs = shared_, suggestion_id] { k7_chat_client::run_attachment_report(rs, suggestion_id); });
}

const std::unordered_set<std::string_view>& TeamChat::snapshot_ids(const k7_chat_client::SnapshotSlot::View& view) {
  // Rebuilds the set only when the snapshot has changed, since frame_step may ask for it every
  // frame.
  if (view.generation != ids_generation_ || ids_snapshot_ != view.snapshot) {
    // The set holds views into the messages of ids_snapshot_, which keeps them alive. It is
    // emptied before that pointer is replaced, so no view outlives its text.
    ids_.clear();
    ids_snapshot_ = view.snapshot;
    ids_generation_ = view.generation;
    ids_.reserve(view.snapshot->messages.size());
    for (const ChatMessage& m : view.snapshot->messages) ids_.insert(m.id);
  }
  return ids_;
}

ChatFrame TeamChat::frame_step(k7_gui::GuiContext& ctx) { return frame_step(ctx.repaint()); }

ChatFrame TeamChat::frame_step(const k7_gui::RepaintHandle& repaint) {
  ensure_event_thread(repaint);
  // One view serves the whole step, so everything below is decided on the same snapshot even if
  // the event thread publishes another.
  const auto view = state->get();
  ChatFrame frame;
  frame.snapshot = view.snapshot;
  const ChatSnapshot& snap = *view.snapshot;
  frame.signed_in = snap.auth == "signed_in";
  frame.connected = snap.connected && state->reachable();

  // Our messages: those the service echoed go; the others of this
  // workspace and user are shown.
  outgoing->with([&](std::vector<k7_chat_client::OutgoingSlot::Entry>& entries) {
    // With nothing outgoing, the id set need not be built.
    if (entries.empty()) return;
    const auto& ids = snapshot_ids(view);
    // Matches workspace and id, so a message sent in another workspace stays in the slot until
    // that workspace's own snapshot shows it.
    std::erase_if(entries, [&](const auto& e) { return e.first == snap.org && ids.contains(e.second.id); });
    for (const auto& [org, m] : entries)
      if (org == snap.org && m.user == snap.user) frame.local.push_back(m);
  });

  // Fills the field only while it is empty, so a name being typed is not overwritten.
  if (name_input.empty() && !snap.name.empty()) name_input = snap.name;

  expire_notice(repaint);
  take_request_result();

  if (!frame.signed_in) return frame;

  if (shown_org != snap.org) {
    // Each workspace keeps its own draft for the run.
    org_drafts_[shown_org] = {std::exchange(draft, {}), std::exchange(draft_files, {})};
    shown_org = snap.org;
    dm_target.reset();
    channel = snap.channels.empty() ? std::string() : snap.channels.front();
    if (auto it = org_drafts_.find(shown_org); it != org_drafts_.end()) {
      draft = std::move(it->second.first);
      draft_files = std::move(it->second.second);
      // The entry's contents were moved out; from here the live draft is the only copy.
      org_drafts_.erase(it);
    }
    // A started reply and files still waiting from the picker belong to the workspace just left.
    // They are dropped before add_draft_files below could put them into the new draft.
    reply_target.reset();
    (void)picked_files->take();
    invite_input.clear();
    new_channel_input.clear();
    new_channel_open = false;
    created_channel_.reset();
  }

  add_draft_files(picked_files->take());
  const bool listed = std::find(snap.channels.begin(), snap.channels.end(), channel) != snap.channels.end();
  // The note on a new channel has done its work once the channel is listed, and is void once
  // another channel or workspace is shown.
  if (created_channel_ && (created_channel_->first != snap.org || created_channel_->second != channel || listed))
    created_channel_.reset();
  // A channel that is no longer listed gives way to the first one, unless a direct conversation is
  // open or the channel was just created. With an empty list the name is left alone.
  if (!snap.channels.empty() && !listed && !dm_target && !created_channel_) channel = snap.channels.front();
  return frame;
}

// --- rules ---

std::string direct_channel_name(std::string_view me, std::string_view them) {
  // The smaller id comes first, so both sides get the same name: "u1" and "u2" give "dm-u1-u2"
  // whoever asks.
  return me < them ? fmt::format("dm-{}-{}", me, them) : fmt::format("dm-{}-{}", them, me);
}

bool is_direct_channel(std::string_view name) { return name.size() >= 3 && name.starts_with("dm-"); }

// Keeps letters, digits, "-" and "_", and turns each white space into a hyphen without merging
// runs: "R&D  Nord" gives "RD--Nord". Case is kept, so create_channel lowers the text beforehand.
std::string channel_slug(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = k7_json::next_code_point(text, pos);
    if (k7_json::is_white_space(cp)) out.push_back('-');
    else if (cp == '-' || cp == '_' || (cp != k7_json::kReplacementChar && k7_chat_client::is_alphanumeric(cp)))
      out.append(text.substr(start, pos - start));
  }
  return out;
}

bool has_unread(const std::map<std::pair<std::string, std::string>, std::uint64_t>& unread,
                const ChatSnapshot& snapshot, std::string_view channel_name) {
  auto it = unread.find({snapshot.org, std::string(channel_name)});
  return it != unread.end() && it->second != 0;
}

std::string workspace_label(const k7_chat_client::ChatWorkspace& w, const ChatSnapshot& snapshot) {
  std::string_view kind;
  // `personal` decides when it is set at all; otherwise an inviter marks the workspace as shared.
  if (w.personal) kind = *w.personal ? "personale" : "condiviso";
  else kind = w.invited_by ? "condiviso" : "tuo workspace";
  std::string label = fmt::format("{} · {}", w.name, kind);
  const auto same = std::count_if(snapshot.workspaces.begin(), snapshot.workspaces.end(),
                                  [&](const auto& o) { return o.name == w.name; });
  // The count includes `w` itself when it is listed, so 2 means another workspace has the same
  // name, and the org is added to tell them apart.
  if (same >= 2) label = fmt::format("{} · {}", label, w.org);
  return label;
}

std::string conversation_title(const TeamChat& chat, const std::vector<k7_chat_client::ChatPeer>& peers) {
  if (!chat.dm_target) return "#" + chat.channel;
  for (const auto& p : peers)
    if (p.user == *chat.dm_target) return k7_chat_client::split_display_name(p.name).name;
  return std::string(kDirectMessageText);
}

// Lists each mentioned user once, in order of first mention, without the sender: mentions of u2,
// the sender, u3 and u2 again give u2, u3.
std::vector<std::string> outgoing_mentions(const ChatSnapshot& snapshot, std::string_view text) {
  std::vector<std::string> users;
  for (auto& span : k7_chat_client::find_mentions(snapshot, text)) {
    if (span.user == snapshot.user) continue;
    if (std::find(users.begin(), users.end(), span.user) != users.end()) continue;
    users.push_back(std::move(span.user));
  }
  return users;
}

std::expected<std::string, std::string> new_local_message_id(const platform::RandomSource& random) {
  std::array<std::byte, 16> bytes{};
  if (auto ok = random(bytes); !ok) return std::unexpected(ok.error());
  std::string out;
  out.reserve(32);
  // Two digits per byte, with a leading zero where needed (10 gives "0a"), so 16 bytes always make
  // 32 characters.
  for (std::byte b : bytes) out += fmt::format("{:02x}", static_cast<unsigned>(b));
  return out;
}

}  // namespace k7_team_chat
