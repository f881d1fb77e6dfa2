/*
 * Checks a collapsible section from its header click to its stored open state. Each body builds
 * ids from the current scope and passes them to collapsing_section, which runs the inner callback
 * only while the section is open. The tests count those runs and compare them with the result, the
 * header's node and the flag kept in the GUI's memory under the same id. That flag is the shared
 * state: a click changes it, and storing it directly opens a section as well.
 */
#include "timeline/ui/widgets/collapsing.hpp"

#include <gtest/gtest.h>

#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Role;
using kit_test::find_node;
using kit_test::Harness;

TEST(widgets_collapsing, ClosedByDefaultTogglesInTheFrameOfTheClickAndKeepsItsState) {
  Harness h;
  int body_runs = 0;
  CollapsingResult res;
  k7_gui::Id id;
  auto body = [&](k7_gui::Region& region) {
    id = scope_memory_id("execute-output");
    res = collapsing_section(region, id, "Output 3 lines", [&](k7_gui::Region&) { ++body_runs; });
  };
  auto out = h.frame(body);
  EXPECT_FALSE(res.open);
  EXPECT_EQ(body_runs, 0);
  // Points into out.nodes, so it is looked up again after later frames, whose output goes into
  // `last`.
  const k7_gui::AccessNode* n = find_node(out, Role::Button, "Output 3 lines");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->toggled, false);
  EXPECT_EQ(res.header.rect.width(), 480.0f);
  bool painted = false;
  for (const auto& t : out.texts) painted |= t.text == "Output 3 lines";
  EXPECT_TRUE(painted) << "the label is painted by our text layout";

  h.d.click_at({100, res.header.rect.top + 5});
  k7_gui::FrameOutput last;
  bool clicked_frame_drew_body = false;
  for (int i = 0; i < 4; ++i) {
    const int before = body_runs;
    last = h.frame(body);
    // The comparison is made only in the frame whose header reports the click, and asks for
    // exactly one body run in that same frame.
    if (res.header.clicked) clicked_frame_drew_body = body_runs == before + 1;
  }
  EXPECT_TRUE(res.open);
  EXPECT_TRUE(clicked_frame_drew_body) << "opened in the frame of the click";
  n = find_node(last, Role::Button, "Output 3 lines");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->toggled, true);
  EXPECT_EQ(load_temp_flag(h.d.gui().memory(), id), true);

  h.d.click_at({100, res.header.rect.top + 5});
  for (int i = 0; i < 4; ++i) h.frame(body);
  EXPECT_FALSE(res.open);
  const int closed_runs = body_runs;
  h.frame(body);
  EXPECT_EQ(body_runs, closed_runs);
}

TEST(widgets_collapsing, LongLabelIsCutButReportedWholeAndBodiesHaveTheirOwnScopes) {
  Harness h(false, {200, 320});
  const std::string label = "read [path=src/a/very/long/directory/name/file.txt, limit=20]";
  std::vector<k7_gui::Id> inner_ids;
  k7_gui::Id a, b;
  auto body = [&](k7_gui::Region& region) {
    // Emptied every frame, so the size check below counts the buttons of the last frame only.
    inner_ids.clear();
    a = scope_memory_id("a");
    b = scope_memory_id("b");
    for (k7_gui::Id id : {a, b}) {
      collapsing_section(region, id, label, [&](k7_gui::Region& inner) {
        ButtonSpec look;
        look.label = "Copy output";
        inner_ids.push_back(button(inner, look).id);
        EXPECT_GT(inner.available.x, 0.0f);
        EXPECT_LT(inner.available.x, 200.0f) << "the body is indented";
      });
    }
  };
  h.frame(body);
  // Writing the flags opens both sections without a click, and the next frame must already run
  // both bodies.
  store_temp_flag(h.d.gui().memory(), a, true);
  store_temp_flag(h.d.gui().memory(), b, true);
  auto out = h.frame(body);
  ASSERT_EQ(inner_ids.size(), 2u);
  // Both bodies hold a button with the same label, so only the section's own id scope can keep
  // their ids apart.
  EXPECT_NE(inner_ids[0], inner_ids[1]);
  int headers = 0;
  for (const auto& n : out.nodes) headers += n.role == Role::Button && n.label == label;
  EXPECT_EQ(headers, 2);
  int cut_rows = 0;
  // The reported text is still the whole label, so the cut shows only in the rect, which must end
  // at the 200-wide window's edge, give or take half a point.
  for (const auto& t : out.texts) cut_rows += t.text == label && t.rect.right <= 200.5f;
  EXPECT_EQ(cut_rows, 2) << "both labels are cut to the row";
}

}  // namespace
