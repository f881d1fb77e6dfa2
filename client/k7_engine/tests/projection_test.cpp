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
using testing::names_of;

// The helpers below insert this id, but many expected lines spell it out as a literal, so changing
// it means changing both.
constexpr const char* kSession = "ses_demo0001";

// A harness whose session is already open. The constructor throws away the updates that opening
// sends, so the first `apply` of a test returns only what its own event caused. It uses EXPECT
// because the fatal ASSERT macros cannot be used in a constructor; a failed open is therefore
// recorded and the test carries on.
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
    // The generation is read at the moment of the call, so the event always counts as coming from
    // the present subscription, even after a test has made the feed reconnect or fail.
    apply_feed_message(*w, FeedMessage{FeedMessage::Event{*value}, w->feed_generation});
    std::vector<std::string> lines;
    // "pw" is the secret the printer hides: the failed compaction further down expects it as
    // [redacted]. Test texts should not contain these two letters by accident.
    for (const auto& u : take_updates()) lines.push_back(k7_engine_cli::update_json_line(u, "pw"));
    return lines;
  }
  std::size_t message_gets(std::string_view id) const {
    std::size_t n = 0;
    // Each comparison adds 0 or 1. The target must match in full, so only requests for this single
    // message are counted, not a request for the session's message list.
    for (const auto& e : engine.log()) n += e.target == std::string("/api/session/") + kSession + "/message/" + std::string(id);
    return n;
  }
};

// `member` names the key that carries the text: "delta" for a delta event, "text" for an ended
// one. Values are pasted in without JSON escaping, so they must not contain quotes or backslashes.
// Doubled braces are how fmt writes a literal brace.
std::string text_event(std::string_view type, std::string_view message, int ordinal, std::string_view member,
                       std::string_view value) {
  return fmt::format(R"({{"type":"{}","data":{{"sessionID":"{}","assistantMessageID":"{}","ordinal":{},"{}":"{}"}}}})",
                     type, kSession, message, ordinal, member, value);
}

// The default `created` of 0 fits a message that exists only because an event named it. A message
// fetched from the engine brings its own time, which the caller has to pass.
std::string feed_item(std::string_view id, std::string_view text, int created = 0) {
  return fmt::format(
      R"({{"update":"FeedItem","session_id":"{}","message":{{"id":"{}","type":"assistant","text":"{}","attachment_names":[],"attachments":[],"created":{},"completed":false}}}})",
      kSession, id, text, created);
}

// The position in `texts` is the part index, so padding parts must be listed as empty strings.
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
  // The steps build on one another and cannot be reordered. When "D" arrives the parts are "Hi",
  // "" and "C": `text_offset` is 3, the length of "HiC" across the whole message, and `offset` is
  // 1, the length of "C" within part 2. The ended event carries the full text of its part, so
  // "CDE" replaces "CD" and is not added to it.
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
    // The trace names the failing event. Later steps still run after a mismatch, but as they share
    // the session, the first failure reported is the one to look at.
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
  // Pairs of rows send the same type for the open session and for another one. Whether a session
  // is running is reported for both, while titles, text and unknown events of the other session
  // give nothing. A success in the open session prints its notice twice, once on each side of the
  // running change.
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
  // `input` is passed as text so that the largest unsigned 64-bit number can be written digit for
  // digit. The output count is fixed at 1, which makes every sum one more than `input`.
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
  // Each row is measured against the last reading that was published. The first one stands at cost
  // 0.5 and 11 tokens, so "fewer tokens" has 10, and "smaller cost" is refused although its tokens
  // rise to 12: neither figure may fall. In the saturated row a plain 64-bit sum of the maximum
  // and 1 would wrap to 0 and look smaller. The unreadable cost gives no lines at all, so it does
  // not mark the feed lost either.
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
    // The size check above does not stop the test, so `lines[0]` needs its own guard against an
    // empty result.
    if (row.published && !lines.empty()) {
      EXPECT_TRUE(lines[0].starts_with(R"({"update":"SessionSettings")"));
    }
  }
}

