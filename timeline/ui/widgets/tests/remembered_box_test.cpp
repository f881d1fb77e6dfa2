/*
 * Exercises widgets::remembered_box, which places content against one end of an area using the
 * height measured when that content was laid out before. A test hands the Harness a layout
 * callback; a frame may run it more than once, and what the callback recorded is compared with the
 * frame's output. The height is kept in the GUI context under the box's id, so frames on one
 * Harness build on earlier ones and their order matters.
 */
#include "timeline/ui/widgets/remembered_box.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using k7_gui::Rect;
using k7_gui::Role;
using kit_test::Harness;

// Per pass of a frame: where the box was and whether its height was known.
struct BoxPasses {
  // One entry per run of the layout callback, so the size matches the frame's pass count. The
  // vector is cleared before a later frame so that back() and the indexes refer to that frame.
  std::vector<widgets::RememberedBox> boxes;
};

TEST(RememberedBox, InvisibleUntilMeasuredThenBottomAlignedAndRunsAgainOnChange) {
  Harness h(false, {400, 300});
  const k7_gui::Id id = k7_gui::Id::from("k7-test-bottom").with("org-a");
  float content_h = 40.0f;
  BoxPasses passes;
  auto layout = [&](k7_gui::Region& region) {
    const Rect area{10, 20, 210, 220};
    passes.boxes.push_back(widgets::remembered_box(*region.ctx, id, area, widgets::BoxAnchor::Bottom, [&](k7_gui::Region& r) {
      widgets::ButtonSpec b;
      b.label = "Invia";
      widgets::button(r, b);
      // The button, one item spacing and this block add up to content_h as long as the button is
      // 28 high: 28 + spacing + (40 - 28 - spacing) = 40.
      ImGui::Dummy({10, content_h - 28.0f - ImGui::GetStyle().ItemSpacing.y});
    }));
  };
  // The first pass lays the content out unseen and runs the frame again;
  // the rendered pass places the box against the bottom.
  auto out = h.frame(layout);
  ASSERT_EQ(passes.boxes.size(), 2u);
  EXPECT_FALSE(passes.boxes[0].known);
  EXPECT_EQ(out.passes, 2);
  EXPECT_TRUE(passes.boxes[1].known);
  EXPECT_FLOAT_EQ(passes.boxes[1].rect.top, 220.0f - 40.0f);
  EXPECT_FLOAT_EQ(passes.boxes[1].rect.bottom, 220.0f);
  EXPECT_FLOAT_EQ(passes.boxes[1].rect.width(), 200.0f);
  const k7_gui::AccessNode* button = kit_test::find_node(out, Role::Button, "Invia");
  ASSERT_NE(button, nullptr);
  EXPECT_FLOAT_EQ(button->rect.top, 180.0f);

  // Unchanged: one pass.
  passes.boxes.clear();
  out = h.frame(layout);
  EXPECT_EQ(out.passes, 1);

  // Taller content: one more pass at the new height.
  content_h = 70.0f;
  passes.boxes.clear();
  out = h.frame(layout);
  EXPECT_EQ(out.passes, 2);
  // 220 - 70 = 150: the bottom edge stays put and the top moves up.
  EXPECT_FLOAT_EQ(passes.boxes.back().rect.top, 150.0f);

  // Content taller than the area: the box holds the area, never more.
  content_h = 500.0f;
  passes.boxes.clear();
  h.frame(layout);
  EXPECT_FLOAT_EQ(passes.boxes.back().rect.top, 20.0f);
  EXPECT_GE(passes.boxes.back().rect.height(), 1.0f);
}

TEST(RememberedBox, ContentTallerThanTheAreaShowsTheAnchoredEnd) {
  Harness h(false, {400, 300});
  const Rect area{10, 20, 210, 220};
  for (const auto anchor : {widgets::BoxAnchor::Bottom, widgets::BoxAnchor::Top}) {
    // Both anchors run on one Harness, so separate ids keep the second turn from starting with the
    // height remembered in the first.
    const k7_gui::Id id = k7_gui::Id::from("k7-test-tall").with(anchor == widgets::BoxAnchor::Top ? "top" : "bottom");
    auto layout = [&](k7_gui::Region& region) {
      widgets::remembered_box(*region.ctx, id, area, anchor, [&](k7_gui::Region& r) {
        widgets::ButtonSpec first;
        first.label = "Prima";
        widgets::button(r, first);
        ImGui::Dummy({10, 400});
        widgets::ButtonSpec last;
        last.label = "Invia";
        widgets::button(r, last);
      });
    };
    h.frame(layout);
    const auto out = h.frame(layout);
    // Two buttons with 400 points between them cannot fit in 200, so one end is cut off: Bottom
    // must show the last button ending at 220, Top the first one starting at 20.
    const k7_gui::AccessNode* shown =
        kit_test::find_node(out, Role::Button, anchor == widgets::BoxAnchor::Bottom ? "Invia" : "Prima");
    ASSERT_NE(shown, nullptr);
    if (anchor == widgets::BoxAnchor::Bottom) EXPECT_FLOAT_EQ(shown->rect.bottom, area.bottom);
    else EXPECT_FLOAT_EQ(shown->rect.top, area.top);
  }
}

TEST(RememberedBox, EachIdKeepsItsOwnHeight) {
  Harness h(false, {400, 300});
  const k7_gui::Id a = k7_gui::Id::from("box").with("a"), b = k7_gui::Id::from("box").with("b");
  auto show = [&](k7_gui::Id id, float height) {
    h.frame([&](k7_gui::Region& region) {
      widgets::remembered_box(*region.ctx, id, {0, 0, 100, 200}, widgets::BoxAnchor::Top,
                              [&](k7_gui::Region&) { ImGui::Dummy({10, height}); });
    });
  };
  show(a, 30);
  show(b, 60);
  // Read after the frame of b, in which a was not laid out: a remembered height has to outlast a
  // frame without its box.
  EXPECT_EQ(widgets::remembered_height(h.d.gui(), a), std::optional<float>(30.0f));
  EXPECT_EQ(widgets::remembered_height(h.d.gui(), b), std::optional<float>(60.0f));
  EXPECT_FALSE(widgets::remembered_height(h.d.gui(), k7_gui::Id::from("box").with("c")).has_value());
}

}  // namespace
