// The event-stream reader, fed whole and one byte per write.
#include <gtest/gtest.h>

#include "client/k7_chat_client/connection.hpp"

namespace {

using namespace k7_chat_client;

// What one run over a stream produced, so that whole and bytewise feeding can be compared with the
// same expectations.
struct StreamOutcome {
  std::vector<std::string> auths;  // the delivered snapshots' auth
  std::optional<std::string> error;
  bool ended = false;  // the reader stopped before the end
};

// Feeds the bytes whole or singly. An empty result from feed means go on; a set one means the
// reader has ended, with an error or by request.
StreamOutcome read_all(std::string_view bytes, bool byte_by_byte, std::size_t cap) {
  StreamOutcome out;
  ChatEventReader reader(
      [&](ChatSnapshot&& s) {
        out.auths.push_back(s.auth);
        return true;
      },
      cap);
  std::optional<std::expected<void, std::string>> done;
  if (byte_by_byte) {
    for (std::size_t i = 0; i < bytes.size() && !done; ++i) done = reader.feed(bytes.substr(i, 1));
  } else {
    done = reader.feed(bytes);
  }
  // finish is for a stream that ran to its end; a reader that has already ended is not called
  // again.
  if (!done) done = reader.finish();
  else out.ended = true;
  if (!done->has_value()) out.error = done->error();
  return out;
}

TEST(chat_stream, EventsAreFramedAsTheServiceSendsThem) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> auths;
    std::optional<std::string> error;
    std::size_t cap = 1 << 20;
  };
  // Carriage returns count as line ending only directly before a line feed, so a lone one stays in
  // the data and spoils the JSON. An event without its closing blank line is dropped silently. In
  // the last case neither line exceeds 64 bytes, but the 80 bytes of data together do, so the cap
  // covers the whole event.
  const std::vector<Case> cases = {
      {"split data", "data: {\"auth\":\ndata: \"a\"}\n\n", {"a"}, std::nullopt},
      {"no space", "data:{\"auth\":\"b\"}\n\n", {"b"}, std::nullopt},
      {"two spaces keep one", "data:  {\"auth\":\"c\"}\n\n", {"c"}, std::nullopt},
      {"crlf", "data: {\"auth\":\"d\"}\r\n\r\n", {"d"}, std::nullopt},
      {"cr cr lf", "data: {\"auth\":\"e\"}\r\r\n\r\r\n", {"e"}, std::nullopt},
      {"lone cr ends no line", "data: {\"auth\":\"f\"}\r\rdata: 1\n\n", {}, "expected"},
      {"ignored fields", ": hi\nevent: snap\nid: 3\nretry: 9\ndata\ndata: {\"auth\":\"g\"}\n\n", {"g"}, std::nullopt},
      {"two events", "data: {\"auth\":\"h\"}\n\ndata: {\"auth\":\"i\"}\n\n", {"h", "i"}, std::nullopt},
      {"empty event", "\n\n\ndata: {}\n\n", {"signed_out"}, std::nullopt},
      {"array", "data: {\"auth\":\"j\"}\n\ndata: []\n\n", {"j"}, "Invalid chat snapshot"},
      {"not json", "data: {\n\n", {}, "Invalid JSON"},
      {"unterminated event", "data: {\"auth\":\"k\"}\n", {}, std::nullopt},
      {"invalid utf-8", "data: {\"auth\":\"l\"}\n\n: \xff\n", {"l"}, "Chat event stream is not valid UTF-8"},
      {"cap", "data: " + std::string(64, 'x') + "\n", {}, "Chat event exceeds snapshot limit", 64},
      {"cap over lines", "data: " + std::string(40, 'x') + "\ndata: " + std::string(40, 'x') + "\n", {},
       "Chat event exceeds snapshot limit", 64},
  };
  for (const Case& c : cases) {
    // Single bytes split line ends and field names across writes, which shows that the reader
    // carries its state between calls.
    for (bool bytewise : {false, true}) {
      const StreamOutcome got = read_all(c.bytes, bytewise, c.cap);
      const std::string label = c.name + (bytewise ? " (byte by byte)" : "");
      EXPECT_EQ(got.auths, c.auths) << label;
      if (c.error) {
        ASSERT_TRUE(got.error.has_value()) << label;
        // The marker "expected" stands for "Invalid JSON". Searching for a part of the text lets
        // the message carry further detail.
        EXPECT_NE(got.error->find(*c.error == "expected" ? "Invalid JSON" : *c.error), std::string::npos)
            << label << ": " << *got.error;
      } else {
        EXPECT_FALSE(got.error.has_value()) << label << ": " << got.error.value_or("");
      }
    }
  }
}

TEST(chat_stream, ContentTypeGate) {
  EXPECT_TRUE(is_event_stream_type(std::string("text/event-stream")));
  EXPECT_TRUE(is_event_stream_type(std::string("text/event-stream; charset=utf-8")));
  EXPECT_TRUE(is_event_stream_type(std::string("text/event-stream;\tcharset=utf-8")));
  // The comparison is case-sensitive.
  EXPECT_FALSE(is_event_stream_type(std::string("Text/Event-Stream")));
  EXPECT_FALSE(is_event_stream_type(std::string("application/json")));
  EXPECT_FALSE(is_event_stream_type(std::string("text/event-strea")));
  // A byte outside ASCII makes the whole value fail, even in a parameter after a matching type.
  EXPECT_FALSE(is_event_stream_type(std::string("text/event-stream; x=\xc3\xa8")));
  EXPECT_FALSE(is_event_stream_type(std::nullopt));
}

TEST(chat_stream, AStopRequestEndsTheReadWithoutError) {
  int delivered = 0;
  // The callback returns false at the first snapshot, which asks the reader to stop.
  ChatEventReader reader([&](ChatSnapshot&&) { return ++delivered < 1; });
  auto done = reader.feed("data: {}\n\ndata: {}\n\n");
  ASSERT_TRUE(done.has_value());
  // Two levels again: the outer one says that reading ended, the inner one that it ended without
  // error. The second event, though in the same chunk, must not be delivered.
  EXPECT_TRUE(done->has_value());
  EXPECT_EQ(delivered, 1);
}

}  // namespace