// Tool events mark their message for one refetch, made before the next
// event of another kind is applied.
TEST(EngineProjection, ToolBurstRefetchesOnce) {
  Opened h;
  // Stored after the session was opened, so the projection can learn of this message only by
  // fetching it. The two tool calls are parts 0 and 1 and the text is part 2.
  h.engine.model().put_message(
      kSession, *k7_json::parse_json(R"({"id":"msg_t","type":"assistant","time":{"created":5},"content":[
        {"type":"tool","id":"call_1","name":"read","state":{"status":"running","input":{"path":"a"}}},
        {"type":"tool","id":"call_2","name":"edit","state":{"status":"streaming","input":""}},
        {"type":"text","text":"done"}]})"));
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(h.apply(R"({"type":"session.tool.called","data":{"sessionID":"ses_demo0001","assistantMessageID":"msg_t"}})")
                    .empty());
  // Ten events have so far only set the mark; nothing has been requested yet.
  EXPECT_EQ(h.message_gets("msg_t"), 0u);
  // Ordinals count text parts alone, not positions in the content. Ordinal 0 is the fetched
  // "done", so ordinal 1 opens a second text part and the message text becomes "done!".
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
  // Here `part_index` does count all parts, so call_2 is 1. The offset is 0 because the stored
  // input is still empty.
  EXPECT_EQ(h.apply(R"({"type":"session.tool.input.delta","data":{"sessionID":"ses_demo0001","assistantMessageID":"msg_t","id":"call_2","delta":"th"}})"),
            std::vector<std::string>{
                R"({"update":"TextDelta","target":"ToolInput","session_id":"ses_demo0001","message_id":"msg_t","delta":"th","part_index":1,"offset":0})"});
}

TEST(EngineProjection, FailedEventMarksTheFeedLost) {
  Opened h;
  // An ordinal of -1 is treated like a missing one, which makes applying the event fail.
  auto lines = h.apply(R"({"type":"session.text.delta","data":{"sessionID":"ses_demo0001","assistantMessageID":"msg_n","ordinal":-1,"delta":"x"}})");
  // The order is part of the check: the feed goes down first, then comes the general notice, and
  // the cause is last.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"update":"FeedLive","live":false})",
                       R"({"update":"Notice","text":"Feed projection failed; resnapshot scheduled","session_id":"ses_demo0001"})",
                       R"({"update":"Notice","text":"Engine text event missing ordinal","session_id":"ses_demo0001"})"}));
  EXPECT_FALSE(h.w->feed_live);
  // A lost feed is not given up: a deadline for the next connection attempt has to be set.
  EXPECT_TRUE(h.w->reconnect_deadline.has_value());
  // Events of the lost subscription are no longer applied.
  EXPECT_TRUE(h.apply(R"({"type":"session.renamed","data":{"sessionID":"ses_demo0001","title":"x"}})").empty());
}

// `data_members` is written without a leading comma, and when it is empty the data holds only the
// session id. Most events share the default `id`; it matters only where a message id is derived
// from it.
std::string event(std::string_view type, std::string_view data_members, std::string_view id = "evt_e1") {
  return fmt::format(R"({{"id":"{}","type":"{}","data":{{"sessionID":"{}"{}{}}}}})", id, type, kSession,
                     data_members.empty() ? "" : ",", data_members);
}

// With `member` left empty the event carries no text at all, which is the form of a started event.
std::string reasoning(std::string_view type, int ordinal, std::string_view member = "", std::string_view value = "") {
  return event(type, fmt::format(R"("assistantMessageID":"msg_r","ordinal":{}{})", ordinal,
                                 member.empty() ? std::string() : fmt::format(R"(,"{}":"{}")", member, value)));
}

// The position in `parts` is the part index, and the flag is the expected "finished" value.
std::string reasoning_parts(std::vector<std::pair<std::string_view, bool>> parts) {
  std::string out;
  for (auto [text, done] : parts)
    out += fmt::format(R"({}{{"kind":"reasoning","text":"{}","finished":{}}})", out.empty() ? "" : ",", text, done);
  return fmt::format(R"({{"update":"ProjectionItem","session_id":"{}","message_id":"msg_r","parts":[{}]}})", kSession,
                     out);
}

