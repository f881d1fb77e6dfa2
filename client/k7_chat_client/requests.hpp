// Every change the user asks of the chat service: one POST with a JSON
// object (keys in the order written here), run on a detached thread of its
// own, its outcome handed back through shared slots.
//
//   RequestShared rs{endpoint, timings, result, outgoing, sent, repaint, events};
//   start_chat_thread([rs, body = mute_body("generale", true)] {
//     run_request(rs, "/chat/config", body, "Notifiche silenziate: ...");
//   });
//
// Two acceptance rules: the request runner takes any 2xx reply whose "ok" is
// not false as success; message, file and suggestion sends want "ok" true.
// A status outside 200-299 is always a failure. Nothing is retried.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_chat_client/connection.hpp"
#include "client/k7_chat_client/snapshot.hpp"

namespace k7_chat_client {

inline constexpr std::string_view kUnreachableFormat = "Chat non raggiungibile: {}";
inline constexpr std::string_view kRequestFailedText = "Richiesta non riuscita";
inline constexpr std::string_view kRequestFailedStatusFormat = "Richiesta non riuscita (HTTP {})";
inline constexpr std::string_view kSendFailedText = "Invio non riuscito";
inline constexpr std::string_view kFileFailureFormat = "{}: {}";
inline constexpr std::string_view kFilesSentFormat = "{} file inviati";
inline constexpr std::string_view kFilesSentWithFailuresFormat = "{} file inviati. {}";
inline constexpr std::string_view kThreadNotStartedFormat = "Richiesta non avviata: {}";

// A request's outcome for the user: a success or a failure text.
struct RequestOutcome {
  bool success = false;
  std::string text;
  bool operator==(const RequestOutcome&) const = default;
};

// The newest success and the newest failure, kept apart so that a later
// success never hides a failure. Any thread.
class RequestResultSlot {
 public:
  struct Taken {
    std::optional<std::string> success;
    std::optional<std::string> failure;
  };
  void put(RequestOutcome outcome);
  Taken take();

 private:
  std::mutex mutex_;
  Taken held_;
};

// Our sent messages not yet in a snapshot, each with the org it went to.
// Any thread.
class OutgoingSlot {
 public:
  using Entry = std::pair<std::string, ChatMessage>;
  void push(Entry entry);
  // Marks the first entry with this message id failed.
  void mark_failed(std::string_view id);
  // Runs `f` on the entries under the lock (keep it short).
  void with(const std::function<void(std::vector<Entry>&)>& f);
  std::vector<Entry> copy() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// What every request thread holds a share of.
struct RequestShared {
  ChatEndpoint endpoint;
  ChatTimings timings;
  std::shared_ptr<RequestResultSlot> result = std::make_shared<RequestResultSlot>();
  std::shared_ptr<OutgoingSlot> outgoing = std::make_shared<OutgoingSlot>();
  std::shared_ptr<std::atomic<bool>> sent_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<platform::RepaintSink> repaint = std::make_shared<platform::RepaintSink>(nullptr);
  std::shared_ptr<EventThreadShared> events;  // null: no event thread to wake

  void wake_events() const {
    if (events) events->wake();
  }
  void request_repaint() const { repaint->request(std::chrono::milliseconds(0)); }
};

// Starts `body` on a detached thread; the system's refusal gives its text.
std::expected<void, std::string> start_chat_thread(std::function<void()> body);

// ---------------------------------------------------------------------------
// Bodies, keys in wire order

struct MessageSend {
  std::string id;  // 32 lower-case hex digits
  std::string channel;
  bool dm = false;
  std::optional<std::string> to;
  std::string text;  // trimmed
  std::optional<std::string> reply_to;
  std::vector<std::string> mentions;
  std::vector<std::string> files;  // sent after the text, in order
};

k7_json::JsonValue send_body(const MessageSend& m);
k7_json::JsonValue suggestion_send_body(std::string_view channel, std::string_view text);
k7_json::JsonValue send_file_body(std::string_view channel, bool dm, const std::optional<std::string>& to,
                                  std::string_view path);
k7_json::JsonValue delete_body(std::string_view id);
k7_json::JsonValue edit_body(std::string_view id, std::string_view text, const std::vector<std::string>& mentions);
k7_json::JsonValue mute_body(std::string_view channel, bool muted);
k7_json::JsonValue config_body(std::string_view key, k7_json::JsonValue value);
k7_json::JsonValue invite_body(std::string_view channel, std::string_view email);
k7_json::JsonValue auth_start_body(std::string_view email);
k7_json::JsonValue auth_verify_body(std::string_view code, std::string_view name);
k7_json::JsonValue empty_body();
k7_json::JsonValue revoke_body(std::string_view device_id);
k7_json::JsonValue proactive_body(std::string_view action, const std::optional<std::string>& id);

// An address as sent: trimmed and lower-cased.
std::string normalized_email(std::string_view email);

// ---------------------------------------------------------------------------
// Judging replies

// The runner's outcome of a reply: nullopt for a success with an empty
// success text.
std::optional<RequestOutcome> runner_outcome(const std::expected<PostReply, std::string>& reply,
                                             std::string_view success_text);
// A send's failure text, or nullopt when the service took it ("ok" true in a
// 2xx reply).
std::optional<std::string> send_failure(const std::expected<PostReply, std::string>& reply);

// ---------------------------------------------------------------------------
// Thread bodies (blocking; run them on a thread of their own)

// The runner: POST, judge, leave the outcome, ask for a repaint.
void run_request(const RequestShared& rs, std::string_view path, k7_json::JsonRef body, std::string_view success_text);
// A message: its text (a refusal marks the local copy failed), then each of
// its files; wakes the event thread and asks for a repaint.
void run_message_send(const RequestShared& rs, const MessageSend& message);
// The reply of a "/chat/send": sets sent_flag, or leaves the failure.
void publish_send_outcome(const RequestShared& rs, const std::expected<PostReply, std::string>& reply);
// Each path in order; leaves "{} file inviati[. failures]"; gives the count
// accepted.
std::size_t send_files(const RequestShared& rs, std::string_view channel, bool dm,
                       const std::optional<std::string>& to, std::vector<std::string> paths);
void run_file_send(const RequestShared& rs, std::string_view channel, bool dm, const std::optional<std::string>& to,
                   std::vector<std::string> paths);
// A suggestion's text, then its dismissal whatever became of the text.
void run_suggestion_send(const RequestShared& rs, std::string_view channel, std::string_view text,
                         std::string_view id);
void run_suggestion_dismiss(const RequestShared& rs, std::string_view id);
// "/chat/proactive" "attached", with the suggestion's id or without one.
void run_attachment_report(const RequestShared& rs, const std::optional<std::string>& id);

}  // namespace k7_chat_client
