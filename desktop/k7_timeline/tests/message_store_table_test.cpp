// The message store as a table: each row runs a few operations on a fresh
// store holding three messages and checks the marks, positions and
// revisions they leave.
#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_timeline/message_store.hpp"

namespace k7_timeline {
namespace {

using k7_engine::AssistantPart;
using k7_engine::EngineMessage;
using k7_engine::ReasoningPart;
using k7_engine::TextPart;
using k7_engine::ToolCall;
using k7_engine::ToolCallStatus;
using k7_engine::ToolPart;
using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Builds the message alone; its live parts are set separately through set_live_parts. That is how
// the fixture's m3 comes to have the text "c" but no part for a delta to extend.
EngineMessage assistant(std::string id, std::string text) {
  EngineMessage m;
  m.id = std::move(id);
  m.type = k7_engine::MessageType::assistant;
  m.text = std::move(text);
  return m;
}

// Status and input vary because together they decide whether a ToolInput delta is taken: the call
// must be streaming and its input still a string. The call's id and name are fixed, and no
// expectation depends on them.
AssistantPart tool(ToolCallStatus status, k7_json::JsonValue input) {
  ToolCall call;
  call.id = "call_1";
  call.name = "bash";
  call.state.status = status;
  call.state.input = std::move(input);
  return ToolPart{k7_engine::Boxed<ToolCall>(std::move(call))};
}

// Replaces the message's text but leaves its live parts and revision alone. After Upsert{"m1",
// "ab"} a delta at part offset 2 still fits the part "ab", and the revision 3 that m1 ends with
// comes from the delta.
struct Upsert {
  std::string id, text;
};
// An id the store does not hold is ignored and sets no mark.
struct Remove {
  std::string id;
};
// Swaps in the whole part list of one message and takes a new revision, even right after a delta:
// m1 goes from 1 to 3 to 4 in the row that does both.
struct Live {
  std::string id;
  std::vector<AssistantPart> parts;
};
// For a Text delta, the message's text must already be text_offset bytes long and the part
// part_offset bytes long. Reasoning and ToolInput deltas check the part's length but not
// text_offset, which is why a reasoning delta with 99 there is accepted. The field part is an
// index into the message's live parts.
struct Delta {
  std::string id;
  std::uint64_t part;
  DeltaKind kind;
  std::uint64_t text_offset, part_offset;
  std::string text;
  // What append_part_delta must return for this operation, checked as it runs and not at the end
  // of the row.
  bool applied;
};
// Plays the part of the sync between two operations: the marks gathered so far are cleared, while
// the revisions stay and keep counting.
struct Take {};
using Op = std::variant<Upsert, Remove, Live, Delta, Take>;

// The state expected once the ops have run in order. The setup leaves m1 at revision 1 and m2 at
// 2, and messages share one counter, so two deltas to m1 take 3 and 4.
struct Row {
  const char* name;
  std::vector<Op> ops;
  std::vector<std::string> changed;                           // sorted
  std::vector<std::pair<std::string, PartChanges>> parts;     // every entry of changed_parts
  std::vector<std::string> order;                             // ids in list order
  // Ids left out are not checked. A removed message may be listed, since its last revision can
  // still be asked for.
  std::vector<std::pair<std::string, std::uint64_t>> revisions;
  // Removing a message the store holds sets this; deltas, live parts and an upsert of a known
  // message leave it false.
  bool rebuild;
};

// Three messages: m1 "ab" with one text part "ab"; m2 "" with a text part,
// an unfinished reasoning part and a tool whose input still streams; m3
// without live parts. The marks of the setup are taken before each row.
struct Fixture {
  // The store keeps the index, the marks and the revisions, while messages and parts sit in the
  // two containers beside it. Its calls must be given these same containers, or positions and
  // offsets would no longer match.
  MessageStore store;
  MessageList messages;
  LiveParts live;
  Fixture() {
    // This has to come first, because replace_all empties the live parts.
    store.replace_all(messages, live, {assistant("m1", "ab"), assistant("m2", ""), assistant("m3", "c")});
    store.set_live_parts(live, "m1", {TextPart{"ab"}});
    // The tool's input stops after the 3 bytes {"a, so a ToolInput delta at part offset 3
    // continues it.
    store.set_live_parts(live, "m2",
                         {TextPart{""}, ReasoningPart{"r", false},
                          tool(ToolCallStatus::streaming, k7_json::JsonValue::of_string("{\"a"))});
    // Also clears the rebuild request that replace_all raised, so a row that expects false is not
    // spoiled by the setup.
    store.take_changes();
  }
  void run(const Op& op) {
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          // The choice must be made at compile time: the alternatives have different fields, and
          // with a plain if this line would not compile for Take, which has no id.
          if constexpr (std::is_same_v<T, Upsert>) store.upsert_message(messages, assistant(o.id, o.text));
          if constexpr (std::is_same_v<T, Remove>) store.remove_message(messages, o.id);
          if constexpr (std::is_same_v<T, Live>) store.set_live_parts(live, o.id, o.parts);
          if constexpr (std::is_same_v<T, Take>) store.take_changes();
          if constexpr (std::is_same_v<T, Delta>) {
            EXPECT_EQ(store.append_part_delta(messages, live, o.id, o.part, o.kind, o.text_offset, o.part_offset, o.text),
                      o.applied)
                << o.id << " part " << o.part << " +" << o.text;
          }
        },
        op);
  }
};

