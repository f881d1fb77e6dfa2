// The per-frame sync: conversions, the choice between rebuild and merge, the
// two merges, and the rebuild's reuse of shown and cached timelines.
#include <random>

#include <gtest/gtest.h>

#include "desktop/k7_timeline/tests/view_fixture.hpp"
#include "desktop/k7_timeline/timeline_messages.hpp"

namespace k7_timeline {
namespace {

using namespace testing_support;
using document::TimelineMessage;
using k7_engine::ReasoningPart;
using k7_engine::TextPart;
using k7_engine::ToolCallStatus;
using policy::TimelinePart;

// Row gives the message text, the attachment names and the expected shown text. Names go in one
// line after a blank line. A whitespace-only text is dropped when there are names, but kept
// unchanged when there are none. Text is not trimmed otherwise, so "Hi\n" ends up with three
// newlines before "Attached".
TEST(timeline_sync, UserMessagesShowTheirAttachments) {
  struct Row {
    const char* text;
    std::vector<std::string> names;
    const char* shown;
  };
  const std::vector<Row> rows = {
      {"Look at these", {"a.png", "notes.txt"}, "Look at these\n\nAttached: a.png, notes.txt"},
      {"  \n ", {"a.png"}, "Attached: a.png"},
      {"  \n ", {}, "  \n "},
      {"", {}, ""},
      {"Hi\n", {"x"}, "Hi\n\n\nAttached: x"},
  };
  for (const Row& row : rows) {
    const TimelineMessage m = timeline_message_from(user("u", row.text, row.names), nullptr);
    ASSERT_TRUE(m.get<TimelineMessage::Plain>()) << row.shown;
    EXPECT_EQ(m.get<TimelineMessage::Plain>()->text, row.shown);
  }
}

TEST(timeline_sync, PartsConvertWithTheirStates) {
  k7_engine::ToolCall call;
  call.id = "call_9";
  call.name = "read";
  call.state.status = ToolCallStatus::completed;
  call.state.input = k7_json::JsonValue::object({{"path", k7_json::JsonValue::of_string("a.txt")}});
  // Two content blocks take the two conversions: a text block yields its bare text, while the
  // image block comes out as its compact JSON string.
  call.state.content = {k7_json::JsonValue::object({{"type", k7_json::JsonValue::of_string("text")},
                                                    {"text", k7_json::JsonValue::of_string("body")}}),
                        k7_json::JsonValue::object({{"type", k7_json::JsonValue::of_string("image")},
                                                    {"size", k7_json::JsonValue::of_unsigned(3)}})};
  // The tool part's output is taken from the "output" member of this metadata, not from the
  // content blocks.
  call.state.metadata = k7_json::JsonValue::object({{"output", k7_json::JsonValue::of_string("out")}});
  call.state.error = "failed";
  const std::vector<k7_engine::AssistantPart> live = {
      TextPart{"t"}, ReasoningPart{"r", false}, ReasoningPart{"done", true},
      k7_engine::ToolPart{k7_engine::Boxed<k7_engine::ToolCall>(call)}};
  const TimelineMessage m = timeline_message_from(assistant("a", "t"), &live);
  const auto& parts = m.get<TimelineMessage::Parts>()->parts;
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], TimelinePart(TimelinePart::Text{"t"}));
  // Reasoning that is still running gets a time with start 0 and no end; finished reasoning, as in
  // the next part, gets no time at all. The difference is how the timeline tells the two apart.
  EXPECT_EQ(parts[1], TimelinePart(TimelinePart::Reasoning{policy::ReasoningTime{0, std::nullopt}, "r"}));
  EXPECT_EQ(parts[2], TimelinePart(TimelinePart::Reasoning{std::nullopt, "done"}));
  const auto* tool = parts[3].get<TimelinePart::Tool>();
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->call_id, "call_9");
  EXPECT_EQ(tool->name, "read");
  EXPECT_EQ(tool->state.status, "completed");
  EXPECT_EQ(tool->state.content,
            (std::vector<std::optional<std::string>>{"body", R"({"type":"image","size":3})"}));
  EXPECT_EQ(tool->state.output, "out");
  EXPECT_EQ(tool->state.error, "failed");
  // Without live parts: one text part with the message text.
  const TimelineMessage plain = timeline_message_from(assistant("a", "whole"), nullptr);
  EXPECT_EQ(plain, TimelineMessage(TimelineMessage::Parts{"a", {TimelinePart::Text{"whole"}}}));
}

