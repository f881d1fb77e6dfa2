// The message store's operations and change marks, and the timeline view's
// scroll records.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "desktop/k7_timeline/context_inspector.hpp"
#include "desktop/k7_timeline/message_store.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"

namespace k7_timeline {
namespace {

using k7_engine::AssistantPart;
using k7_engine::EngineMessage;
using k7_engine::ReasoningPart;
using k7_engine::TextPart;
using k7_engine::ToolCall;
using k7_engine::ToolCallStatus;
using k7_engine::ToolPart;

// The text defaults to empty for tests that look at ids and positions alone.
EngineMessage message(std::string id, std::string text = "") {
  EngineMessage m;
  m.id = std::move(id);
  m.type = k7_engine::MessageType::assistant;
  m.text = std::move(text);
  return m;
}

// The caller picks the status and input, as these decide whether a ToolInput delta fits; a string
// input stands for arguments that are still arriving.
AssistantPart tool_part_of(ToolCallStatus status, k7_json::JsonValue input) {
  ToolCall call;
  call.id = "call_1";
  call.name = "bash";
  call.state.status = status;
  call.state.input = std::move(input);
  return ToolPart{k7_engine::Boxed<ToolCall>(std::move(call))};
}

// Keeps the store together with the containers its calls work on. It is copied as a whole where a
// test needs the state from before.
struct Store {
  MessageStore store;
  MessageList messages;
  LiveParts live;
};

TEST(message_store, UpsertReplacesInPlaceOrAppends) {
  Store s;
  s.store.upsert_message(s.messages, message("m1", "a"));
  s.store.upsert_message(s.messages, message("m2", "b"));
  // The known id keeps its place at index 0, so m2 stays at 1 and the list does not grow to three.
  s.store.upsert_message(s.messages, message("m1", "a2"));
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[0].text, "a2");
  EXPECT_EQ(s.store.position_of("m2"), 1u);
  EXPECT_TRUE(s.store.changed_ids().contains("m1"));
  EXPECT_EQ(s.store.revision(), 0u);  // upserts do not count
}

TEST(message_store, RemoveShiftsTheIndexAndAsksForARebuild) {
  Store s;
  for (const char* id : {"m1", "m2", "m3"}) s.store.upsert_message(s.messages, message(id));
  // Clears the marks of the three upserts, so the checks below see what the removals do.
  s.store.take_changes();
  s.store.remove_message(s.messages, "nope");
  EXPECT_FALSE(s.store.needs_rebuild());
  // Removing the first entry is the case in which the later positions must all move: m2 from 1 to
  // 0 and m3 from 2 to 1.
  s.store.remove_message(s.messages, "m1");
  EXPECT_EQ(s.store.position_of("m2"), 0u);
  EXPECT_EQ(s.store.position_of("m3"), 1u);
  EXPECT_FALSE(s.store.position_of("m1"));
  EXPECT_TRUE(s.store.needs_rebuild());
}

TEST(message_store, TextDeltasAppendAndRecordTheirFirstOffsets) {
  Store s;
  s.store.upsert_message(s.messages, message("m1", "Hi"));
  s.store.set_live_parts(s.live, "m1", {TextPart{"Hi"}});
  s.store.take_changes();
  // Already 1 here, because set_live_parts counts; the two deltas then take 2 and 3.
  const std::uint64_t before = s.store.revision();

  // Both offsets are lengths before the append. "Hi" has 2 bytes, and adding the 4 bytes of " the"
  // makes 6, which is what the next delta must state.
  EXPECT_TRUE(s.store.append_part_delta(s.messages, s.live, "m1", 0, DeltaKind::Text, 2, 2, " the"));
  EXPECT_TRUE(s.store.append_part_delta(s.messages, s.live, "m1", 0, DeltaKind::Text, 6, 6, "re"));
  EXPECT_EQ(s.messages[0].text, "Hi there");
  EXPECT_EQ(std::get<TextPart>(s.live.at("m1")[0]).text, "Hi there");
  EXPECT_EQ(s.store.revision(), before + 2);
  EXPECT_EQ(s.store.revision_of("m1"), before + 2);
  const PartChanges& changes = s.store.changed_parts().at("m1");
  // The base stays at the first delta's offset and does not move to 6, so the text from byte 2 on
  // is what changed since the marks were taken.
  EXPECT_EQ(changes.text_base, 2u);
  // Each pair is a part's index and the length it had before its first delta; the second delta to
  // part 0 adds no pair.
  EXPECT_EQ(changes.parts, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}}));
}

