/*
 * Turns pushed bytes into lines, lines into frame data, and each finished frame into one parsed
 * JSON event for the worker. Two buffers carry state between calls: one holds an unfinished line,
 * the other the data of an unfinished frame. An inner nullopt means read on, while any value ends
 * the read and travels unchanged through the callers to read_sse_frames.
 */
#include "client/k7_engine/sse.hpp"

#include <cstring>

namespace k7_engine {

namespace {

SseResult failed(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

std::optional<SseResult> SseReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    if (!nl) {
      // The cap is checked before appending, so the buffer never grows past it even when no
      // newline ever arrives.
      if (partial_.size() + bytes.size() > sink_.max_line_bytes) return failed(kFeedReadFailedText);
      partial_.append(bytes);
      return std::nullopt;
    }
    const std::size_t n = static_cast<const char*>(nl) - bytes.data();
    std::optional<SseResult> done;
    if (partial_.empty()) {
      if (n > sink_.max_line_bytes) return failed(kFeedReadFailedText);
      done = line(bytes.substr(0, n));
    } else {
      if (partial_.size() + n > sink_.max_line_bytes) return failed(kFeedReadFailedText);
      partial_.append(bytes.substr(0, n));
      // Moved to a local so that partial_ is already empty when the line is handled; the clear is
      // needed because a moved-from string has no guaranteed content.
      std::string whole = std::move(partial_);
      partial_.clear();
      done = line(whole);
    }
    if (done) return done;
    bytes.remove_prefix(n + 1);
  }
  return std::nullopt;
}

SseResult SseReader::finish() {
  if (!partial_.empty()) {
    std::string last = std::move(partial_);
    partial_.clear();
    if (auto done = line(last)) return *done;
  }
  if (!data_.empty()) return failed(kFeedMidFrameText);
  return {};
}

std::optional<SseResult> SseReader::line(std::string_view text) {
  if (!k7_json::is_valid_utf8(text)) return failed(kFeedReadFailedText);
  while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.empty()) {
    if (data_.empty()) return std::nullopt;
    return dispatch();
  }
  if (text.starts_with("data:")) {
    std::string_view value = text.substr(5);
    if (value.starts_with(' ')) value.remove_prefix(1);
    // The extra 1 counts the "\n" appended below. With a cap of 10, two 4-byte values fill it
    // exactly (5 + 5) and a third fails.
    if (data_.size() + value.size() + 1 > sink_.max_line_bytes) return failed(kFeedReadFailedText);
    data_.append(value);
    data_.push_back('\n');
    return std::nullopt;
  }
  if (text.starts_with(':')) {
    k7_stream_trace::stream_trace_record_frame(sink_.trace.get(), "client", "heartbeat");
    return std::nullopt;
  }
  return std::nullopt;  // event, id, retry and every other field
}

std::optional<SseResult> SseReader::dispatch() {
  std::string_view text = data_;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  k7_json::ParseLimits limits;
  limits.max_bytes = std::max<std::size_t>(sink_.max_line_bytes, 1);
  auto value = k7_json::parse_json(text, limits);
  if (!value) return failed(kFeedInvalidJsonText);
  // Must follow the parse, since text is a view into data_.
  data_.clear();
  k7_stream_trace::stream_trace_record_event(sink_.trace.get(), "received", *value, sink_.generation);
  if (sink_.is_cancelled()) return SseResult{};
  if (!sink_.tokens->acquire([&] { return sink_.is_cancelled(); })) return SseResult{};
  // The wait for a token may be long, so cancellation is checked again; the token goes back
  // because no event will follow it.
  if (sink_.is_cancelled()) {
    sink_.tokens->release();
    return SseResult{};
  }
  FeedMessage message{FeedMessage::Event{std::move(*value)}, sink_.generation};
  if (!sink_.worker.send(WorkerInput{std::move(message)})) return SseResult{};
  return std::nullopt;
}

SseResult read_sse_frames(const ByteSource& source, FeedSink& sink) {
  SseReader reader(sink);
  for (;;) {
    auto chunk = source();
    if (!chunk) return failed(kFeedReadFailedText);
    if (chunk->empty()) return reader.finish();
    if (auto done = reader.feed(*chunk)) return *done;
  }
}

}  // namespace k7_engine