// Built on the first call and shared by both tests, so a refused delta added here is also run by
// the test that compares the containers.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"two text deltas to one part keep the first offsets",
       {Delta{"m1", 0, DeltaKind::Text, 2, 2, "c", true}, Delta{"m1", 0, DeltaKind::Text, 3, 3, "d", true}},
       {"m1"}, {{"m1", {2, Pairs{{0, 2}}}}}, {"m1", "m2", "m3"}, {{"m1", 4}, {"m2", 2}}, false},
      {"deltas to two parts list both in the order first touched",
       {Delta{"m2", 1, DeltaKind::Reasoning, 0, 1, "s", true}, Delta{"m2", 0, DeltaKind::Text, 0, 0, "x", true},
        Delta{"m2", 1, DeltaKind::Reasoning, 0, 2, "t", true}},
       {"m2"}, {{"m2", {0, Pairs{{1, 1}, {0, 0}}}}}, {"m1", "m2", "m3"}, {{"m1", 1}, {"m2", 5}}, false},
      {"a reasoning delta records no text base",
       {Delta{"m2", 1, DeltaKind::Reasoning, 99, 1, "s", true}},
       {"m2"}, {{"m2", {std::nullopt, Pairs{{1, 1}}}}}, {"m1", "m2", "m3"}, {{"m1", 1}, {"m2", 3}}, false},
      {"upsert then delta in one frame stays wholly changed",
       {Upsert{"m1", "ab"}, Delta{"m1", 0, DeltaKind::Text, 2, 2, "c", true}},
       {"m1"}, {}, {"m1", "m2", "m3"}, {{"m1", 3}, {"m2", 2}}, false},
      {"delta then upsert drops the part changes",
       {Delta{"m1", 0, DeltaKind::Text, 2, 2, "c", true}, Upsert{"m1", "abc"}},
       {"m1"}, {}, {"m1", "m2", "m3"}, {{"m1", 3}, {"m2", 2}}, false},
      {"a tool-input delta drops earlier text records",
       {Delta{"m2", 0, DeltaKind::Text, 0, 0, "x", true}, Delta{"m2", 2, DeltaKind::ToolInput, 0, 3, "\":1}", true}},
       {"m2"}, {}, {"m1", "m2", "m3"}, {{"m1", 1}, {"m2", 4}}, false},
      {"after the sync a delta starts a fresh record",
       {Delta{"m1", 0, DeltaKind::Text, 2, 2, "c", true}, Take{}, Delta{"m1", 0, DeltaKind::Text, 3, 3, "d", true}},
       {"m1"}, {{"m1", {3, Pairs{{0, 3}}}}}, {"m1", "m2", "m3"}, {{"m1", 4}, {"m2", 2}}, false},
      {"an empty delta still counts",
       {Delta{"m1", 0, DeltaKind::Text, 2, 2, "", true}},
       {"m1"}, {{"m1", {2, Pairs{{0, 2}}}}}, {"m1", "m2", "m3"}, {{"m1", 3}, {"m2", 2}}, false},
      {"a delta one byte short is refused",
       {Delta{"m1", 0, DeltaKind::Text, 2, 1, "c", false}},
       {}, {}, {"m1", "m2", "m3"}, {{"m1", 1}, {"m2", 2}}, false},
      {"a delta for a message without live parts is refused",
       {Delta{"m3", 0, DeltaKind::Text, 1, 1, "c", false}},
       {}, {}, {"m1", "m2", "m3"}, {{"m1", 1}, {"m2", 2}}, false},
      {"a reasoning delta after completion is refused",
       {Live{"m2", {TextPart{""}, ReasoningPart{"r", true}}}, Take{},
        Delta{"m2", 1, DeltaKind::Reasoning, 0, 1, "s", false}},
       {}, {}, {"m1", "m2", "m3"}, {{"m1", 1}, {"m2", 3}}, false},
      {"a tool-input delta after the input became an object is refused",
       {Live{"m2", {tool(ToolCallStatus::streaming,
                         k7_json::JsonValue::object({{"a", k7_json::JsonValue::of_unsigned(1)}}))}},
        Take{}, Delta{"m2", 0, DeltaKind::ToolInput, 0, 0, "x", false}},
       {}, {}, {"m1", "m2", "m3"}, {{"m1", 1}, {"m2", 3}}, false},
      {"a text delta to a reasoning part is refused",
       {Delta{"m2", 1, DeltaKind::Text, 0, 1, "s", false}},
       {}, {}, {"m1", "m2", "m3"}, {{"m1", 1}, {"m2", 2}}, false},
      {"live parts replace the record and bump the revision",
       {Delta{"m1", 0, DeltaKind::Text, 2, 2, "c", true}, Live{"m1", {TextPart{"abc"}}}},
       {"m1"}, {}, {"m1", "m2", "m3"}, {{"m1", 4}, {"m2", 2}}, false},
      {"removing the first of three moves the others forward",
       {Delta{"m1", 0, DeltaKind::Text, 2, 2, "c", true}, Remove{"m1"}},
       {}, {}, {"m2", "m3"}, {{"m1", 3}, {"m2", 2}}, true},
      {"removing an unknown id changes nothing",
       {Remove{"m9"}}, {}, {}, {"m1", "m2", "m3"}, {{"m1", 1}, {"m2", 2}}, false},
      {"an upserted new message is appended",
       {Upsert{"m4", "z"}, Remove{"m2"}},
       {"m4"}, {}, {"m1", "m3", "m4"}, {{"m1", 1}, {"m2", 2}, {"m4", 0}}, true},
  };
  return table;
}