TEST(EngineProjection, ReasoningParts) {
  Opened h;
  struct Step {
    std::string event;
    std::vector<std::string> lines;
  };
  // Unlike text, reasoning never sends a FeedItem, and its deltas carry no `text_offset`. A delta
  // that has to create parts sends the whole list instead of a TextDelta, and the padding in
  // between stays unfinished. The later "y" has offset 1 because part 2 already holds "x". The
  // step with ordinal -1 must stay last, since it loses the feed and later events would not be
  // applied.
  const std::vector<Step> steps = {
      {reasoning("session.reasoning.started", 0), {reasoning_parts({{"", false}})}},
      {reasoning("session.reasoning.delta", 0, "delta", "ab"),
       {R"({"update":"TextDelta","target":"Reasoning","session_id":"ses_demo0001","message_id":"msg_r","delta":"ab","part_index":0,"offset":0})"}},
      {reasoning("session.reasoning.delta", 0, "delta", ""), {}},
      // A part two ordinals on: padded, then the delta on the new part.
      {reasoning("session.reasoning.delta", 2, "delta", "x"),
       {reasoning_parts({{"ab", false}, {"", false}, {"x", false}})}},
      {reasoning("session.reasoning.ended", 0, "text", "abc"),
       {reasoning_parts({{"abc", true}, {"", false}, {"x", false}})}},
      // Ended: deltas and starts are ignored, a second end replaces the text.
      {reasoning("session.reasoning.delta", 0, "delta", "z"), {}},
      {reasoning("session.reasoning.started", 0), {}},
      {reasoning("session.reasoning.ended", 0, "text", "abd"),
       {reasoning_parts({{"abd", true}, {"", false}, {"x", false}})}},
      {reasoning("session.reasoning.delta", 2, "delta", "y"),
       {R"({"update":"TextDelta","target":"Reasoning","session_id":"ses_demo0001","message_id":"msg_r","delta":"y","part_index":2,"offset":1})"}},
      {reasoning("session.reasoning.delta", -1, "delta", "y"),
       {R"({"update":"FeedLive","live":false})",
        R"({"update":"Notice","text":"Feed projection failed; resnapshot scheduled","session_id":"ses_demo0001"})",
        R"({"update":"Notice","text":"Engine reasoning event missing ordinal","session_id":"ses_demo0001"})"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.event);
    EXPECT_EQ(h.apply(step.event), step.lines);
  }
}

TEST(EngineProjection, InboxEvents) {
  Opened h;
  // Only msg_q1 gets an admission entry. That is why its events report a PromptAdmission and those
  // of msg_q2 do not.
  h.w->admissions[{kSession, "msg_q1"}] = AdmissionState::unknown;
  // The engine already holds the prompt as a message, so the delivered event at the end has
  // something to fetch.
  h.engine.model().put_message(kSession, *k7_json::parse_json(
                                             R"({"id":"msg_q1","type":"user","text":"next","time":{"created":9}})"));
  // The item's text is "t" followed by its id, so msg_q1 reads "tmsg_q1" in the inbox. The stored
  // message says "next", which lets the delivered step show that the history text comes from the
  // engine and not from the inbox item.
  auto item = [](std::string_view id, std::string_view delivery) {
    return fmt::format(R"({{"id":"{}","sessionID":"ses_demo0001","type":"user","payload":{{"text":"t{}"}},"delivery":"{}"}})",
                       id, id, delivery);
  };
  // An Inbox update carries the full list that remains, not the change, so expected items are
  // listed in the order they were queued.
  auto inbox = [](std::vector<std::pair<std::string_view, std::string_view>> items) {
    std::string out;
    for (auto [id, delivery] : items)
      out += fmt::format(R"({}{{"id":"{}","text":"t{}","attachment_names":[],"delivery":"{}"}})", out.empty() ? "" : ",",
                         id, id, delivery);
    return fmt::format(R"({{"update":"Inbox","session_id":"ses_demo0001","items":[{}]}})", out);
  };
  const std::string admitted =
      R"({"update":"PromptAdmission","session_id":"ses_demo0001","prompt_id":"msg_q1","state":"admitted"})";
  struct Step {
    std::string event;
    std::vector<std::string> lines;
  };
  // A delivery change or a cancel for an id that is not in the list sends nothing. On delivery the
  // history message is published before the inbox is emptied, so the prompt is not missing from
  // both in between.
  const std::vector<Step> steps = {
      {event("session.inbox.enqueued", R"("inboxID":"msg_q1","item":)" + item("msg_q1", "queue")),
       {admitted, R"({"update":"PromptAdmitted","session_id":"ses_demo0001"})", inbox({{"msg_q1", "queue"}})}},
      // Reported again, but PromptAdmitted once only; the same item is not
      // added twice.
      {event("session.inbox.enqueued", R"("inboxID":"msg_q1","item":)" + item("msg_q1", "queue")), {admitted}},
      {event("session.inbox.enqueued", R"("inboxID":"msg_q2","item":)" + item("msg_q2", "queue")),
       {inbox({{"msg_q1", "queue"}, {"msg_q2", "queue"}})}},
      {event("session.inbox.delivery.changed", R"("inboxID":"msg_q2","delivery":"steer")"),
       {inbox({{"msg_q1", "queue"}, {"msg_q2", "steer"}})}},
      {event("session.inbox.delivery.changed", R"("inboxID":"msg_none","delivery":"steer")"), {}},
      {event("session.inbox.cancelled", R"("inboxID":"msg_q2")"), {inbox({{"msg_q1", "queue"}})}},
      {event("session.inbox.cancelled", R"("inboxID":"msg_q2")"), {}},
      // Delivered: the prompt is now a history message.
      {event("session.inbox.delivered", R"("inboxID":"msg_q1")"),
       {R"({"update":"FeedItem","session_id":"ses_demo0001","message":{"id":"msg_q1","type":"user","text":"next","attachment_names":[],"attachments":[],"created":9,"completed":false}})",
        inbox({}), admitted}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.event);
    EXPECT_EQ(h.apply(step.event), step.lines);
  }
}

TEST(EngineProjection, RevertAndCompactionEvents) {
  Opened h;
  // Stored after opening, so its first publication needs both the item and the parts; later
  // refetches find the item unchanged.
  h.engine.model().put_message(kSession, *k7_json::parse_json(
      R"({"id":"msg_c1","type":"assistant","time":{"created":3,"completed":4},"content":[{"type":"text","text":"Summary"}]})"));
  const std::string summary_item =
      R"({"update":"FeedItem","session_id":"ses_demo0001","message":{"id":"msg_c1","type":"assistant","text":"Summary","attachment_names":[],"attachments":[],"created":3,"completed":false}})";
  const std::string summary_parts =
      R"({"update":"ProjectionItem","session_id":"ses_demo0001","message_id":"msg_c1","parts":[{"kind":"text","text":"Summary"}]})";
  auto notice = [](std::string_view type) {
    return fmt::format(R"({{"update":"Notice","text":"{}","session_id":"ses_demo0001"}})", type);
  };
  struct Step {
    std::string event;
    std::vector<std::string> lines;
  };
  // An ended event names no message, so the one from the started event has to be remembered, and
  // it is forgotten once used: the second ended event brings only its notice. With no "inputID",
  // the event id evt_c1 leads to msg_c1, the same message. A failure refetches it as well, before
  // the error is reported, and the "pw" in the error text is printed as [redacted].
  const std::vector<Step> steps = {
      {event("session.revert.staged", R"("revert":{"messageID":"msg_demo0001b"})"),
       {R"({"update":"SessionSettings","session_id":"ses_demo0001","settings":{"project_id":"prj_demo","revert_message_id":"msg_demo0001b"}})",
        notice("session.revert.staged")}},
      {event("session.revert.cleared", ""),
       {R"({"update":"SessionSettings","session_id":"ses_demo0001","settings":{"project_id":"prj_demo"}})",
        notice("session.revert.cleared")}},
      // Started: "inputID" names the message; ended refetches it again.
      {event("session.compaction.started", R"("inputID":"msg_c1")"),
       {summary_item, summary_parts, notice("session.compaction.started")}},
      // The message is already published as it is: only its parts again.
      {event("session.compaction.ended", ""), {summary_parts, notice("session.compaction.ended")}},
      // Nothing left to refetch.
      {event("session.compaction.ended", ""), {notice("session.compaction.ended")}},
      // Without "inputID" the id derives from the event id.
      {event("session.compaction.started", "", "evt_c1"), {summary_parts, notice("session.compaction.started")}},
      {event("session.compaction.failed", R"("error":{"name":"Oops","message":"no room for pw"})"),
       {summary_parts,
        R"({"update":"RequestFailed","message":"Error: no room for [redacted]","target":"ses_demo0001","kind":"EngineError"})",
        notice("session.compaction.failed")}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.event);
    EXPECT_EQ(h.apply(step.event), step.lines);
  }
  // A committed revert rebuilds the session: a resnapshot, ending live.
  auto lines = h.apply(event("session.revert.committed", ""));
  // Fatal on purpose, since `front()` on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with(R"({"update":"SessionTitle")"));
  // Looks for the line anywhere in the result, so other updates may come before or after it.
  EXPECT_NE(std::find(lines.begin(), lines.end(), R"({"update":"FeedLive","live":true})"), lines.end());
}

// Tool events queued before the end of a drain: the drain's end refetches
// their message once.
TEST(EngineProjection, ToolBurstRefetchedAtTheEndOfADrain) {
  Opened h;
  h.engine.model().put_message(kSession, *k7_json::parse_json(
      R"({"id":"msg_t","type":"assistant","time":{"created":5},"content":[{"type":"text","text":"done"}]})"));
  auto tool = *k7_json::parse_json(
      R"({"type":"session.tool.called","data":{"sessionID":"ses_demo0001","assistantMessageID":"msg_t"}})");
  // These go into the worker's input queue instead of through `apply`, so nothing is handled until
  // the drain below. No event of another kind follows them, which leaves the end of the drain as
  // the only thing that can trigger the refetch.
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(h.w->input_sender.send(WorkerInput{FeedMessage{FeedMessage::Event{tool}, h.w->feed_generation}}));
  drain_feed(*h.w);
  // Ten queued events for one message must cost a single request.
  EXPECT_EQ(h.message_gets("msg_t"), 1u);
  EXPECT_EQ(names_of(h.take_updates()), (std::vector<std::string>{"FeedItem", "ProjectionItem"}));
  // The mark must be cleared after the refetch, or the next event would fetch the same message
  // again.
  EXPECT_FALSE(h.w->projection.pending_refresh.has_value());
}

}  // namespace
}  // namespace k7_engine