TEST(message_store, RefusedDeltasChangeNothing) {
  Store s;
  s.store.upsert_message(s.messages, message("m1", "ab"));
  s.store.set_live_parts(s.live, "m1",
                         {TextPart{"ab"}, ReasoningPart{"r", true},
                          tool_part_of(ToolCallStatus::running, k7_json::JsonValue::of_string("{"))});
  // Taken after the setup, so it already holds the revision that set_live_parts used up.
  const Store before = s;
  struct Row {
    const char* id;
    std::uint64_t index;
    DeltaKind kind;
    std::uint64_t text_offset, part_offset;
  };
  // Each row breaks one condition and keeps the others valid, so that the refusal has a single
  // cause. In the wrong-kind row the part offset 1 does match the length of "r", and in the last
  // row it matches the length of "{".
  const std::vector<Row> rows = {
      {"m9", 0, DeltaKind::Text, 2, 2},        // unknown message
      {"m1", 5, DeltaKind::Text, 2, 2},        // no such part
      {"m1", 1, DeltaKind::Text, 2, 1},        // wrong kind
      {"m1", 0, DeltaKind::Text, 1, 2},        // message text length differs
      {"m1", 0, DeltaKind::Text, 2, 1},        // part one byte short
      {"m1", 1, DeltaKind::Reasoning, 0, 1},   // reasoning finished
      {"m1", 2, DeltaKind::ToolInput, 0, 1},   // tool no longer streaming
  };
  for (const Row& r : rows) {
    EXPECT_FALSE(s.store.append_part_delta(s.messages, s.live, r.id, r.index, r.kind, r.text_offset, r.part_offset, "x"))
        << r.id << " " << r.index;
  }
  EXPECT_EQ(s.messages, before.messages);
  EXPECT_EQ(s.live, before.live);
  EXPECT_EQ(s.store.revision(), before.store.revision());
}

TEST(message_store, ToolInputDeltaMakesTheMessageWhollyChanged) {
  Store s;
  s.store.upsert_message(s.messages, message("m1", "x"));
  s.store.set_live_parts(s.live, "m1", {TextPart{"x"}, tool_part_of(ToolCallStatus::streaming, k7_json::JsonValue::of_string("{\"a"))});
  s.store.take_changes();
  // Leaves a part record behind, without which the check after the tool delta would prove nothing.
  EXPECT_TRUE(s.store.append_part_delta(s.messages, s.live, "m1", 0, DeltaKind::Text, 1, 1, "y"));
  EXPECT_TRUE(s.store.changed_parts().contains("m1"));
  // The offset 3 is the length of {"a in the part. The text offset 0 does not stop the delta,
  // although the message's text is "xy" by now.
  EXPECT_TRUE(s.store.append_part_delta(s.messages, s.live, "m1", 1, DeltaKind::ToolInput, 0, 3, "\":1}"));
  EXPECT_FALSE(s.store.changed_parts().contains("m1"));
  const auto& call = *std::get<ToolPart>(s.live.at("m1")[1]).call;
  // The input remains a string even though it now reads as a complete object; appending does not
  // parse it.
  EXPECT_EQ(call.state.input.as_string(), "{\"a\":1}");
}