// A session with a user prompt and a streaming answer, shown.
struct Streaming {
  TimelineView view;
  Session s{"S", {user("u1", "question"), assistant("a1", "ab")}};
  // Build count taken right after the first sync. A later timelines_built() equal to it proves
  // that the changes in between were merged or reused a timeline.
  std::uint64_t built = 0;
  // The live part must be stored before the first sync, so that the shown answer starts from live
  // parts and later deltas to part 0 continue "ab". The reveal setting also has to be in place
  // before anything is synced.
  explicit Streaming(bool reveal) {
    view.reveal_enabled = reveal;
    s.store.set_live_parts(s.live, "a1", {TextPart{"ab"}});
    s.sync(view);
    built = timelines_built();
  }
};

TEST(timeline_sync, StreamedTextIsQueuedOrShownAtOnce) {
  for (const bool reveal : {true, false}) {
    SCOPED_TRACE(reveal ? "reveal on" : "reveal off");
    Streaming f(reveal);
    ASSERT_TRUE(f.s.stream("a1", 0, "cd"));
    f.s.sync(f.view);
    EXPECT_EQ(shown_text(f.view, "a1"), reveal ? "ab" : "abcd");
    // With reveal on, new text waits in the queue and the timeline keeps "ab"; with reveal off it
    // goes straight into the timeline and nothing is queued.
    EXPECT_EQ(f.view.queued_chars(), reveal ? 2u : 0u);
    ASSERT_TRUE(f.s.stream("a1", 0, "é"));
    f.s.sync(f.view);
    EXPECT_EQ(shown_text(f.view, "a1"), reveal ? "ab" : "abcdé");
    if (reveal) {
      ASSERT_EQ(f.view.reveal_queue.size(), 1u);  // one chunk per part
      EXPECT_EQ(f.view.reveal_queue.front().text, "cdé");
      // The count is in characters, not bytes: "cdé" is four bytes in UTF-8 but counts as 3.
      EXPECT_EQ(f.view.queued_chars(), 3u);
    }
    EXPECT_EQ(timelines_built(), f.built);
    // Flushing moves the queued text into the timeline, so both modes end with the same text.
    f.view.flush_reveal();
    EXPECT_EQ(shown_text(f.view, "a1"), "abcdé");
  }
}

TEST(timeline_sync, StreamedBasesThatDoNotLineUpMergeWholly) {
  // In bytes, a is at 0, b at 1 and é at 2 and 3, so the text is 4 long. With "ab" shown, the next
  // base must be 2; base 3 would split é.
  const std::vector<k7_engine::AssistantPart> live = {TextPart{"abé"}};
  struct Row {
    const char* name;
    // The first member is the base for the message's own text, the second lists pairs of part
    // index and base. A base is the byte offset from which the text is new.
    PartChanges changes;
    bool streamed;
  };
  const std::vector<Row> rows = {
      {"base at the shown end", {std::nullopt, {{0, 2}}}, true},
      {"base inside a two-byte character", {std::nullopt, {{0, 3}}}, false},
      {"base short of shown plus queued", {std::nullopt, {{0, 1}}}, false},
      {"base beyond the text", {std::nullopt, {{0, 9}}}, false},
      {"no such live part", {std::nullopt, {{4, 0}}}, false},
  };
  for (const Row& row : rows) {
    // A fresh fixture for each row, because an accepted delta is queued and would move the base
    // that the next row has to meet.
    Streaming f(true);
    EXPECT_EQ(f.view.merge_streamed_parts(1, assistant("a1", "abé"), &live, row.changes), row.streamed) << row.name;
    // A refused call must leave the view untouched, since the caller then still has to merge the
    // whole message. An accepted one leaves the shown text alone too, as its é is only queued.
    EXPECT_EQ(shown_text(f.view, "a1"), "ab") << row.name;
    EXPECT_EQ(f.view.queued_chars(), row.streamed ? 1u : 0u) << row.name;
  }
  Streaming f(true);
  // A user message, or a message shown with another type, never streams.
  EXPECT_FALSE(f.view.merge_streamed_parts(0, user("u1", "question"), nullptr, {0, {}}));
  EXPECT_FALSE(f.view.merge_streamed_parts(1, user("a1", "ab"), nullptr, {2, {}}));
  // Without live parts the message's own text streams into part 0; what is
  // queued counts toward the next base.
  EXPECT_TRUE(f.view.merge_streamed_parts(1, assistant("a1", "abxy"), nullptr, {2, {}}));
  // "ab" shown plus "xy" queued makes 4, so base 2 is now out of date and refused; base 4 adds
  // just "z" to the queued chunk.
  EXPECT_FALSE(f.view.merge_streamed_parts(1, assistant("a1", "abxyz"), nullptr, {2, {}}));
  EXPECT_TRUE(f.view.merge_streamed_parts(1, assistant("a1", "abxyz"), nullptr, {4, {}}));
  EXPECT_EQ(f.view.reveal_queue.front().text, "xyz");
}

