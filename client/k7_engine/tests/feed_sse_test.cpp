// The feed's line and frame reader: every stream is fed whole and one byte
// per write, and must give the same events, end and trace either way.
#include <gtest/gtest.h>

#include <thread>

#include "client/k7_engine/sse.hpp"
#include "testing/k7_trace_recorder/trace_recorder.hpp"

namespace k7_engine {
namespace {

using k7_trace_recorder::RecordingTrace;

struct Outcome {
  std::vector<std::string> events;  // JSON texts, in order
  std::optional<std::string> error;
  std::vector<std::string> trace;  // "heartbeat" or "received:<generation>"
  std::size_t tokens_out = 0;
};

// Reads `stream` (then `drop_error` as a failed read when set) in chunks of
// `chunk` bytes (0: whole).
Outcome read_stream(std::string_view stream, std::size_t chunk, bool drop, std::size_t cap) {
  auto [tx, rx] = platform::make_channel<WorkerInput>();
  auto trace = std::make_shared<RecordingTrace>();
  FeedSink sink;
  sink.generation = 7;
  sink.worker = tx;
  // The read runs on the calling thread and nothing here releases a token, so a stream of more
  // than 256 events would leave it waiting for good. The rows post two at most.
  sink.tokens = platform::TokenChannel::create(256);
  sink.trace = trace;
  sink.max_line_bytes = cap;
  std::size_t at = 0;
  ByteSource source = [&]() -> std::expected<std::string_view, std::string> {
    // An empty piece means the end of the stream, so it is given only after the last byte has gone
    // out. Before that n is at least 1, and no piece can be taken for the end.
    if (at == stream.size()) {
      if (drop) return std::unexpected(std::string("connection reset"));
      return std::string_view();
    }
    std::size_t n = chunk == 0 ? stream.size() - at : std::min(chunk, stream.size() - at);
    auto piece = stream.substr(at, n);
    at += n;
    return piece;
  };
  Outcome out;
  auto r = read_sse_frames(source, sink);
  if (!r) out.error = r.error();
  while (auto m = rx.try_recv()) {
    EXPECT_EQ(m->index(), 1u);
    const auto& fm = std::get<FeedMessage>(*m);
    EXPECT_EQ(fm.generation, 7u);
    // The end of the stream comes back as the return value, not as a message, so a posted message
    // that is not an Event makes std::get throw. Writing the value out again as JSON drops its
    // white space: "[1,\r2]" is compared as "[1,2]".
    out.events.push_back(k7_json::to_json_text(std::get<FeedMessage::Event>(fm.what).value));
  }
  for (const auto& t : trace->records()) {
    if (t.hook == "frame") out.trace.push_back(t.stage + ":" + t.kind);
    else out.trace.push_back(t.kind + ":" + std::to_string(t.generation));
  }
  out.tokens_out = sink.tokens->outstanding();
  return out;
}

TEST(EngineFeedSse, StreamsGiveEventsEndAndTrace) {
  const std::string read_failed(kFeedReadFailedText);
  const std::string mid_frame(kFeedMidFrameText);
  const std::string bad_json(kFeedInvalidJsonText);
  struct Row {
    const char* name;
    std::string stream;
    std::vector<std::string> events;
    std::optional<std::string> error;
    std::vector<std::string> trace;
    bool drop = false;
    // Goes to max_line_bytes, which bounds the joined data of a frame as well as a single line.
    // With 16, lines of 13, 13 and 7 bytes each fit, but their data with line breaks comes to 8 +
    // 8 + 2 = 18.
    std::size_t cap = 1 << 20;
  };
  // At the end of the stream a held data line is a mid-frame error, while an unfinished comment
  // still counts as a heartbeat. A line that breaks the cap or holds bad UTF-8 gives neither
  // heartbeat nor event, and the frames before it stay delivered.
  const std::vector<Row> rows = {
      {"split data lines joined with a line break", "data: {\"type\":\ndata: \"a\"}\n\n",
       {R"({"type":"a"})"}, std::nullopt, {"received:7"}},
      {"no space after the colon", "data:{\"v\":1}\n\n", {R"({"v":1})"}, std::nullopt, {"received:7"}},
      {"one space after the colon", "data: {\"v\":1}\n\n", {R"({"v":1})"}, std::nullopt, {"received:7"}},
      {"CRLF line ends", "data: 1\r\n\r\ndata: 2\r\n\r\n", {"1", "2"}, std::nullopt,
       {"received:7", "received:7"}},
      {"a line of only CR is empty", "data: 2\n\r\n", {"2"}, std::nullopt, {"received:7"}},
      {"several CRs at the end go", "data: 2\r\r\n\r\r\n", {"2"}, std::nullopt, {"received:7"}},
      {"a CR inside a line stays", "data: [1,\r2]\n\n", {"[1,2]"}, std::nullopt, {"received:7"}},
      {"a CR inside a line does not end it", "data: 1\r2\n\n", {}, bad_json, {}},
      {"comment is one heartbeat only", ": keep-alive\n\n", {}, std::nullopt, {"client:heartbeat"}},
      {"event, id and retry fields change nothing", "event: x\nid: 5\nretry: 10\ndata: 3\n\n", {"3"},
       std::nullopt, {"received:7"}},
      {"blank lines without data", "\n\n\r\n", {}, std::nullopt, {}},
      {"end right after a frame", "data: 4\n\n", {"4"}, std::nullopt, {"received:7"}},
      {"end after a data line", "data: 4\n\ndata: 5\n", {"4"}, mid_frame, {"received:7"}},
      {"end inside a data line", "data: 4\n\ndata: 5", {"4"}, mid_frame, {"received:7"}},
      {"end inside a comment", ": ping", {}, std::nullopt, {"client:heartbeat"}},
      {"bad JSON ends the read", "data: {\n\ndata: 6\n\n", {}, bad_json, {}},
      {"too deep JSON ends the read", "data: " + std::string(200, '[') + std::string(200, ']') + "\n\ndata: 6\n\n",
       {}, bad_json, {}},
      {"bad UTF-8 in a data line", "data: 1\n\ndata: \"\xff\"\n\ndata: 2\n\n", {"1"}, read_failed,
       {"received:7"}},
      {"bad UTF-8 in a comment", ": \xc3\n\ndata: 2\n\n", {}, read_failed, {}},
      {"line over the cap", "data: 1\n\ndata: 123456789012345678\n\n", {"1"}, read_failed, {"received:7"},
       false, 16},
      {"unterminated line over the cap", "data: 1\n\n: 123456789012345678", {"1"}, read_failed,
       {"received:7"}, false, 16},
      {"frame data over the cap", "data: 1234567\ndata: 1234567\ndata: 1\n\n", {}, read_failed, {}, false,
       16},
      {"drop after a frame and half a line", "data: 7\n\ndata: 8", {"7"}, read_failed, {"received:7"},
       true},
  };
  for (const auto& row : rows) {
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(row.name) + (chunk ? " (one byte per write)" : " (whole)"));
      auto out = read_stream(row.stream, chunk, row.drop, row.cap);
      EXPECT_EQ(out.events, row.events);
      EXPECT_EQ(out.error, row.error);
      EXPECT_EQ(out.trace, row.trace);
      // A frame that fails to parse must not keep a token: the first bad JSON row ends with none
      // held, the row with bad UTF-8 in a data line with one, for its event 1.
      EXPECT_EQ(out.tokens_out, row.events.size());
    }
  }
}

