// The feed projection over an opened session of the fake engine: events in,
// updates out as the command-line tool prints them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/k7_engine/session_commands.hpp"
#include "client/k7_engine/tests/feed_harness.hpp"
#include "client/k7_engine_cli/engine_cli.hpp"

namespace k7_engine {
namespace {

using k7_json::JsonValue;
using testing::FeedHarness;

constexpr const char* kSession = "ses_demo0001";

struct Opened : FeedHarness {
  Opened() {
    EXPECT_TRUE(open_session(*w, kSession));
    take_updates();
  }
  // Applies `json` (an event) as a message of the current subscription and
  // gives the updates it sent as printed lines.
  std::vector<std::string> apply(std::string_view json) {
    auto value = k7_json::parse_json(json);
    EXPECT_TRUE(value.has_value()) << json;
    apply_feed_message(*w, FeedMessage{FeedMessage::Event{*value}, w->feed_generation});
    std::vector<std::string> lines;
    for (const auto& u : take_updates()) lines.push_back(k7_engine_cli::update_json_line(u, "pw"));
    return lines;
  }
  std::size_t message_gets(std::string_view id) const {
    std::size_t n = 0;
    for (const auto& e : engine.log()) n += e.target == std::string("/api/session/") + kSession + "/message/" + std::string(id);
    return n;
  }
};

std::string text_event(std::string_view type, std::string_view message, int ordinal, std::string_view member,
                       std::string_view value) {
  return fmt::format(R"({{"type":"{}","data":{{"sessionID":"{}","assistantMessageID":"{}","ordinal":{},"{}":"{}"}}}})",
                     type, kSession, message, ordinal, member, value);
}

std::string feed_item(std::string_view id, std::string_view text, int created = 0) {
  return fmt::format(
      R"({{"update":"FeedItem","session_id":"{}","message":{{"id":"{}","type":"assistant","text":"{}","attachment_names":[],"attachments":[],"created":{},"completed":false}}}})",
      kSession, id, text, created);
}

std::string text_parts(std::string_view id, std::vector<std::string_view> texts) {
  std::string parts;
  for (auto t : texts) parts += fmt::format(R"({}{{"kind":"text","text":"{}"}})", parts.empty() ? "" : ",", t);
  return fmt::format(R"({{"update":"ProjectionItem","session_id":"{}","message_id":"{}","parts":[{}]}})", kSession,
                     id, parts);
}

TEST(EngineProjection, TextPartsSlowAndFastPaths) {
  Opened h;
  struct Step {
    std::string event;
    std::vector<std::string> lines;
  };
  const std::vector<Step> steps = {
      {text_event("session.text.delta", "msg_n", 0, "delta", "Hi"),
       {feed_item("msg_n", "Hi"), text_parts("msg_n", {"Hi"})}},
      // A new part two ordinals on: padded with an empty part in between.
      {text_event("session.text.delta", "msg_n", 2, "delta", "C"),
       {feed_item("msg_n", "HiC"), text_parts("msg_n", {"Hi", "", "C"})}},
      // The streaming last part: a delta only.
      {text_event("session.text.delta", "msg_n", 2, "delta", "D"),
       {R"({"update":"TextDelta","target":"Text","text_offset":3,"session_id":"ses_demo0001","message_id":"msg_n","delta":"D","part_index":2,"offset":1})"}},
      // An earlier part while a later one is open: rebuilt, never appended
      // at the end of the text.
      {text_event("session.text.delta", "msg_n", 0, "delta", "!"),
       {feed_item("msg_n", "Hi!CD"), text_parts("msg_n", {"Hi!", "", "CD"})}},
      {text_event("session.text.delta", "msg_n", 2, "delta", ""), {}},
      {text_event("session.text.ended", "msg_n", 2, "text", "CDE"),
       {feed_item("msg_n", "Hi!CDE"), text_parts("msg_n", {"Hi!", "", "CDE"})}},
      // Ended: later deltas are ignored.
      {text_event("session.text.delta", "msg_n", 2, "delta", "x"), {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.event);
    EXPECT_EQ(h.apply(step.event), step.lines);
  }
}

TEST(EngineProjection, ExecutionEventsAndSessionFilter) {
  Opened h;
  struct Row {
    std::string event;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {R"({"type":"session.execution.succeeded","data":{"sessionID":"ses_demo0001"}})",
       {R"({"update":"Notice","text":"session.execution.succeeded","session_id":"ses_demo0001"})",
        R"({"update":"SessionRunning","session_id":"ses_demo0001","running":false})",
        R"({"update":"Notice","text":"session.execution.succeeded","session_id":"ses_demo0001"})"}},
      {R"({"type":"session.execution.succeeded","data":{"sessionID":"ses_other"}})",
       {R"({"update":"Notice","text":"session.execution.succeeded","session_id":"ses_other"})",
        R"({"update":"SessionRunning","session_id":"ses_other","running":false})"}},
      {R"({"type":"session.execution.started","data":{"sessionID":"ses_other"}})",
       {R"({"update":"SessionRunning","session_id":"ses_other","running":true})"}},
      {R"({"type":"session.something.new","data":{"sessionID":"ses_demo0001"}})",
       {R"({"update":"Notice","text":"session.something.new","session_id":"ses_demo0001"})"}},
      {R"({"type":"session.something.new","data":{"sessionID":"ses_other"}})", {}},
      {R"({"type":"session.renamed","data":{"sessionID":"ses_other","title":"x"}})", {}},
      {R"({"type":"session.text.delta","data":{"sessionID":"ses_other","assistantMessageID":"msg_o","ordinal":0,"delta":"x"}})",
       {}},
      {R"({"type":"session.renamed","data":{"sessionID":"ses_demo0001","title":"New"}})",
       {R"({"update":"SessionTitle","session_id":"ses_demo0001","title":"New"})"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    EXPECT_EQ(h.apply(row.event), row.lines);
  }
}

TEST(EngineProjection, UsageOnlyGrows) {
  Opened h;
  auto usage = [](double cost, std::string_view input) {
    return fmt::format(
        R"({{"type":"session.usage.updated","data":{{"sessionID":"ses_demo0001","cost":{},"tokens":{{"input":{},"output":1,"reasoning":0,"cache":{{"read":0,"write":0}}}}}}}})",
        cost, input);
  };
  // The demo session has no stored cost: the first reading counts from zero.
  EXPECT_EQ(h.apply(usage(0.5, "10")).size(), 1u);
  struct Row {
    const char* name;
    std::string event;
    bool published;
  };
  const std::vector<Row> rows = {
      {"equal", usage(0.5, "10"), false},
      {"fewer tokens", usage(0.5, "9"), false},
      {"smaller cost", usage(0.4, "11"), false},
      {"larger", usage(0.6, "11"), true},
      // Saturated counts: the five-count sum must not wrap around.
      {"saturated", usage(0.6, "18446744073709551615"), true},
      {"after saturation, smaller", usage(0.6, "12"), false},
      {"cost that does not read", usage(-1, "20"), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto lines = h.apply(row.event);
    EXPECT_EQ(lines.size(), row.published ? 1u : 0u);
    if (row.published) EXPECT_TRUE(lines[0].starts_with(R"({"update":"SessionSettings")"));
  }
}

// Tool events mark their message for one refetch, made before the next
// event of another kind is applied.
TEST(EngineProjection, ToolBurstRefetchesOnce) {
  Opened h;
  h.engine.model().put_message(
      kSession, *k7_json::parse_json(R"({"id":"msg_t","type":"assistant","time":{"created":5},"content":[
        {"type":"tool","id":"call_1","name":"read","state":{"status":"running","input":{"path":"a"}}},
        {"type":"tool","id":"call_2","name":"edit","state":{"status":"streaming","input":""}},
        {"type":"text","text":"done"}]})"));
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(h.apply(R"({"type":"session.tool.called","data":{"sessionID":"ses_demo0001","assistantMessageID":"msg_t"}})")
                    .empty());
  EXPECT_EQ(h.message_gets("msg_t"), 0u);
  auto lines = h.apply(text_event("session.text.delta", "msg_t", 1, "delta", "!"));
  EXPECT_EQ(h.message_gets("msg_t"), 1u);
  // The refetched message and its parts first, then the delta applied on top.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], feed_item("msg_t", "done", 5));
  EXPECT_TRUE(lines[1].starts_with(R"({"update":"ProjectionItem")"));
  EXPECT_EQ(lines[2], feed_item("msg_t", "done!", 5));
  // The refetched text is final: a delta for it is ignored.
  EXPECT_TRUE(h.apply(text_event("session.text.delta", "msg_t", 0, "delta", "?")).empty());
  // An input delta for the running call is ignored; for the streaming one
  // (its input not yet complete) it extends the input text.
  EXPECT_TRUE(h.apply(R"({"type":"session.tool.input.delta","data":{"sessionID":"ses_demo0001","assistantMessageID":"msg_t","id":"call_1","delta":"x"}})")
                  .empty());
  EXPECT_EQ(h.apply(R"({"type":"session.tool.input.delta","data":{"sessionID":"ses_demo0001","assistantMessageID":"msg_t","id":"call_2","delta":"th"}})"),
            std::vector<std::string>{
                R"({"update":"TextDelta","target":"ToolInput","session_id":"ses_demo0001","message_id":"msg_t","delta":"th","part_index":1,"offset":0})"});
}

TEST(EngineProjection, FailedEventMarksTheFeedLost) {
  Opened h;
  auto lines = h.apply(R"({"type":"session.text.delta","data":{"sessionID":"ses_demo0001","assistantMessageID":"msg_n","ordinal":-1,"delta":"x"}})");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"update":"FeedLive","live":false})",
                       R"({"update":"Notice","text":"Feed projection failed; resnapshot scheduled","session_id":"ses_demo0001"})",
                       R"({"update":"Notice","text":"Engine text event missing ordinal","session_id":"ses_demo0001"})"}));
  EXPECT_FALSE(h.w->feed_live);
  EXPECT_TRUE(h.w->reconnect_deadline.has_value());
  // Events of the lost subscription are no longer applied.
  EXPECT_TRUE(h.apply(R"({"type":"session.renamed","data":{"sessionID":"ses_demo0001","title":"x"}})").empty());
}

}  // namespace
}  // namespace k7_engine