TEST(timeline_sync, AMergeThatOnlyExtendsQueuedTextChangesNothingShown) {
  Streaming f(true);
  f.view.find.query = "question";
  f.view.find.matches = {};  // a find update would put row 0 back
  // The part is replaced as a whole here instead of streamed by a delta, so the merge itself has
  // to find that "abcd" extends "ab" and queue the rest.
  f.s.store.set_live_parts(f.s.live, "a1", {TextPart{"abcd"}});
  f.s.sync(f.view);
  EXPECT_EQ(shown_text(f.view, "a1"), "ab");
  EXPECT_EQ(f.view.queued_chars(), 2u);
  f.s.store.set_live_parts(f.s.live, "a1", {TextPart{"abcdef"}});
  f.s.sync(f.view);
  ASSERT_EQ(f.view.reveal_queue.size(), 1u);
  EXPECT_EQ(f.view.reveal_queue.front().text, "cdef");
  EXPECT_EQ(f.view.queued_chars(), 4u);
  // The list was emptied by hand while the query still matches row 0, so staying empty shows that
  // no find update ran.
  EXPECT_TRUE(f.view.find.matches.empty());
  EXPECT_EQ(timelines_built(), f.built);

  // The same merge called directly reports no change.
  const std::vector<k7_engine::AssistantPart> live = {TextPart{"abcdefg"}};
  // The result tells whether anything shown changed; text that only lengthens the queue counts as
  // no change.
  EXPECT_FALSE(f.view.merge_message(1, assistant("a1", "abcdefg"), &live, true));
  // A part that no longer extends what is shown replaces the message.
  const std::vector<k7_engine::AssistantPart> other = {TextPart{"xy"}};
  // "xy" does not start with the shown "ab", so the message is replaced at once even with reveal
  // on, and the queued "cdefg" is discarded with it.
  EXPECT_TRUE(f.view.merge_message(1, assistant("a1", "xy"), &other, true));
  EXPECT_EQ(shown_text(f.view, "a1"), "xy");
  EXPECT_TRUE(f.view.reveal_queue.empty());
}

TEST(timeline_sync, EchoedUserMessageIsNotReplaced) {
  Streaming f(false);
  f.view.find.query = "question";
  f.view.find.matches = {};
  f.s.store.upsert_message(f.s.messages, user("u1", "question"));
  f.s.sync(f.view);
  EXPECT_TRUE(f.view.find.matches.empty()) << "no find update for an echo";

  // Attachments arriving later for a prompt shown without them.
  f.s.store.upsert_message(f.s.messages, user("u1", "question", {"shot.png"}));
  f.s.sync(f.view);
  EXPECT_EQ(shown_text(f.view, "u1"), "question\n\nAttached: shot.png");
  // The attachment changes the shown text, so this time the row is replaced and the find update
  // puts row 0 back.
  EXPECT_EQ(f.view.find.matches, (std::vector<std::size_t>{0}));
}

TEST(timeline_sync, OlderPageIsPrependedWithoutABuild) {
  Streaming f(false);
  f.view.timeline.set_row_height(1, 50.0f);
  // Passing false turns following off, so the view holds its place at offset 10 instead of
  // sticking to the bottom.
  f.view.timeline.scroll_to_end(10.0f, false);
  MessageList all = f.s.messages;
  all.insert(all.begin(), {user("u0", "older"), assistant("a0", "older answer")});
  f.s.store.replace_all(f.s.messages, f.s.live, std::move(all));
  f.s.sync(f.view);
  ASSERT_EQ(f.view.timeline.size(), 4u);
  EXPECT_EQ(f.view.timeline.messages[0].id(), "u0");
  EXPECT_EQ(f.view.timeline.row_heights[3], 50.0f) << "the shown rows keep their measurements";
  // Two unmeasured rows of 120 each go in front, so the offset moves from 10 to 10 + 2 * 120 = 250
  // and the same content stays in view.
  EXPECT_EQ(f.view.timeline.scroll_offset, 250.0f);
  EXPECT_EQ(f.view.message_types.at("a0"), "assistant");
  EXPECT_EQ(timelines_built(), f.built);
}