// Feeds a lone line with no blank line after it, so the value stays in pending_data where the test
// can see it. A line break is kept after the value even when that is empty: "data:" leaves one
// line feed.
TEST(EngineFeedSse, DataValueLosesOneSpaceOnly) {
  struct Row {
    std::string line;
    std::string data;
  };
  const std::vector<Row> rows = {
      {"data:x\n", "x\n"},
      {"data: x\n", "x\n"},
      {"data:  x\n", " x\n"},
      {"data:\n", "\n"},
      {"data: \n", "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    auto [tx, rx] = platform::make_channel<WorkerInput>();
    FeedSink sink;
    sink.worker = tx;
    sink.tokens = platform::TokenChannel::create(256);
    SseReader reader(sink);
    EXPECT_FALSE(reader.feed(row.line));
    EXPECT_EQ(reader.pending_data(), row.data);
  }
}

// A reader held back by a full token channel posts nothing more once its
// subscription is cancelled, and leaves no token behind.
TEST(EngineFeedSse, CancelWakesAReaderWaitingForATokenAndPostsNothing) {
  auto [tx, rx] = platform::make_channel<WorkerInput>();
  std::atomic<bool> cancelled{false};
  FeedSink sink;
  sink.generation = 3;
  sink.worker = tx;
  // Five frames against two tokens: events 0 and 1 are posted and the reader is held at the third,
  // since taking a message off the channel does not release its token.
  sink.tokens = platform::TokenChannel::create(2);
  sink.cancelled = [&] { return cancelled.load(); };
  std::string stream;
  for (int i = 0; i < 5; ++i) stream += "data: " + std::to_string(i) + "\n\n";
  // Starts as an error, so the check below cannot pass unless the thread stored a result.
  SseResult result = std::unexpected(std::string("not run"));
  std::thread reader([&] {
    ByteSource source = [&, sent = false]() mutable -> std::expected<std::string_view, std::string> {
      if (sent) return std::string_view();
      sent = true;
      return std::string_view(stream);
    };
    result = read_sse_frames(source, sink);
  });
  ASSERT_TRUE(rx.recv());
  ASSERT_TRUE(rx.recv());
  // The flag goes up before the wake, so a reader roused by it finds the subscription cancelled.
  // In the other order it could still see false and go back to waiting, and the join would hang.
  cancelled = true;
  sink.tokens->wake();
  // The result is a plain variable written by the reader thread, so the join must come before it
  // is read.
  reader.join();
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(rx.size(), 0u);
  EXPECT_EQ(sink.tokens->outstanding(), 2u);  // the two posted events still hold theirs
}

}  // namespace
}  // namespace k7_engine
