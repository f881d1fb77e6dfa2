// TeamChat: the team chat's state held by the application. It follows the
// chat service on a background event thread (started by the first step that
// has an endpoint), runs every request on a detached thread of its own,
// counts unread messages and announces new ones.
//
//   k7_team_chat::TeamChat chat;                       // endpoint from QUILLMARSH_CHAT_ENDPOINT
//   for (auto& [title, body] : chat_notify_new_messages(chat, ctx, in_view)) ...   // every frame
//   if (chat.sent_flag->exchange(false)) ...          // a message of ours went out
//   ChatFrame frame = chat.frame_step(ctx);           // the chat view's per-frame step
//   chat.draft = "ciao"; chat.send_draft(ctx);
//
// UI thread only, except the shared slots (`state`, the request slots,
// `sent_flag`, `picked_files`), which the chat's threads fill. Dropping the
// TeamChat stops the event thread (a blocked read ends at once); request
// threads run to their end on what they share.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/k7_chat_client/connection.hpp"
#include "client/k7_chat_client/model.hpp"
#include "client/k7_chat_client/requests.hpp"
#include "client/k7_chat_client/snapshot.hpp"
#include "desktop/k7_composer_clipboard/draft_clipboard.hpp"
#include "desktop/k7_team_chat/chat_previews.hpp"
#include "desktop/k7_team_chat/chat_types.hpp"
#include "gui/k7_gui/context.hpp"
#include "platform/clock.hpp"
#include "platform/file_dialog.hpp"
#include "platform/random.hpp"

namespace k7_team_chat {

using k7_chat_client::ChatMessage;
using k7_chat_client::ChatSnapshot;

inline constexpr std::string_view kDefaultChannel = "generale";
inline constexpr std::string_view kNotReadableFormat = "{}: scegli un file leggibile";
inline constexpr std::string_view kSendingOneFileText = "Invio file…";
inline constexpr std::string_view kSendingFilesText = "Invio dei file…";
inline constexpr std::string_view kPickerFailedFormat = "Impossibile aprire la scelta dei file: {}";
inline constexpr std::string_view kMutedText = "Notifiche silenziate: ricevi solo menzioni e risposte";
inline constexpr std::string_view kUnmutedText = "Notifiche riattivate";
inline constexpr std::string_view kDirectMessageText = "Messaggio diretto";

// What the chat needs from outside: timings, clocks, randomness, the file
// dialog and the environment. Tests replace any of them.
struct ChatOptions {
  k7_chat_client::ChatTimings timings;
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
  platform::RandomSource random = platform::os_random_bytes;
  platform::FileDialogRun file_dialog;                   // empty: zenity
  std::function<const char*(const char*)> getenv;        // empty: std::getenv
  std::chrono::nanoseconds notice_time = std::chrono::seconds(4);
};

// Paths the file picker left for the draft. Any thread.
class PickedFiles {
 public:
  void append(std::vector<std::string> paths);
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// The frame's view of the chat: the shared snapshot (not copied) and our
// own messages still on their way, shown after the snapshot's messages.
struct ChatFrame {
  std::shared_ptr<const ChatSnapshot> snapshot;
  std::vector<ChatMessage> local;
  bool signed_in = false;
  // The service's own `connected`, false too while it cannot be reached.
  bool connected = false;
};

class TeamChat {
 public:
  explicit TeamChat(ChatOptions options = {});
  ~TeamChat();
  TeamChat(const TeamChat&) = delete;
  TeamChat& operator=(const TeamChat&) = delete;

  // --- connection ---
  std::optional<k7_chat_client::ChatEndpoint> endpoint;
  // Set when the configured endpoint was refused (plain http off this
  // computer, user info, another scheme).
  std::optional<std::string> endpoint_error;
  std::string channel{kDefaultChannel};
  std::shared_ptr<k7_chat_client::SnapshotSlot> state = std::make_shared<k7_chat_client::SnapshotSlot>();
  std::uint64_t created_at_ms = 0;