TEST(timeline_sync, EmptyShownTimelineTakesTheWholeListAsNew) {
  TimelineView view;
  Session s("S");
  s.sync(view);  // opened with nothing loaded yet
  view.timeline.scroll_to_end(0.0f, false);
  // Counted after the empty session was opened, so that only the arrival of the messages is
  // measured.
  const std::uint64_t built = timelines_built();
  s.store.replace_all(s.messages, s.live, {user("u1", "a"), assistant("a1", "b"), user("u2", "c")});
  s.sync(view);
  EXPECT_EQ(view.timeline.size(), 3u);
  EXPECT_EQ(view.timeline.scroll_offset, 0.0f) << "no older-page shift for an empty timeline";
  EXPECT_EQ(timelines_built(), built);
}

TEST(timeline_sync, RemovalRebuildsInPlaceKeepingScrollAndFind) {
  TimelineView view;
  Session s("S", {user("u1", "one"), assistant("a1", "two"), user("u2", "three"), assistant("a2", "two more")});
  s.sync(view);
  view.timeline.scroll_to_end(130.0f, false);
  view.timeline.restore_scroll_anchor(document::ScrollAnchor{"a2", 5.0f});
  view.find.query = "two";
  // The current match is held by message id as well as by index. The id is what lets it survive a
  // change of row numbers.
  view.find.current_id = "a2";
  view.update_find_matches();
  ASSERT_EQ(view.find.matches, (std::vector<std::size_t>{1, 3}));
  const std::uint64_t built = timelines_built();

  s.store.remove_message(s.messages, "u1");
  s.sync(view);
  // Unlike an append or an older page, a removal in front cannot be merged, so exactly one new
  // timeline is built.
  EXPECT_EQ(timelines_built(), built + 1);
  EXPECT_EQ(view.timeline.size(), 3u);
  EXPECT_EQ(view.timeline.scroll_offset, 130.0f);
  EXPECT_FALSE(view.timeline.follow_bottom);
  EXPECT_EQ(view.timeline.restore_anchor, (document::ScrollAnchor{"a2", 5.0f}));
  EXPECT_EQ(view.find.query, "two");
  EXPECT_EQ(view.find.matches, (std::vector<std::size_t>{0, 2}));
  // This is an index into matches, not a row: a2 is now at row 2, the second entry of {0, 2},
  // hence 1.
  EXPECT_EQ(view.find.current, 1u);
  EXPECT_FALSE(view.message_types.contains("u1"));
}

TEST(timeline_sync, PassingLivePartsOrNotForcesARebuild) {
  Streaming f(true);
  ASSERT_TRUE(f.s.stream("a1", 0, "cd"));
  f.s.sync(f.view);
  ASSERT_EQ(f.view.queued_chars(), 2u);
  EXPECT_TRUE(f.view.live_parts_used);
  f.s.sync(f.view, false);  // a rebuild flushes the queue
  EXPECT_FALSE(f.view.live_parts_used);
  EXPECT_EQ(f.view.queued_chars(), 0u);
  EXPECT_EQ(shown_text(f.view, "a1"), "abcd");
  // Syncing again without live parts keeps the flag false; it is the switch between the two ways
  // that forces a rebuild.
  f.s.sync(f.view, false);
  EXPECT_FALSE(f.view.live_parts_used);
  ASSERT_TRUE(f.s.stream("a1", 0, "e"));
  f.s.sync(f.view, true);
  EXPECT_TRUE(f.view.live_parts_used);
  EXPECT_EQ(shown_text(f.view, "a1"), "abcde");
  // Both switches rebuilt, yet no timeline was built, because a rebuild can reuse the timeline
  // that is shown.
  EXPECT_EQ(timelines_built(), f.built);
}

TEST(timeline_sync, NewMessagesMergeIncrementallyAndGapsRebuild) {
  Streaming f(false);
  f.s.store.upsert_message(f.s.messages, user("u2", "again"));
  f.s.store.upsert_message(f.s.messages, assistant("a2", "reply"));
  f.s.sync(f.view);
  ASSERT_EQ(f.view.timeline.size(), 4u);
  EXPECT_EQ(shown_text(f.view, "a2"), "reply");
  EXPECT_EQ(f.view.message_types.at("u2"), "user");
  // A change of a tool part replaces the message as a whole.
  f.s.store.set_live_parts(f.s.live, "a2",
                           {TextPart{"reply"}, tool_part("bash", ToolCallStatus::running, k7_json::JsonValue::object({}))});
  f.s.sync(f.view);
  const auto* parts = f.view.timeline.messages[3].get<TimelineMessage::Parts>();
  ASSERT_TRUE(parts);
  // The answer had one text part before; the tool part can't be appended as text, so the message
  // is swapped for one with two parts, still without a build.
  EXPECT_EQ(parts->parts.size(), 2u);
  EXPECT_EQ(timelines_built(), f.built);
}

}  // namespace
}  // namespace k7_timeline

