// The timeline view's session cache and scroll memory, find in the timeline,
// and the turn-ending answers.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "desktop/k7_timeline/tests/view_fixture.hpp"

namespace k7_timeline {
namespace {

using namespace testing_support;
using k7_engine::TextPart;

MessageList five(const std::string& prefix) {
  MessageList list;
  for (int i = 0; i < 5; ++i) list.push_back(assistant(prefix + std::to_string(i), "text " + prefix));
  return list;
}

std::vector<std::string> cached_ids(const TimelineView& view) {
  std::vector<std::string> out;
  for (const auto& e : view.cache) out.push_back(e.session_id);
  return out;
}

TEST(timeline_view, FiveSessionsLeaveThreeCachedAndTheFirstInScrollMemory) {
  TimelineView view;
  std::vector<std::unique_ptr<Session>> sessions;
  for (const char* id : {"A", "B", "C", "D", "E"}) sessions.push_back(std::make_unique<Session>(id, five(id)));

  const std::uint64_t built = timelines_built(), restored = views_restored();
  sessions[0]->sync(view);
  view.timeline.scroll_to_end(300.0f, false);  // row 2 of A, 60 pt into it
  for (std::size_t i = 1; i < 5; ++i) sessions[i]->sync(view);
  EXPECT_EQ(view.shown_session, "E");
  EXPECT_EQ(cached_ids(view), (std::vector<std::string>{"B", "C", "D"}));
  ASSERT_TRUE(view.remembered("A"));
  EXPECT_EQ(*view.remembered("A"), (SessionScroll{ScrollAnchor{"A2", 60.0f}, 300.0f, false}));
  EXPECT_EQ(timelines_built() - built, 5u);
  EXPECT_EQ(views_restored() - restored, 0u);

  // A left the cache: built again, at its remembered scroll.
  sessions[0]->sync(view);
  EXPECT_EQ(timelines_built() - built, 6u);
  EXPECT_EQ(view.timeline.scroll_offset, 300.0f);
  EXPECT_FALSE(view.timeline.follow_bottom);
  EXPECT_EQ(view.timeline.restore_anchor, (document::ScrollAnchor{"A2", 60.0f}));
  EXPECT_EQ(cached_ids(view), (std::vector<std::string>{"C", "D", "E"}));

  // D is cached: reinstalled, nothing built, E goes to the back.
  sessions[3]->sync(view);
  EXPECT_EQ(timelines_built() - built, 6u);
  EXPECT_EQ(views_restored() - restored, 1u);
  EXPECT_EQ(cached_ids(view), (std::vector<std::string>{"C", "E", "A"}));
  EXPECT_EQ(view.message_types.at("D0"), "assistant");
  EXPECT_FALSE(view.message_types.contains("A0"));
}

TEST(timeline_view, CachedSessionKeepsItsTimelineAndFindState) {
  TimelineView view;
  Session a("A", five("a")), b("B", five("b"));
  a.sync(view);
  view.find.query = "text a";
  view.update_find_matches();
  view.timeline.set_row_height(1, 33.0f);
  b.sync(view);
  EXPECT_TRUE(view.find.query.empty());
  EXPECT_TRUE(view.show_cached("A"));
  EXPECT_EQ(view.find.query, "text a");
  EXPECT_EQ(view.find.matches.size(), 5u);
  EXPECT_EQ(view.timeline.row_heights[1], 33.0f);
  EXPECT_EQ(cached_ids(view), (std::vector<std::string>{"B"}));
  EXPECT_TRUE(view.show_cached("A"));   // shown already
  EXPECT_FALSE(view.show_cached("Z"));  // never seen
}

TEST(timeline_view, ScrollMemoryOperations) {
  const float inf = std::numeric_limits<float>::infinity();
  TimelineView view;
  EXPECT_FALSE(view.follow_bottom("new"));
  EXPECT_FALSE(view.scroll_anchor("new"));
  view.restore_scroll_anchor("new", ScrollAnchor{"m", 4.0f});
  EXPECT_EQ(*view.remembered("new"), (SessionScroll{ScrollAnchor{"m", 4.0f}, 0.0f, true}));
  view.restore_scroll_anchor("new", ScrollAnchor{"m", std::nanf("")});
  EXPECT_EQ(view.remembered("new")->anchor, std::nullopt);

  for (const float offset : {-5.0f, inf, -inf, std::nanf(""), 0.0f}) {
    view.restore_scroll_to_end("s", offset, false);
    EXPECT_EQ(view.remembered("s")->offset, 0.0f) << offset;
  }
  view.restore_scroll_to_end("s", 42.0f, true);
  EXPECT_EQ(view.follow_bottom("s"), (ScrollPosition{42.0f, true}));

  // A shown and a cached session take the restored values into their timeline.
  Session a("A", five("a")), b("B", five("b"));
  a.sync(view);
  b.sync(view);
  view.restore_scroll_to_end("A", 250.0f, false);
  view.restore_scroll_anchor("B", ScrollAnchor{"b3", 7.0f});
  EXPECT_EQ(view.cache.front().timeline.scroll_offset, 250.0f);
  EXPECT_EQ(view.follow_bottom("A"), (ScrollPosition{250.0f, false}));
  EXPECT_EQ(view.timeline.restore_anchor, (document::ScrollAnchor{"b3", 7.0f}));
  EXPECT_EQ(view.scroll_anchor("B"), (ScrollAnchor{"b0", 0.0f})) << "a following view saves its top row";
  view.restore_scroll_to_end("B", 0.0f, false);
  view.restore_scroll_anchor("B", ScrollAnchor{"b3", 7.0f});
  EXPECT_EQ(view.scroll_anchor("B"), (ScrollAnchor{"b3", 7.0f}));
  view.follow_latest("B");
  EXPECT_TRUE(view.timeline.follow_bottom);
  EXPECT_FALSE(view.timeline.restore_anchor);
}

TEST(timeline_view, ForgettingTheShownSessionEmptiesTheViewAndItsQueue) {
  TimelineView view;
  view.reveal_enabled = true;
  Session s("S", {assistant("m1", "")});
  s.store.set_live_parts(s.live, "m1", {TextPart{""}});
  s.sync(view);
  ASSERT_TRUE(s.stream("m1", 0, "queued words"));
  s.sync(view);
  ASSERT_EQ(view.reveal_queue.size(), 1u);
  Session other("O", five("o"));
  other.sync(view);
  s.sync(view);  // back: the queue was flushed into S's timeline on the way out
  EXPECT_EQ(shown_text(view, "m1"), "queued words");

  ASSERT_TRUE(s.stream("m1", 0, " more"));
  s.sync(view);
  ASSERT_FALSE(view.reveal_queue.empty());
  view.forget_session("S");
  EXPECT_FALSE(view.shown_session);
  EXPECT_EQ(view.timeline.size(), 0u);
  EXPECT_TRUE(view.reveal_queue.empty());
  EXPECT_EQ(view.queued_chars(), 0u);
  EXPECT_TRUE(view.message_types.empty());
  EXPECT_FALSE(view.remembered("S"));
  view.forget_session("O");
  EXPECT_TRUE(view.cache.empty());
}

// --- find ---------------------------------------------------------------------

struct FindFixture {
  TimelineView view;
  Session s{"S",
            {user("u0", "Hello World"), assistant("a1", "the WORLD is big"), assistant("a2", "runs a tool"),
             user("u3", "İstanbul"), assistant("a4", "Straße")}};
  FindFixture() {
    s.store.set_live_parts(
        s.live, "a2",
        {TextPart{"runs a tool"},
         tool_part("bash", k7_engine::ToolCallStatus::running,
                   k7_json::JsonValue::object({{"command", k7_json::JsonValue::of_string("grep Needle")}}))});
    s.sync(view);
  }
  std::vector<std::size_t> find(std::string query) {
    view.find.query = std::move(query);
    view.update_find_matches();
    return view.find.matches;
  }
};

TEST(timeline_view, FindMatchesByLowercasedSubstring) {
  FindFixture f;
  using Rows = std::vector<std::size_t>;
  struct Row {
    const char* query;
    Rows matches;
  };
  const std::vector<Row> rows = {
      {"   ", {}},
      {"  wORld ", {0, 1}},
      {"needle", {2}},                  // only in the tool input's JSON
      {"\"command\":\"grep", {2}},      // compact JSON
      {"bash", {2}},                    // the tool name
      {"İ", {3}},                       // full lowercasing: i with a dot above
      {"i̇stanbul", {3}},
      {"ẞ", {4}},                       // capital sharp s lowercases to ß
      {"strasse", {}},                  // lowercasing is not case folding
      {"nowhere", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(f.find(row.query), row.matches) << row.query;
  f.find("world");
  EXPECT_FALSE(f.view.find.search_cache.empty());
  f.find(" \t ");
  EXPECT_TRUE(f.view.find.search_cache.empty());
}

// A message streamed while a query is set: after every delta its cached
// search text is what a fresh build gives, and the matches are those of a
// fresh search, also for a match split across deltas, a final sigma that a
// later letter turns back into a plain one, and a tool part's message
// (whose search text ends with the tool, so its text is rebuilt).
TEST(timeline_view, FindFollowsAStreamedMessage) {
  TimelineView view;
  Session s("S", {user("u0", "question"), assistant("a1", "")});
  s.store.set_live_parts(s.live, "a1", {TextPart{""}});
  s.sync(view);
  view.find.query = "ΟΔΟΣ ΝΕΑ nee";
  view.update_find_matches();
  const char* const deltas[] = {"word ", "ΟΔΟ", "Σ", " ", "ΝΕ", "Α ne", "e", " tail", "\nΟΔΟΣ", "Α", " end"};
  for (const char* delta : deltas) {
    ASSERT_TRUE(s.stream("a1", 0, delta));
    s.sync(view);
    const auto row = view.timeline.message_index("a1");
    ASSERT_TRUE(row);
    const auto cached = view.find.search_cache.find(std::string_view("a1"));
    ASSERT_NE(cached, view.find.search_cache.end()) << delta;
    EXPECT_EQ(cached->second.text, search_text(view.timeline.messages[*row])) << "after " << delta;
    const std::vector<std::size_t> matches = view.find.matches;
    TimelineView fresh_search;
    fresh_search.timeline = view.timeline;
    fresh_search.find.query = view.find.query;
    fresh_search.update_find_matches();
    EXPECT_EQ(matches, fresh_search.find.matches) << "after " << delta;
  }
  EXPECT_EQ(view.find.matches, (std::vector<std::size_t>{1}));  // "ΟΔΟΣ ΝΕΑ nee" arrived in five pieces
}

TEST(timeline_view, CurrentMatchFollowsItsMessageOrIsCleared) {
  FindFixture f;
  f.find("world");
  f.view.find.current = 1;
  f.view.find.current_id = "a1";
  // An older page in front: a1 moves from row 1 to row 2.
  MessageList older = f.s.messages;
  older.insert(older.begin(), user("u_old", "old world"));
  f.s.store.replace_all(f.s.messages, f.s.live, std::move(older));
  f.s.sync(f.view);
  EXPECT_EQ(f.view.find.matches, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(f.view.find.current, 2u);
  EXPECT_EQ(f.view.find.current_id, "a1");

  // a1 no longer matches: the current match is cleared.
  f.s.store.upsert_message(f.s.messages, assistant("a1", "something else"));
  f.s.sync(f.view);
  EXPECT_EQ(f.view.find.matches, (std::vector<std::size_t>{0, 1}));
  EXPECT_FALSE(f.view.find.current);
  EXPECT_FALSE(f.view.find.current_id);

  // An empty query clears the current match as well.
  f.find("world");
  f.view.find.current = 0;
  f.view.find.current_id = "u_old";
  f.find("");
  EXPECT_FALSE(f.view.find.current);
  EXPECT_FALSE(f.view.find.current_id);
}

// --- turn ends ------------------------------------------------------------------

TEST(timeline_view, FinalAnswersEndATurn) {
  using document::TimelineMessage;
  using policy::TimelinePart;
  const auto answer = [](std::string id, std::string text) {
    return TimelineMessage::Parts{std::move(id), {TimelinePart::Text{std::move(text)}}};
  };
  const std::vector<TimelineMessage> messages = {
      TimelineMessage::Plain{"u1", "question"},
      answer("a1", "answer"),                                                   // followed by a user message
      TimelineMessage::Plain{"u2", "next"},
      answer("a2", "step"),                                                     // followed by an assistant
      TimelineMessage::Parts{"a3", {TimelinePart::Text{"ok"}, TimelinePart::Tool{"c", "bash", {}}}},
      answer("a4", "  \n "),                                                    // blank
      TimelineMessage::Plain{"u3", "x"},
      answer("a5", "last"),
  };
  IdMap<std::string> types;
  for (const char* id : {"u1", "u2", "u3"}) types[id] = "user";
  for (const char* id : {"a1", "a2", "a3", "a4", "a5"}) types[id] = "assistant";
  EXPECT_EQ(final_answer_ids(messages, types, false), (std::set<std::string>{"a1", "a5"}));
  EXPECT_EQ(final_answer_ids(messages, types, true), (std::set<std::string>{"a1"}));
  types["a5"] = "system";
  EXPECT_EQ(final_answer_ids(messages, types, false), (std::set<std::string>{"a1"}));
}

}  // namespace
}  // namespace k7_timeline