  // --- requests ---
  std::shared_ptr<k7_chat_client::RequestResultSlot> request_result;
  std::shared_ptr<k7_chat_client::OutgoingSlot> outgoing;
  std::shared_ptr<std::atomic<bool>> sent_flag;
  std::shared_ptr<PickedFiles> picked_files = std::make_shared<PickedFiles>();

  // --- panel state (UI thread) ---
  std::string draft;
  std::vector<std::string> draft_files;
  k7_composer_clipboard::DraftClipboard draft_clipboard;
  bool mention_dismissed = false;
  std::size_t mention_dismissed_at = 0;
  std::size_t mention_index = 0;
  std::optional<std::string> dm_target;
  std::string edit_text;
  std::optional<MessageKey> edit_target;
  std::optional<MessageKey> delete_target;
  std::optional<MessageKey> reply_target;
  std::optional<std::string> jump_to;
  std::string email_input;
  std::string code_input;
  std::string name_input;
  std::string new_channel_input;
  bool new_channel_open = false;
  std::string invite_input;
  std::optional<std::string> error_text;
  std::optional<std::string> notice;
  std::optional<platform::SteadyTime> notice_shown_at;
  std::string shown_org;
  bool pinned = false;
  // Previews of message files (textures, texts, known image sizes).
  ChatPreviewCache previews;

  // --- unread counts and notification bookkeeping ---
  std::map<std::string, std::unordered_set<std::string>> workspace_baselines;
  std::deque<platform::SteadyTime> notice_times;
  const std::map<std::pair<std::string, std::string>, std::uint64_t>& unread_counts() const { return unread_; }
  void add_unread(const std::string& org, const std::string& channel, std::uint64_t n);
  void clear_unread(const std::string& org, const std::string& channel);
  void clear_all_unread();
  // Every count plus the snapshot's suggestions.
  std::uint64_t unread_total() const;

  // --- steps ---
  // Starts the event thread once, when an endpoint is set; repaints go to
  // `ctx`'s scheduler.
  void ensure_event_thread(k7_gui::GuiContext& ctx);
  void ensure_event_thread(const k7_gui::RepaintHandle& repaint);
  // Ends the current (or next) pause of the event thread.
  void wake_events();
  // The request runner: POST `body` to `path` on a thread of its own; the
  // outcome comes back through `request_result`. Nothing without endpoint.
  void start_request(std::string_view path, k7_json::JsonValue body, std::string success_text);
  void select_channel(std::string_view name);
  // A new channel from the typed name: its slug (trimmed, lower-cased) is
  // selected, kept selected until the service lists it, and created there.
  // False when the name slugs to nothing.
  bool create_channel(std::string_view typed);
  // Mutes (or unmutes) at once in the held snapshot, drops the channel's
  // unread count when muting, and tells the service.
  void set_channel_muted(std::string_view channel_name, bool muted);
  // Adds each regular file (no repeats); a refusal leaves its text in
  // error_text.
  void add_draft_files(const std::vector<std::string>& paths);
  void set_notice(std::string text);
  // The notice's clock: its time starts at the first call that finds it;
  // before its end a repaint is asked for that moment, after it the
  // notice goes.
  void expire_notice(const k7_gui::RepaintHandle& repaint);
  // The newest success of the requests becomes the notice, the newest
  // failure error_text (both when both came).
  void take_request_result();
  // The send request of the composer: the draft's text (with its files), or
  // its files alone. Nothing without endpoint or without anything to send.
  void send_draft();
  // The file picker ("Allega file") on a thread of its own.
  void start_file_picker(std::string folder);
  // Suggestion actions of the assistant's cards.
  // A suggestion's send runs once at a time: while it runs its id is in
  // `suggestion_sends` (the thread takes it out as it ends).
  void send_suggestion(const k7_chat_client::ChatSuggestion& suggestion);
  bool suggestion_sending(const std::string& id) const;
  void dismiss_suggestion(const std::string& id);
  void report_attachment(const std::optional<std::string>& suggestion_id);
  // The chat view's step of the frame before drawing: takes what the
  // threads left, expires the notice, follows a workspace switch, moves
  // picked files into the draft and keeps `channel` listed.
  ChatFrame frame_step(k7_gui::GuiContext& ctx);
  ChatFrame frame_step(const k7_gui::RepaintHandle& repaint);