namespace k7_timeline {
namespace {

using namespace testing_support;

// Random sequences of store changes, each followed by a sync: the shown
// timeline ends equal to what the store holds (after the queued text is
// shown), and the find state never points outside it.
TEST(timeline_sync, RandomChangesKeepTheTimelineEqualToTheStore) {
  for (const bool reveal : {true, false}) {
    // Fixed seeds, one for each mode, make a failing sequence repeatable.
    std::mt19937 random(reveal ? 11 : 12);
    TimelineView view;
    view.reveal_enabled = reveal;
    view.find.query = "a";
    Session s("S");
    int next_id = 0;
    // Draws from 0 to n - 1, so n must be at least 1; with 0 the upper bound would wrap around.
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    for (int step = 0; step < 600; ++step) {
      const int op = static_cast<int>(pick(8));
      // An empty store always gets a message first, so the branches below that pick an existing
      // one never call pick(0).
      if (op == 0 || s.messages.empty()) {
        const bool is_user = pick(2) == 0;
        const std::string id = "m" + std::to_string(next_id++);
        s.store.upsert_message(s.messages, is_user ? user(id, "ask a") : assistant(id, ""));
        // A new answer starts with an empty live text part, which gives the delta branch below a
        // part 0 to append to.
        if (!is_user) s.store.set_live_parts(s.live, id, {k7_engine::TextPart{""}});
      } else if (op == 1) {
        s.store.remove_message(s.messages, s.messages[pick(s.messages.size())].id);
      } else if (op == 2 && pick(4) == 0) {
        // Keeps about two thirds of the messages in their order, which leaves gaps anywhere in the
        // list and may empty it.
        MessageList kept;
        for (const auto& m : s.messages)
          if (pick(3) != 0) kept.push_back(m);
        s.store.replace_all(s.messages, s.live, std::move(kept));
      } else if (op == 3) {
        const auto& m = s.messages[pick(s.messages.size())];
        s.store.upsert_message(s.messages, msg(m.id, m.type, m.text + "b"));
      } else {
        // Deltas into a streaming answer, when there is one.
        for (const auto& m : s.messages) {
          const auto live = s.live.find(m.id);
          if (live == s.live.end() || live->second.empty()) continue;
          // Only the first message with a text part at index 0 gets the delta, then the loop
          // stops. The two-byte é checks that bases stay on character boundaries.
          if (!std::holds_alternative<k7_engine::TextPart>(live->second[0])) continue;
          s.stream(m.id, 0, pick(2) ? "a" : "é");
          break;
        }
      }
      // About one sync in ten leaves the live parts out, which mixes forced rebuilds in with the
      // merges.
      s.sync(view, pick(10) != 0);
      ASSERT_LE(view.find.matches.size(), view.timeline.size());
      for (const std::size_t row : view.find.matches) ASSERT_LT(row, view.timeline.size());
      if (view.find.current) {
        ASSERT_LT(*view.find.current, view.find.matches.size());
      }
      // Revealing on every third step only lets queued text pile up over several syncs, so merges
      // also meet a queue that is partly shown.
      if (step % 3 == 0) view.reveal_step(step * 0.02);
    }
    // Queued text is not yet in the timeline, so it must be flushed before the comparison with the
    // store.
    view.flush_reveal();
    ASSERT_EQ(view.timeline.size(), s.messages.size());
    for (std::size_t i = 0; i < s.messages.size(); ++i) {
      const auto live = s.live.find(s.messages[i].id);
      // The expected message has to be converted from the same source as the last sync used: live
      // parts if it passed them and the message has some, otherwise the message's own text.
      const auto* parts = view.live_parts_used && live != s.live.end() ? &live->second : nullptr;
      EXPECT_EQ(view.timeline.messages[i], timeline_message_from(s.messages[i], parts)) << i << " " << s.messages[i].id;
    }
  }
}

}  // namespace
}  // namespace k7_timeline
