/*
 * Checks the typed flag and pair helpers over the GUI memory, and the ids used as their keys. A
 * load gives an empty optional both for a missing key and for a value of another type, and a later
 * store under the same key replaces the earlier one. The ids are gathered inside a frame because
 * they depend on ImGui's id stack; the memory is inspected after it.
 */
#include "timeline/ui/widgets/temp_memory.hpp"

#include <gtest/gtest.h>

#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Id;

TEST(widgets_temp_memory, FlagsAndPairsKeepTheirTypeApart) {
  k7_gui::Memory m;
  const Id a = Id::from("a"), b = Id::from("b");
  EXPECT_EQ(load_temp_flag(m, a), std::nullopt);
  EXPECT_EQ(load_temp_pair(m, a), std::nullopt);

  store_temp_flag(m, a, false);
  EXPECT_EQ(load_temp_flag(m, a), false);  // a stored false is not "absent"
  store_temp_flag(m, a, true);
  EXPECT_EQ(load_temp_flag(m, a), true);
  EXPECT_EQ(load_temp_pair(m, a), std::nullopt);  // a flag is not a pair

  store_temp_pair(m, b, {20, 5});
  EXPECT_EQ(load_temp_pair(m, b), (TempPair{20, 5}));
  EXPECT_EQ(load_temp_flag(m, b), std::nullopt);
  // The largest 64-bit value must come back whole, so it can be neither narrowed nor used as a
  // mark for "absent".
  store_temp_pair(m, b, {UINT64_MAX, 0});
  EXPECT_EQ(load_temp_pair(m, b), (TempPair{UINT64_MAX, 0}));

  // Storing a flag over a pair replaces it.
  store_temp_flag(m, b, true);
  EXPECT_EQ(load_temp_pair(m, b), std::nullopt);
  EXPECT_EQ(load_temp_flag(m, b), true);

  // Another type under a flag's key reads as absent.
  m.put<int>(a, 1);
  EXPECT_EQ(load_temp_flag(m, a), std::nullopt);
}

TEST(widgets_temp_memory, MarkStoresTrueAndScopesGiveDistinctKeys) {
  kit_test::Harness h;
  Id top, again, scoped_a, scoped_b;
  h.frame([&](k7_gui::Region& region) {
    top = scope_memory_id("disclosure-open");
    again = scope_memory_id("disclosure-open");
    ImGui::PushID("part-1");
    scoped_a = scope_memory_id("disclosure-open");
    ImGui::PopID();
    ImGui::PushID("part-2");
    scoped_b = scope_memory_id("disclosure-open");
    ImGui::PopID();
    store_temp_flag(region.ctx->memory(), scoped_a, false);
    // Marking stores true, while the false under the other scope stays as it was: equal names in
    // different scopes do not overwrite each other.
    mark_temp_flag(*region.ctx, scoped_b);
  });
  EXPECT_EQ(top, again);
  EXPECT_NE(top, scoped_a);
  EXPECT_NE(scoped_a, scoped_b);
  const k7_gui::Memory& m = h.d.gui().memory();
  EXPECT_EQ(load_temp_flag(m, scoped_a), false);
  EXPECT_EQ(load_temp_flag(m, scoped_b), true);
  EXPECT_EQ(load_temp_flag(m, top), std::nullopt);
}

}  // namespace