  // The current snapshot pointer (no copy).
  std::shared_ptr<const ChatSnapshot> snapshot() const { return state->get().snapshot; }
  const ChatOptions& options() const { return options_; }
  // What request threads share (for the command-line tool and tests).
  const k7_chat_client::RequestShared& request_shared() const { return shared_; }

  // Notification walk state (chat_notify_new_messages).
  struct WalkMark {
    std::size_t count = 0;
    std::string last_id;
  };
  std::map<std::string, WalkMark> walk_marks;
  std::uint64_t walked_generation = UINT64_MAX;

 private:
  bool start_thread(std::function<void()> body, const std::optional<std::string>& failed_copy = std::nullopt);
  const std::unordered_set<std::string_view>& snapshot_ids(const k7_chat_client::SnapshotSlot::View& view);

  ChatOptions options_;
  struct SuggestionSends {
    mutable std::mutex mutex;
    std::unordered_set<std::string> ids;
  };
  std::shared_ptr<SuggestionSends> suggestion_sends_ = std::make_shared<SuggestionSends>();
  k7_chat_client::RequestShared shared_;
  std::shared_ptr<k7_chat_client::EventThreadShared> events_;
  bool event_thread_started_ = false;
  std::map<std::pair<std::string, std::string>, std::uint64_t> unread_;
  std::uint64_t unread_sum_ = 0;
  // Drafts of the other workspaces, kept for the run.
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> org_drafts_;
  // The channel created last, kept selected until listed: (org, name).
  std::optional<std::pair<std::string, std::string>> created_channel_;
  // Ids of the snapshot of `ids_generation_`, built when needed.
  std::shared_ptr<const ChatSnapshot> ids_snapshot_;
  std::uint64_t ids_generation_ = UINT64_MAX;
  std::unordered_set<std::string_view> ids_;
};

// --- rules of the panel's parts ---

// The direct conversation's channel of two users: "dm-{}-{}", smaller id
// first (bytes).
std::string direct_channel_name(std::string_view me, std::string_view them);
// At least 3 bytes and starting "dm-".
bool is_direct_channel(std::string_view name);
// White space to "-", letters, digits, "-" and "_" kept, the rest dropped.
std::string channel_slug(std::string_view text);
bool has_unread(const std::map<std::pair<std::string, std::string>, std::uint64_t>& unread,
                const ChatSnapshot& snapshot, std::string_view channel_name);
std::string workspace_label(const k7_chat_client::ChatWorkspace& workspace, const ChatSnapshot& snapshot);
std::string conversation_title(const TeamChat& chat, const std::vector<k7_chat_client::ChatPeer>& peers);
// The ids "@" mentions of `text` name, without the user's own, each once.
std::vector<std::string> outgoing_mentions(const ChatSnapshot& snapshot, std::string_view text);
// 16 random bytes as 32 lower-case hex digits.
std::expected<std::string, std::string> new_local_message_id(const platform::RandomSource& random);

// --- notifications ---

// 3 mention, 2 reply to the user, 1 direct, 0 channel.
int classify_team_message(const ChatSnapshot& snapshot, const ChatMessage& message);

// The frame's notification step: starts the event thread, counts new
// messages and gives at most one (headline, detail) pair.
std::vector<std::pair<std::string, std::string>> chat_notify_new_messages(TeamChat& chat, k7_gui::GuiContext& ctx,
                                                                          bool panel_in_view);
// The same on a repaint handle (the command-line tool, tests).
std::vector<std::pair<std::string, std::string>> chat_notify_new_messages(TeamChat& chat,
                                                                          const k7_gui::RepaintHandle& repaint,
                                                                          bool panel_in_view);

}  // namespace k7_team_chat
