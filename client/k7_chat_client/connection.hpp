// The link to the chat service: the endpoint rule, the shared snapshot
// slot, the event-stream reader, the snapshot fetch, the two POST forms and
// the background event thread that keeps the slot current.
//
//   auto ep = chat_endpoint_from(getenv("QUILLMARSH_CHAT_ENDPOINT"));
//   auto slot = std::make_shared<SnapshotSlot>();
//   auto events = std::make_shared<EventThreadShared>();
//   std::thread([=] { run_chat_event_thread(**ep, events, slot, sink, {}, clock); }).detach();
//   ...
//   events->shut();   // the thread ends at its next step; a blocked read ends at once
//
// The client sends no credential of its own: no Authorization, cookie or
// token goes on the wire; the service knows who is signed in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/k7_chat_client/snapshot.hpp"
#include "client/k7_http/http.hpp"
#include "client/k7_json/json.hpp"
#include "platform/clock.hpp"
#include "platform/repaint_sink.hpp"

namespace k7_chat_client {

inline constexpr std::string_view kEndpointRefusedText =
    "Indirizzo della chat non accettato: http solo verso questo computer, altrimenti https.";
inline constexpr std::string_view kEventTooLargeText = "Chat event exceeds snapshot limit";
inline constexpr std::string_view kEventNotUtf8Text = "Chat event stream is not valid UTF-8";

// The service's base URL. `base` is the configured value trimmed of white
// space; request URLs are `base` followed directly by the path.
struct ChatEndpoint {
  std::string base;
  // "localhost:PORT:127.0.0.1" for a localhost endpoint (pinned).
  std::optional<std::string> resolve;
  bool operator==(const ChatEndpoint&) const = default;
};

// The endpoint rule over the variable's value (nullptr: unset). Unset, not
// UTF-8 or blank: no endpoint (nullopt). Otherwise the trimmed value, when it
// is http:// to 127.0.0.0/8, [::1] or localhost, or https:// to any host;
// anything else (user info included) fails with kEndpointRefusedText.
std::expected<std::optional<ChatEndpoint>, std::string> chat_endpoint_from(const char* value);

// Time-outs, the poll pause and the event cap.
struct ChatTimings {
  std::chrono::milliseconds stream_connect{3000};
  std::chrono::milliseconds state_timeout{3000};
  std::chrono::milliseconds post_json_timeout{15000};
  std::chrono::milliseconds post_timeout{8000};
  std::chrono::nanoseconds pause{1'200'000'000};
  std::size_t event_cap = std::size_t{64} << 20;
  // TCP keep-alive of the event stream (idle, interval).
  std::chrono::seconds keepalive_idle{30};
  std::chrono::seconds keepalive_interval{10};
};

// The shared snapshot: a pointer to an immutable snapshot and a generation
// that grows with every replacement. Reading copies the pointer only.
// `reachable` tells whether the service answered lately. Any thread.
class SnapshotSlot {
 public:
  struct View {
    std::shared_ptr<const ChatSnapshot> snapshot;
    std::uint64_t generation = 0;
  };
  SnapshotSlot() : snapshot_(std::make_shared<const ChatSnapshot>()) {}
  View get() const;
  // Replaces the held snapshot unless it equals `next`; true when replaced.
  bool store_if_changed(ChatSnapshot next);
  // Copies the held snapshot, lets `change` edit the copy, swaps it in.
  void update(const std::function<void(ChatSnapshot&)>& change);
  bool reachable() const { return reachable_.load(); }
  // True when the value changed.
  bool set_reachable(bool value) { return reachable_.exchange(value) != value; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ChatSnapshot> snapshot_;
  std::uint64_t generation_ = 0;
  std::atomic<bool> reachable_{true};
};

// What the event thread shares with its owner: the stop flag, the pause's
// wake-up and the waker of the request in progress.
struct EventThreadShared {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
  std::shared_ptr<k7_http::Waker> waker = std::make_shared<k7_http::Waker>();

  // Ends the current pause, or the next one when none runs. Any thread.
  void wake();
  // Sets stop, wakes the pause and ends a blocked request. Any thread.
  void shut();
};

// Reads one event stream. Lines end at "\n" (every "\r" before it removed);
// "data:" lines (one space after the colon dropped) gather into the event,
// an empty line ends it: its text, trailing white space removed, is parsed
// and decoded and handed to `deliver` (false stops the read quietly). Other
// lines are ignored. Failures: a line that is not UTF-8, data of `cap` bytes
// or more ("Chat event exceeds snapshot limit"), the JSON reader's text,
// "Invalid chat snapshot".
class ChatEventReader {
 public:
  using Deliver = std::function<bool(ChatSnapshot&&)>;
  explicit ChatEventReader(Deliver deliver, std::size_t cap = std::size_t{64} << 20);
  // nullopt: read on. Otherwise the read is over with that result.
  std::optional<std::expected<void, std::string>> feed(std::string_view bytes);
  // The end of the body: data not closed by an empty line is dropped.
  std::expected<void, std::string> finish() { return {}; }

 private:
  std::optional<std::expected<void, std::string>> line(std::string_view text);

  Deliver deliver_;
  std::size_t cap_;
  k7_http::LineCutter cutter_;
  std::string data_;
  std::optional<std::expected<void, std::string>> done_;
};

// Whether a content type opens the event stream: printable ASCII (tabs
// allowed), at least 17 bytes, starting with exactly "text/event-stream".
bool is_event_stream_type(const std::optional<std::string>& content_type);

// GET {base}/chat/state (3 s): the decoded snapshot or a failure text.
std::expected<ChatSnapshot, std::string> fetch_chat_snapshot(const ChatEndpoint& endpoint, const ChatTimings& timings,
                                                             k7_http::Waker* waker = nullptr);

// The reply of a POST: its status and body (JSON null when the body is not
// JSON, empty included).
struct PostReply {
  long status = 0;
  k7_json::JsonValue value;
};

// POSTs `body` as compact JSON with "content-type: application/json" (15 s);
// any status is an answer. A transport failure gives its text.
std::expected<PostReply, std::string> chat_post_json(const ChatEndpoint& endpoint, std::string_view path,
                                                     k7_json::JsonRef body, const ChatTimings& timings);
// The same (8 s) without reading the reply; 400 and above fail.
std::expected<void, std::string> chat_post(const ChatEndpoint& endpoint, std::string_view path,
                                           k7_json::JsonRef body, const ChatTimings& timings);

// The event thread's body: cycles of stream, fetch and pause until `stop`.
// A 404 or 405 stream answer switches to polling for good. Every stored
// change asks `repaint` for a frame, and so does a change of reachability.
// Catches everything; returns when stopped.
void run_chat_event_thread(ChatEndpoint endpoint, std::shared_ptr<EventThreadShared> shared,
                           std::shared_ptr<SnapshotSlot> slot, std::shared_ptr<platform::RepaintSink> repaint,
                           ChatTimings timings, std::shared_ptr<const platform::Clock> clock);

}  // namespace k7_chat_client