TEST(message_store, UpsertAfterADeltaDropsThePartChanges) {
  Store s;
  s.store.upsert_message(s.messages, message("m1", ""));
  s.store.set_live_parts(s.live, "m1", {TextPart{""}});
  s.store.take_changes();
  EXPECT_TRUE(s.store.append_part_delta(s.messages, s.live, "m1", 0, DeltaKind::Text, 0, 0, "a"));
  // The new text equals what the delta produced, so message and part are both 1 byte long and the
  // next delta at offsets 1 and 1 fits.
  s.store.upsert_message(s.messages, message("m1", "a"));
  EXPECT_FALSE(s.store.changed_parts().contains("m1"));
  // A message upserted and then given a delta in one frame stays wholly changed.
  EXPECT_TRUE(s.store.append_part_delta(s.messages, s.live, "m1", 0, DeltaKind::Text, 1, 1, "b"));
  EXPECT_FALSE(s.store.changed_parts().contains("m1"));
}

TEST(message_store, ReplaceAllResetsMarksButNotTheRevision) {
  Store s;
  s.store.upsert_message(s.messages, message("m1"));
  // Gives m1 a revision and a place in live_ids, so that there is something for replace_all to
  // clear.
  s.store.set_live_parts(s.live, "m1", {ReasoningPart{"r", false}});
  EXPECT_TRUE(s.store.live_ids().contains("m1"));
  const std::uint64_t rev = s.store.revision();
  // The repeated id is deliberate: "a" stands at 0 and at 2, and the index can hold one position
  // for it.
  s.store.replace_all(s.messages, s.live, {message("a"), message("b"), message("a")});
  EXPECT_EQ(s.store.position_of("a"), 2u);  // the later one wins
  EXPECT_TRUE(s.live.empty());
  EXPECT_TRUE(s.store.live_ids().empty());
  EXPECT_EQ(s.store.revision_of("m1"), 0u);
  EXPECT_EQ(s.store.revision(), rev);
  EXPECT_TRUE(s.store.needs_rebuild());
  s.store.set_live_parts(s.live, "b", {TextPart{"t"}});
  // The counter went on from its old value, so b gets a number above any given out before the
  // replacement.
  EXPECT_GT(s.store.revision_of("b"), rev);
  // A text part alone does not make a message live.
  EXPECT_FALSE(s.store.live_ids().contains("b"));
}

// Offsets from the end are cleaned as they are stored, whereas an anchor that is not finite is not
// stored at all.
TEST(timeline_view, ScrollRecordsFollowTheirRules) {
  TimelineView view;
  EXPECT_FALSE(view.follow_bottom("s"));
  // Infinity becomes 0, but the follow flag given with it is kept.
  view.restore_scroll_to_end("s", std::numeric_limits<float>::infinity(), true);
  EXPECT_EQ(view.remembered("s")->offset, 0.0f);
  EXPECT_TRUE(view.follow_bottom("s")->follow);
  // A negative distance is raised to 0; 12.5 below passes through unchanged.
  view.restore_scroll_to_end("s", -4.0f, false);
  EXPECT_EQ(view.remembered("s")->offset, 0.0f);
  view.restore_scroll_to_end("s", 12.5f, false);
  EXPECT_EQ(view.remembered("s")->offset, 12.5f);
  view.restore_scroll_anchor("s", ScrollAnchor{"m", std::nanf("")});
  EXPECT_FALSE(view.scroll_anchor("s"));
  // Unlike a distance from the end, an anchor's offset may be negative and is kept as it is.
  view.restore_scroll_anchor("s", ScrollAnchor{"m", -2.0f});
  EXPECT_EQ(view.scroll_anchor("s"), (std::optional<ScrollAnchor>{ScrollAnchor{"m", -2.0f}}));

  MessageStore store;
  MessageList messages{message("m1")};
  // Syncing makes "s" the shown session, which gives forget_session both a shown session and a
  // scroll record to drop.
  view.sync("s", messages, nullptr, store);
  EXPECT_EQ(view.shown_session, "s");
  view.forget_session("s");
  EXPECT_FALSE(view.shown_session);
  EXPECT_FALSE(view.remembered("s"));
  // A second session shows that reset clears records without being told an id.
  view.restore_scroll_to_end("t", 1.0f, true);
  view.reset();
  EXPECT_FALSE(view.remembered("t"));
}


}  // namespace
}  // namespace k7_timeline
