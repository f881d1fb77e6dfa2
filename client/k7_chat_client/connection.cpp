/*
 * Connects a client to a chat server: it validates the configured address, fetches and posts JSON
 * over HTTP, and keeps a shared snapshot of the chat up to date from a background thread. That
 * thread first tries a server-sent event stream, cut into lines and parsed by ChatEventReader,
 * then fetches the state once and pauses before the next round. New snapshots go into
 * SnapshotSlot, whose generation number tells readers that something changed, and a repaint is
 * requested. EventThreadShared carries the stop and wake signals; shut() interrupts both a running
 * request and the pause.
 */
#include "client/k7_chat_client/connection.hpp"

#include <fmt/format.h>

#include <charconv>

#include "client/k7_chat_client/model.hpp"
#include "client/k7_json/unicode.hpp"

namespace k7_chat_client {

// ---------------------------------------------------------------------------
// Endpoint

namespace {

// Folds ASCII letters and nothing else, independent of the locale: 'H' (72) plus 32 is 'h' (104).
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool is_loopback_v4(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (true) {
    std::size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // The whole part must be consumed, so "1a" fails even though it starts with a digit.
    if (ec != std::errc() || p != part.data() + part.size() || v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

bool clean(std::string_view s) {
  // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative and
  // count as control characters.
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

// Has three outcomes: an empty optional when the value is null, blank or not UTF-8, which counts
// as not configured; an error when an address is given but refused; otherwise the endpoint.
std::expected<std::optional<ChatEndpoint>, std::string> chat_endpoint_from(const char* value) {
  if (!value) return std::optional<ChatEndpoint>{};
  const std::string_view raw(value);
  if (!k7_json::is_valid_utf8(raw)) return std::optional<ChatEndpoint>{};
  const std::string_view t = k7_json::trim_white_space(raw);
  if (t.empty()) return std::optional<ChatEndpoint>{};
  const auto refused = std::unexpected(std::string(kEndpointRefusedText));
  if (!clean(t)) return refused;
  bool https = false;
  std::string_view rest;
  if (t.size() > 7 && iequals(t.substr(0, 7), "http://")) {
    rest = t.substr(7);
  } else if (t.size() > 8 && iequals(t.substr(0, 8), "https://")) {
    https = true;
    rest = t.substr(8);
  } else {
    return refused;
  }
  const std::size_t slash = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos && rest[slash] != '/') return refused;
  // Text before an '@' is user information, so it could be mistaken for the host.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return refused;
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address contains colons, so the port is looked for after the closing bracket:
  // "[::1]:8080" gives host "[::1]" and port ":8080".
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return refused;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && !port.starts_with(':')) return refused;
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  // `port` still carries its colon here. A bare ":" becomes empty once that is removed and is then
  // refused, as are 0, 65536 and "80x".
  if (!port.empty()) {
    port.remove_prefix(1);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (port.empty() || ec != std::errc() || p != port.data() + port.size() || v == 0 || v > 65535) return refused;
  }
  if (host.empty()) return refused;
  const bool localhost = iequals(host, "localhost");
  // Plain http is accepted for this machine alone, so unencrypted chat traffic doesn't cross a
  // network.
  if (!https && !(localhost || host == "[::1]" || is_loopback_v4(host))) return refused;
  ChatEndpoint ep{std::string(t), std::nullopt};
  if (localhost)
    ep.resolve = fmt::format("{}:{}:127.0.0.1", host, port.empty() ? (https ? "443" : "80") : std::string(port));
  return std::optional<ChatEndpoint>(std::move(ep));
}

// ---------------------------------------------------------------------------
// Snapshot slot and thread sharing

SnapshotSlot::View SnapshotSlot::get() const {
  // One lock covers both values, so the generation belongs to the snapshot returned with it.
  std::lock_guard lock(mutex_);
  return {snapshot_, generation_};
}

bool SnapshotSlot::store_if_changed(ChatSnapshot next) {
  std::unique_lock lock(mutex_);
  // An equal snapshot leaves the generation alone, which spares readers needless work and lets the
  // caller skip a repaint.
  if (*snapshot_ == next) return false;
  lock.unlock();
  // Build the new value outside the lock; only this thread writes a fresh
  // event snapshot, and update() swaps under the lock as well.
  auto fresh = std::make_shared<const ChatSnapshot>(std::move(next));
  lock.lock();
  snapshot_ = std::move(fresh);
  ++generation_;
  return true;
}

// Changes a copy and swaps it in, so a snapshot that a reader already holds doesn't change under
// it. `change` runs with the lock held, making other users of the slot wait, and the generation
// rises even if it altered nothing.
void SnapshotSlot::update(const std::function<void(ChatSnapshot&)>& change) {
  std::lock_guard lock(mutex_);
  auto copy = std::make_shared<ChatSnapshot>(*snapshot_);
  change(*copy);
  snapshot_ = std::move(copy);
  ++generation_;
}

void EventThreadShared::wake() {
  {
    // Setting the flag under the mutex prevents a lost wakeup between the event thread's check of
    // the flag and its going to sleep.
    std::lock_guard lock(mutex);
    woken = true;
  }
  cv.notify_all();
}

void EventThreadShared::shut() {
  // `stop` is set before the request is cancelled, so the thread finds it set when the cancelled
  // call returns. wake() then covers the case where the thread is in its pause.
  stop = true;
  waker->cancel();
  wake();
}

// ---------------------------------------------------------------------------
// Event stream

ChatEventReader::ChatEventReader(Deliver deliver, std::size_t cap)
    : deliver_(std::move(deliver)), cap_(cap), cutter_(cap + 8) {}

std::optional<std::expected<void, std::string>> ChatEventReader::feed(std::string_view bytes) {
  // The first result is final: later bytes are ignored and the same result is returned again.
  if (done_) return done_;
  const bool go_on = cutter_.feed(bytes, [&](std::string_view text) {
    done_ = line(text);
    return !done_.has_value();
  });
  // The cutter stopped although line() gave no result, which is treated as a line over its size
  // bound.
  if (!go_on && !done_) done_ = std::unexpected(std::string(kEventTooLargeText));
  return done_;
}

// Gathers "data:" lines until a blank line completes the event. No value means keep reading, a
// plain value means the receiver asked to stop, and an error ends the stream.
std::optional<std::expected<void, std::string>> ChatEventReader::line(std::string_view text) {
  if (!k7_json::is_valid_utf8(text)) return std::unexpected(std::string(kEventNotUtf8Text));
  if (text.starts_with("data:")) {
    text.remove_prefix(5);
    // Removes one space at most; further spaces belong to the data.
    if (text.starts_with(' ')) text.remove_prefix(1);
    data_.append(text);
    // The size covers the event's lines together, including the newlines between them, so many
    // short lines can't get past the cap. Data of exactly cap_ bytes is already too large.
    if (data_.size() >= cap_) return std::unexpected(std::string(kEventTooLargeText));
    data_.push_back('\n');
    return std::nullopt;
  }
  // Other fields and comment lines of the event format are skipped without touching the data
  // gathered so far.
  if (!text.empty()) return std::nullopt;
  // A blank line with nothing gathered is no event, as happens after a comment sent to keep the
  // connection alive.
  if (data_.empty()) return std::nullopt;
  auto value = k7_json::parse_json(trim_end_white_space(data_));
  if (!value) return std::unexpected(std::move(value.error()));
  auto snap = parse_chat_snapshot(*value);
  if (!snap) return std::unexpected(std::move(snap.error()));
  data_.clear();
  if (!deliver_(std::move(*snap))) return std::expected<void, std::string>{};
  return std::nullopt;
}

bool is_event_stream_type(const std::optional<std::string>& ct) {
  // The type is matched as a prefix, so parameters such as "; charset=utf-8" are accepted. The
  // comparison is case-sensitive.
  if (!ct || ct->size() < 17 || !ct->starts_with("text/event-stream")) return false;
  for (unsigned char c : *ct)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Requests

std::expected<ChatSnapshot, std::string> fetch_chat_snapshot(const ChatEndpoint& ep, const ChatTimings& timings,
                                                             k7_http::Waker* waker) {
  k7_http::Request r;
  r.url = ep.base + "/chat/state";
  r.resolve = ep.resolve;
  r.timeout = timings.state_timeout;
  // A fetched state gets the same size limit as a streamed event, since both carry one full
  // snapshot.
  r.max_body = timings.event_cap;
  // The waker lets shut() break off a fetch in progress.
  auto reply = k7_http::perform(r, waker);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status >= 400) return std::unexpected(fmt::format("HTTP status {}", reply->status));
  auto value = k7_json::parse_json(reply->body);
  if (!value) return std::unexpected(std::move(value.error()));
  return parse_chat_snapshot(*value);
}

namespace {

k7_http::Request post_request(const ChatEndpoint& ep, std::string_view path, k7_json::JsonRef body,
                              std::chrono::milliseconds timeout) {
  k7_http::Request r;
  r.method = "POST";
  r.url = ep.base + std::string(path);
  r.resolve = ep.resolve;
  r.headers.push_back("content-type: application/json");
  r.body = k7_json::to_json_text(body);
  r.timeout = timeout;
  return r;
}

}  // namespace

std::expected<PostReply, std::string> chat_post_json(const ChatEndpoint& ep, std::string_view path,
                                                     k7_json::JsonRef body, const ChatTimings& timings) {
  // An HTTP error status is not a failure here: it is returned in PostReply for the caller to
  // judge, unlike in chat_post.
  auto reply = k7_http::perform(post_request(ep, path, body, timings.post_json_timeout));
  if (!reply) return std::unexpected(std::move(reply.error()));
  PostReply out;
  out.status = reply->status;
  // A body that isn't JSON leaves `value` at its default, while the status still reaches the
  // caller.
  if (auto v = k7_json::parse_json(reply->body)) out.value = std::move(*v);
  return out;
}

std::expected<void, std::string> chat_post(const ChatEndpoint& ep, std::string_view path, k7_json::JsonRef body,
                                           const ChatTimings& timings) {
  auto r = post_request(ep, path, body, timings.post_timeout);
  // The reply body is not used, so it is capped at 1 MiB (1,048,576 bytes).
  r.max_body = 1 << 20;
  auto reply = k7_http::perform(r);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status >= 400) return std::unexpected(fmt::format("HTTP status {}", reply->status));
  return {};
}

// ---------------------------------------------------------------------------
// The event thread

namespace {

// Covers one round of the event thread. It holds references to that thread's objects and must not
// outlive the round; `delivered` starts false each time.
struct EventCycle {
  const ChatEndpoint& ep;
  EventThreadShared& shared;
  SnapshotSlot& slot;
  platform::RepaintSink& repaint;
  const ChatTimings& timings;
  bool delivered = false;

  void store(ChatSnapshot&& snap) {
    delivered = true;
    const bool changed = slot.store_if_changed(std::move(snap));
    // Kept as a separate statement so that it runs even when the snapshot changed; inside the ||
    // below it could be skipped.
    const bool reach = slot.set_reachable(true);
    if (changed || reach) repaint.request(std::chrono::milliseconds(0));
  }

  // One stream attempt; gives whether the stream is unsupported (404/405).
  bool stream_once() {
    k7_http::Request r;
    r.url = ep.base + "/chat/events";
    r.resolve = ep.resolve;
    r.headers.push_back("Accept: text/event-stream");
    // Only connecting is given a time limit here, because a healthy stream may stay open and quiet
    // for long. The keepalive settings are there to notice a dead connection.
    r.connect_timeout = timings.stream_connect;
    r.keepalive_idle = timings.keepalive_idle;
    r.keepalive_interval = timings.keepalive_interval;
    bool unsupported = false;
    ChatEventReader reader(
        [&](ChatSnapshot&& snap) {
          // Returning false ends the reader without an error, so a snapshot arriving after
          // shutdown is not stored.
          if (shared.stop.load()) return false;
          store(std::move(snap));
          return true;
        },
        timings.event_cap);
    auto on_head = [&](long status, const std::optional<std::string>& ct) {
      // Just these two statuses mark the stream as missing. Another failure, such as 500, rejects
      // this attempt but lets the next round try again.
      unsupported = status == 404 || status == 405;
      return status >= 200 && status <= 299 && is_event_stream_type(ct);
    };
    // The reader returns a value once it is done, whereas the transfer expects true to continue,
    // hence the negation.
    auto on_bytes = [&](std::string_view bytes) { return !reader.feed(bytes).has_value(); };
    (void)k7_http::stream(r, on_head, on_bytes, shared.waker.get());
    return unsupported;
  }
};

}  // namespace

void run_chat_event_thread(ChatEndpoint ep, std::shared_ptr<EventThreadShared> shared,
                           std::shared_ptr<SnapshotSlot> slot, std::shared_ptr<platform::RepaintSink> repaint,
                           ChatTimings timings, std::shared_ptr<const platform::Clock> clock) {
  try {
    bool stream_unsupported = false;
    while (!shared->stop.load()) {
      EventCycle cycle{ep, *shared, *slot, *repaint, timings};
      // Once set, this lasts for the thread's lifetime, and the loop becomes plain polling of the
      // state.
      if (!stream_unsupported) stream_unsupported = cycle.stream_once();
      if (shared->stop.load()) return;
      // Runs after the stream ends too, which picks up changes made while no stream was open.
      auto snap = fetch_chat_snapshot(ep, timings, shared->waker.get());
      if (snap) {
        // The fetch may have taken a while, so `stop` is checked again before storing.
        if (shared->stop.load()) return;
        cycle.store(std::move(*snap));
      } else if (!cycle.delivered && slot->set_reachable(false)) {
        // Reached when the stream delivered nothing this round, the fetch failed as well and the
        // reachable flag really changed. Repeated failures therefore don't cause repeated
        // repaints.
        repaint->request(std::chrono::milliseconds(0));
      }
      std::unique_lock lock(shared->mutex);
      // A wake() that came during the requests has left `woken` set, so the pause ends at once
      // instead of missing it.
      clock->wait_until(shared->cv, lock, clock->now() + timings.pause,
                        [&] { return shared->woken || shared->stop.load(); });
      // Cleared under the lock, so one wake shortens one pause and a later one isn't lost.
      shared->woken = false;
    }
  } catch (...) {
    // Out of memory or a failed lock: the thread ends; the last snapshot
    // stays and the slot reads as unreachable.
    slot->set_reachable(false);
  }
}

}  // namespace k7_chat_client
