/*
 * Checks a hyperlink's node, clicks, keyboard activation and hover look. Each body places the link
 * at a fixed screen position and keeps its Response, whose rect from one frame tells the test
 * where to aim the pointer for the next. The first test counts activations; the second renders
 * real pixels and compares the link at rest with the link under the pointer.
 */
#include "timeline/ui/widgets/hyperlink.hpp"

#include <gtest/gtest.h>

#include "imgui.h"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Role;
using kit_test::find_node;
using kit_test::Harness;

const std::string kUrl = "https://example.com/a/rather/long/path/that/does/not/fit?q=1";

TEST(widgets_hyperlink, ReportsALinkNodeWithTheWholeTextAndItsClicks) {
  Harness h;
  // One width leaves ample room and the other forces a cut; the node, the painted text and the
  // clicks must be the same in both.
  for (float width : {1000.0f, 80.0f}) {
    int clicks = 0;
    k7_gui::Response r;
    auto body = [&](k7_gui::Region& region) {
      ImGui::SetCursorScreenPos({10, 10});
      r = hyperlink(region, kUrl, {.max_width = width});
      clicks += r.clicked;
    };
    auto out = h.frame(body);
    const k7_gui::AccessNode* n = find_node(out, Role::Link, kUrl);
    ASSERT_NE(n, nullptr) << width;
    EXPECT_FALSE(n->disabled);
    EXPECT_LE(r.rect.width(), width);
    EXPECT_GT(r.rect.width(), 0.0f);
    EXPECT_EQ(k7_gui::role_name(n->role), "Link");
    // The painted text is the whole text even when it is drawn cut.
    bool painted = false;
    for (const auto& t : out.texts) painted |= t.text == kUrl;
    EXPECT_TRUE(painted);

    h.d.click_at({r.rect.left + 4, r.rect.top + 4});
    for (int i = 0; i < 3; ++i) h.frame(body);
    EXPECT_EQ(clicks, 1) << width;
    // A miss must neither count as a click nor stop the Enter key below from activating the link.
    h.d.click_at({r.rect.right + 20, r.rect.top + 4});  // beside it
    for (int i = 0; i < 3; ++i) h.frame(body);
    EXPECT_EQ(clicks, 1) << width;
    h.d.key(k7_gui::Key::Enter);  // focused by the click
    for (int i = 0; i < 3; ++i) h.frame(body);
    EXPECT_EQ(clicks, 2) << width;
  }
}

TEST(widgets_hyperlink, UnderlinedWithAHandCursorOnlyWhileHovered) {
  Harness h(false, {400, 60});
  // The theme and form that the harness installs by default, so the accent colour looked for is
  // the one drawn.
  const Palette p = palette_for_theme(0, false);
  k7_gui::Response r;
  auto body = [&](k7_gui::Region& region) {
    ImGui::SetCursorScreenPos({20, 20});
    r = hyperlink(region, "Open the page");
  };
  // Accent-coloured pixels in the two pixel rows at the text's bottom edge.
  auto underline_pixels = [&]() {
    auto image = h.d.pixels(p.surface);
    EXPECT_TRUE(image.has_value()) << image.error();
    // EXPECT_TRUE records a failure but does not leave the lambda, so a missing image has to be
    // caught before it is read.
    if (!image) return 0;
    int n = 0;
    for (int y = static_cast<int>(r.rect.bottom) - 4; y < static_cast<int>(r.rect.bottom) + 1; ++y)
      for (int x = static_cast<int>(r.rect.left); x < static_cast<int>(r.rect.right); ++x) {
        const auto c = image->at(x, y);
        // Allows a summed channel difference below 40, so pixels slightly blended with the
        // background still count.
        n += std::abs(c.r - p.accent_text.r) + std::abs(c.g - p.accent_text.g) + std::abs(c.b - p.accent_text.b) < 40;
      }
    return n;
  };
  h.d.move_to({390, 55});
  h.frame(body);
  EXPECT_EQ(h.frame(body).cursor, k7_gui::CursorShape::Default);
  // Glyph parts that reach into these rows have the accent colour too, so the count at rest is the
  // baseline that the underline must exceed by 80 % of the text's width.
  const int at_rest = underline_pixels();
  h.d.move_to({r.rect.left + 5, (r.rect.top + r.rect.bottom) * 0.5f});
  h.frame(body);
  EXPECT_EQ(h.frame(body).cursor, k7_gui::CursorShape::PointingHand);
  const int hovered = underline_pixels();
  // A 1-point line under the whole text.
  EXPECT_GT(hovered, at_rest + static_cast<int>(r.rect.width() * 0.8f)) << at_rest << " " << hovered;
}

}  // namespace