TEST(message_store, OperationsLeaveTheirMarks) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    Fixture f;
    const MessageList before_messages = f.messages;
    for (const Op& op : row.ops) f.run(op);

    // Sorted to match the table, so the result does not depend on the order in which changed_ids
    // is walked.
    std::vector<std::string> changed(f.store.changed_ids().begin(), f.store.changed_ids().end());
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, row.changed);
    // The loop below looks up expected entries and would miss a surplus one; comparing the sizes
    // first catches it.
    EXPECT_EQ(f.store.changed_parts().size(), row.parts.size());
    for (const auto& [id, expected] : row.parts) {
      const auto it = f.store.changed_parts().find(id);
      // Must stop the test on failure, because the next line dereferences the iterator.
      ASSERT_NE(it, f.store.changed_parts().end()) << id;
      EXPECT_EQ(it->second, expected) << id;
    }
    std::vector<std::string> order;
    for (std::size_t i = 0; i < f.messages.size(); ++i) {
      order.push_back(f.messages[i].id);
      // Checks the index against the list itself: after m1 is removed, m2 has to answer 0 and m3
      // has to answer 1.
      EXPECT_EQ(f.store.position_of(f.messages[i].id), i) << f.messages[i].id;
    }
    EXPECT_EQ(order, row.order);
    // Catches an id left behind in the index, which the loop above cannot see because it asks for
    // ids still in the list.
    EXPECT_EQ(f.store.id_index().size(), f.messages.size());
    for (const auto& [id, revision] : row.revisions) EXPECT_EQ(f.store.revision_of(id), revision) << id;
    EXPECT_EQ(f.store.needs_rebuild(), row.rebuild);
  }
}

// Refusals leave both containers byte for byte as they were, whatever the
// kind and the reason.
TEST(message_store, RefusedDeltaChangesNeitherContainer) {
  for (const Row& row : rows()) {
    // Rows without a delta pass as well, such as the removal of m9; for them the second pass does
    // nothing and the comparisons hold at once. A single applied delta is enough to leave a row
    // out.
    const bool refusal = std::all_of(row.ops.begin(), row.ops.end(), [](const Op& op) {
      const auto* d = std::get_if<Delta>(&op);
      return !d || !d->applied;
    });
    if (!refusal) continue;
    SCOPED_TRACE(row.name);
    Fixture f;
    // The other operations run first so that their effects are part of the snapshot. In the row
    // with completed reasoning, Live raises the revision to 3, and the refused delta must leave it
    // at 3. This reordering is harmless while a row's refused deltas come last.
    for (const Op& op : row.ops) {
      if (!std::holds_alternative<Delta>(op)) f.run(op);
    }
    const MessageList messages = f.messages;
    const LiveParts live = f.live;
    const std::uint64_t revision = f.store.revision();
    for (const Op& op : row.ops) {
      if (std::holds_alternative<Delta>(op)) f.run(op);
    }
    EXPECT_EQ(f.messages, messages);
    EXPECT_EQ(f.live, live);
    EXPECT_EQ(f.store.revision(), revision);
  }
}

// replace_all forgets the revision of each message but not the counter. Here m2 goes from 2 to 0,
// and its next live parts take 3, so a message that returns under the same id does not get an old
// number again.
TEST(message_store, RevisionsNeverRepeatAcrossReplaceAll) {
  Fixture f;
  const std::uint64_t before = f.store.revision_of("m2");
  EXPECT_EQ(f.store.revision_of("never"), 0u);
  f.store.replace_all(f.messages, f.live, {assistant("m2", "")});
  EXPECT_EQ(f.store.revision_of("m2"), 0u);
  f.store.set_live_parts(f.live, "m2", {TextPart{""}});
  EXPECT_GT(f.store.revision_of("m2"), before);
  EXPECT_FALSE(f.store.live_ids().contains("m2"));  // only text parts
  // One unfinished reasoning part is enough to make the message live, even with empty text.
  f.store.set_live_parts(f.live, "m2", {ReasoningPart{"", false}});
  EXPECT_TRUE(f.store.live_ids().contains("m2"));
  // An empty part list takes the id out again.
  f.store.set_live_parts(f.live, "m2", {});
  EXPECT_FALSE(f.store.live_ids().contains("m2"));
}

}  // namespace
}  // namespace k7_timeline
