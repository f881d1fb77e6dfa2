// The pump's batch filter: what a batch becomes before it is applied.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_app/events.hpp"
#include "desktop/k7_app/tests/update_fixtures.hpp"

namespace k7_app {
namespace {

using namespace k7_app::testing;
using Kind = k7_engine::DeltaTarget::Kind;

// Runs hand-made update batches through the coalescing step and compares what is left, as short
// text lines, with the expected list. An Inbox update stands for a barrier: items on its two sides
// are filtered as if they were separate batches. The tests then check which update kinds count as
// barriers, and that a long run of deltas joins into one without losing text or its starting
// offsets.
EngineUpdate barrier() { return EngineUpdate::Inbox{"s", {}}; }

struct BatchRow {
  // Printed when the row fails, so it states the rule the row checks.
  const char* name;
  std::vector<EngineUpdate> batch;
  // One line per surviving update, in order. In "D s/m #1 0 'abcd' @5,2" the numbers are the part,
  // the kind, the target's text offset and the delta's own offset.
  std::vector<std::string> applied;
};

TEST(AppPump, BatchTable) {
  std::vector<BatchRow> rows;
  rows.push_back({"projection items of one message: only the last",
                  {proj("s", "m", "1"), proj("s", "m", "2"), proj("s", "m", "3")},
                  {"P s/m 3"}});
  // Item 1 stays although newer ones follow, because the barrier stands between them; item 2 goes
  // because 3 follows it on the same side.
  rows.push_back({"a barrier splits the reach",
                  {proj("s", "m", "1"), barrier(), proj("s", "m", "2"), proj("s", "m", "3")},
                  {"P s/m 1", "Inbox", "P s/m 3"}});
  rows.push_back({"transparent updates do not split",
                  {proj("s", "m", "1"), notice("n"), proj("s", "m", "2")},
                  {"Notice", "P s/m 2"}});
  // Message m1 keeps its first and last feed items, and m2's single item is both at once. The
  // survivors keep their batch order and are not grouped by message.
  rows.push_back({"first feed item of each message survives: F1 F3 F2",
                  {feed("s", "m1", "1"), feed("s", "m2", "3"), feed("s", "m1", "2")},
                  {"F s/m1 1", "F s/m2 3", "F s/m1 2"}});
  rows.push_back({"three feed items of one message: the first and the last",
                  {feed("s", "m", "1"), feed("s", "m", "2"), feed("s", "m", "3")},
                  {"F s/m 1", "F s/m 3"}});
  // Item 2 would be dropped as a middle item without the barrier. Behind it, 2 is a first item
  // again and 3 the last, so both stay.
  rows.push_back({"after a barrier the first feed item counts again",
                  {feed("s", "m", "1"), barrier(), feed("s", "m", "2"), feed("s", "m", "3")},
                  {"F s/m 1", "Inbox", "F s/m 2", "F s/m 3"}});
  // The second delta continues the first: 5 + 2 characters gives 7, and 2 + 2 gives 4. The joined
  // text therefore starts where the first one did.
  rows.push_back({"D1 D2 of one part merge with D1's lengths",
                  {delta("s", "m", "ab", 1, Kind::Text, 5, 2), delta("s", "m", "cd", 1, Kind::Text, 7, 4)},
                  {"D s/m #1 0 'abcd' @5,2"}});
  rows.push_back({"a text delta before a projection item stays",
                  {delta("s", "m", "x", 0, Kind::Text), proj("s", "m", "p")},
                  {"D s/m #0 0 'x' @0,0", "P s/m p"}});
  rows.push_back({"a reasoning delta before a projection item goes",
                  {delta("s", "m", "x", 0, Kind::Reasoning), proj("s", "m", "p")},
                  {"P s/m p"}});
  rows.push_back({"a tool-input delta before a projection item goes",
                  {delta("s", "m", "x", 0, Kind::ToolInput), proj("s", "m", "p")},
                  {"P s/m p"}});
  // Compare the text delta before a projection item alone, which stays: here the later feed item
  // of the same message makes the difference.
  rows.push_back({"a text delta before a projection item and a feed item goes",
                  {delta("s", "m", "x"), proj("s", "m", "p"), feed("s", "m", "f")},
                  {"P s/m p", "F s/m f"}});
  rows.push_back({"a delta before a feed item alone stays",
                  {delta("s", "m", "x", 0, Kind::Reasoning), feed("s", "m", "f")},
                  {"D s/m #0 1 'x' @0,0", "F s/m f"}});
  // The text delta survives since no feed item follows, so item 1 has to stay too, although item 2
  // is newer and no barrier lies between them.
  rows.push_back({"a surviving delta shields the projection item before it",
                  {proj("s", "m", "1"), delta("s", "m", "x"), proj("s", "m", "2")},
                  {"P s/m 1", "D s/m #0 0 'x' @0,0", "P s/m 2"}});
  rows.push_back({"a barrier after the projection item keeps the delta",
                  {delta("s", "m", "x", 0, Kind::Reasoning), barrier(), proj("s", "m", "p")},
                  {"D s/m #0 1 'x' @0,0", "Inbox", "P s/m p"}});
  // Merging looks at neighbours after the drops: "old" gives way to "new", which leaves "a" and
  // "b" side by side.
  rows.push_back({"deltas separated by a dropped update are adjacent",
                  {delta("s", "m1", "a"), proj("s", "m2", "old"), delta("s", "m1", "b"), proj("s", "m2", "new")},
                  {"D s/m1 #0 0 'ab' @0,0", "P s/m2 new"}});
  // Each neighbouring pair differs in one field: a and b in the part, b and c in the kind, c and d
  // in the session. One difference is enough to prevent a merge.
  rows.push_back({"deltas of two parts, two kinds, two sessions stay apart",
                  {delta("s", "m", "a", 0), delta("s", "m", "b", 1), delta("s", "m", "c", 1, Kind::Reasoning),
                   delta("t", "m", "d", 1, Kind::Reasoning)},
                  {"D s/m #0 0 'a' @0,0", "D s/m #1 0 'b' @0,0", "D s/m #1 1 'c' @0,0", "D t/m #1 1 'd' @0,0"}});
  rows.push_back({"a barrier between deltas stops the merge",
                  {delta("s", "m", "a"), barrier(), delta("s", "m", "b")},
                  {"D s/m #0 0 'a' @0,0", "Inbox", "D s/m #0 0 'b' @0,0"}});
  rows.push_back({"keys are per session",
                  {proj("s", "m", "1"), proj("t", "m", "2")},
                  {"P s/m 1", "P t/m 2"}});
  rows.push_back({"an empty batch", {}, {}});

  for (auto& row : rows) {
    EXPECT_EQ(describe_all(coalesce_update_batch(std::move(row.batch))), row.applied) << row.name;
  }
}

TEST(AppPump, BarrierKinds) {
  // The transparent kinds, by tag; every other kind is a barrier.
  const std::vector<std::size_t> transparent = {2, 3, 4, 5, 6, 8, 9, 10, 13, 15, 19, 20, 21, 22, 23, 24};
  // Walks the whole variant, so an alternative appended to it is expected to be a barrier until
  // its tag is listed above. Inserting one in the middle shifts the tags behind it.
  for (std::size_t tag = 0; tag < std::variant_size_v<k7_engine::EngineUpdateVariant>; ++tag) {
    // The tag is a run-time value but in_place_index needs a constant, so the fold below visits
    // each index and assigns at the one that matches.
    EngineUpdate u = EngineUpdate::Error{};
    // Build a default value of the tag's alternative.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((tag == I ? (u = EngineUpdate{std::in_place_index<I>}, 0) : 0), ...);
    }(std::make_index_sequence<std::variant_size_v<k7_engine::EngineUpdateVariant>>{});
    ASSERT_EQ(u.index(), tag);
    const bool expect_transparent = std::find(transparent.begin(), transparent.end(), tag) != transparent.end();
    EXPECT_EQ(is_barrier_update(u), !expect_transparent) << k7_engine::update_name(u);
  }
}

TEST(AppPump, MergedDeltaKeepsTextsInOrderAcrossABatch) {
  std::vector<EngineUpdate> batch;
  std::string expected;
  for (int i = 0; i < 64; ++i) {
    const std::string piece = fmt::format("<{}>", i);
    expected += piece;
    // The expected text already contains this piece, so its size is taken off again to get the
    // piece's start: "<1>" begins at 103 and 3.
    batch.push_back(delta("s", "m", piece, 2, Kind::Text, 100 + expected.size() - piece.size(),
                          expected.size() - piece.size()));
  }
  const auto out = coalesce_update_batch(std::move(batch));
  ASSERT_EQ(out.size(), 1u);
  const auto& d = std::get<EngineUpdate::TextDelta>(out[0]);
  EXPECT_EQ(d.delta, expected);
  EXPECT_EQ(d.target.text_offset, 100u);
  EXPECT_EQ(d.offset, 0u);
}

}  // namespace
}  // namespace k7_app
