// Reading the engine's event feed: a Server-Sent Events body cut into lines
// and frames, each frame's data parsed as one JSON value and handed to the
// worker as a FeedMessage, one flow-control token per event.
//
//   FeedSink sink{generation, worker_sender, tokens, cancelled, trace, caps};
//   SseReader reader(sink);
//   while (bytes arrive) if (auto done = reader.feed(bytes)) return *done;
//   return reader.finish();
//
// Lines end at "\n" only; every "\r" left at a line's end is removed (a "\r"
// inside a line stays, a line of only "\r" is empty). A line that is not
// UTF-8, or a line or frame data longer than the cap, is a read failure.
//
// Thread: one reader per feed reader thread; the sink's channels may be used
// by other threads at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/k7_engine/worker.hpp"

namespace k7_engine {

// The reader's texts.
inline constexpr std::string_view kFeedReadFailedText = "Engine event feed read failed; disconnected";
inline constexpr std::string_view kFeedMidFrameText = "Engine event feed ended mid-frame";
inline constexpr std::string_view kFeedInvalidJsonText = "Invalid Engine SSE JSON";
inline constexpr std::string_view kFeedDisconnectedText = "Engine event feed disconnected; resnapshot required.";

// Where one subscription's reader hands its events.
struct FeedSink {
  std::uint64_t generation = 0;
  platform::Sender<WorkerInput> worker;
  std::shared_ptr<platform::TokenChannel> tokens;
  // True once the subscription is cancelled (closed or shut down); whoever
  // cancels wakes `tokens`. Null: never cancelled.
  std::function<bool()> cancelled;
  std::shared_ptr<k7_stream_trace::StreamTrace> trace = k7_stream_trace::no_trace();
  std::size_t max_line_bytes = std::size_t{64} << 20;

  bool is_cancelled() const { return cancelled && cancelled(); }
};

// What a finished read gives: nothing (the stream ended cleanly, the worker
// stopped listening or the subscription was cancelled) or the reason text.
using SseResult = std::expected<void, std::string>;

// The line and frame reader over pushed bytes. Per event: a "received" trace
// record, one token placed (waiting while the token channel is full; a
// closed channel or a cancel ends the read with nothing), then the event on
// the worker channel (a failed send ends the read with nothing). A cancelled
// subscription posts nothing more. Comment lines record a "heartbeat" frame.
class SseReader {
 public:
  explicit SseReader(FeedSink& sink) : sink_(sink) {}

  // The next bytes of the body, any size (empty is allowed). nullopt: read
  // on; otherwise the read is over with that result and further calls are
  // not allowed.
  std::optional<SseResult> feed(std::string_view bytes);

  // The end of the stream: a last line without "\n" is read as a line, then
  // data still buffered gives "Engine event feed ended mid-frame", else
  // nothing.
  SseResult finish();

  // The data of the frame in progress, each value followed by "\n".
  std::string_view pending_data() const { return data_; }

 private:
  std::optional<SseResult> line(std::string_view text);
  std::optional<SseResult> dispatch();

  FeedSink& sink_;
  std::string partial_;  // bytes of the line in progress
  std::string data_;     // data of the frame in progress
};

// One pull of body bytes: a chunk (empty: the end of the stream) or the text
// of a read failure.
using ByteSource = std::function<std::expected<std::string_view, std::string>()>;

// Reads the whole body from `source` with an SseReader. A failing source
// gives "Engine event feed read failed; disconnected".
SseResult read_sse_frames(const ByteSource& source, FeedSink& sink);

}  // namespace k7_engine
