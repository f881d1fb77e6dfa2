/*
 * Drives scroll_area through whole frames and checks its size, offset, scroll bar and edge fades,
 * with scroll_handle tested apart as plain arithmetic. Layout callbacks capture test variables by
 * reference, so changing a variable between frames changes the next layout, and the
 * ScrollAreaOutput they store is the one from the last pass. The area keeps its offset and
 * measured content between frames of one Harness, which makes the order of frames and input events
 * part of each scenario. Input is queued on the driver and takes effect in the frames that follow.
 */
#include "timeline/ui/widgets/scroll_area.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "imgui.h"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Rect;
using k7_gui::Role;
using k7_gui::Vec2;
using kit_test::Harness;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Frames until the queued input is applied.
void settle(Harness& h, const std::function<void(k7_gui::Region&)>& layout) {
  // Runs at least one frame and stops as soon as none reports waiting input. The limit of 16 keeps
  // a layout that goes on waiting from hanging the test.
  for (int i = 0; i < 16; ++i)
    if (!h.frame(layout).input_waiting) break;
}

// One frame with an area holding a block of `content` points.
ScrollAreaOutput show(Harness& h, const ScrollAreaOptions& options, Vec2 content, k7_gui::FrameOutput* frame = nullptr) {
  // A frame can run the layout several times and each run overwrites this, so the caller gets the
  // result of the last pass.
  ScrollAreaOutput out;
  auto f = h.frame([&](k7_gui::Region& r) {
    out = scroll_area(r, "area", options, [&](k7_gui::Region&) { ImGui::Dummy({content.x, content.y}); });
  });
  if (frame) *frame = std::move(f);
  return out;
}

TEST(widgets_scroll_area, SizeFollowsLimitsAndContent) {
  struct Case {
    const char* name;
    ScrollAxis axis;
    float max_size;
    bool shrink;
    Vec2 content;
    Vec2 expect;  // the visible area's size in a 480 × 320 window
  };
  // A vertical area takes the full width of 480 whatever the content's width; a horizontal one
  // takes its height from the content. The 64-point minimum applies when the content has to
  // scroll: 300 points under a maximum of 10 give 64, yet 30 points under a maximum of 100 shrink
  // to 30.
  const Case cases[] = {
      {"vertical, content taller than the maximum", ScrollAxis::Vertical, 100, true, {50, 300}, {480, 100}},
      {"vertical, content shorter: shrinks", ScrollAxis::Vertical, 100, true, {50, 30}, {480, 30}},
      {"vertical, no shrinking", ScrollAxis::Vertical, 100, false, {50, 30}, {480, 100}},
      {"vertical, unbounded: the available height", ScrollAxis::Vertical, kInfinity, true, {50, 900}, {480, 320}},
      {"vertical, NaN maximum is unbounded", ScrollAxis::Vertical, std::nanf(""), true, {50, 900}, {480, 320}},
      {"vertical, tiny maximum: the minimum scrolled size", ScrollAxis::Vertical, 10, true, {50, 300}, {480, 64}},
      {"horizontal, wide content", ScrollAxis::Horizontal, kInfinity, true, {900, 40}, {480, 40}},
      {"horizontal, narrow content shrinks", ScrollAxis::Horizontal, kInfinity, true, {200, 40}, {200, 40}},
      {"horizontal, maximum", ScrollAxis::Horizontal, 300, true, {900, 25}, {300, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew per case, because all cases use the id "area" and would otherwise start with the
    // content size measured for the previous one.
    Harness h;
    ScrollAreaOptions options;
    options.axis = c.axis;
    options.max_size = c.max_size;
    options.auto_shrink = c.shrink;
    k7_gui::FrameOutput frame;
    // The first frame measures the content (laying the pass out again when
    // that changes the area's size).
    const ScrollAreaOutput out = show(h, options, c.content, &frame);
    EXPECT_FLOAT_EQ(out.rect.width(), c.expect.x);
    EXPECT_FLOAT_EQ(out.rect.height(), c.expect.y);
    EXPECT_FLOAT_EQ(out.content_size.x, c.content.x);
    EXPECT_FLOAT_EQ(out.content_size.y, c.content.y);
    // An unchanged content costs no discarded pass.
    show(h, options, c.content, &frame);
    EXPECT_EQ(frame.passes, 1);
  }
}

TEST(widgets_scroll_area, WheelScrollsItsAxisAndHandsTheOtherOn) {
  Harness h;
  ScrollAreaOutput outer, inner;
  auto layout = [&](k7_gui::Region& r) {
    ScrollAreaOptions v;
    v.max_size = 200;
    outer = scroll_area(r, "outer", v, [&](k7_gui::Region& body) {
      ScrollAreaOptions hs;
      hs.axis = ScrollAxis::Horizontal;
      inner = scroll_area(body, "inner", hs, [&](k7_gui::Region&) { ImGui::Dummy({1000, 50}); });
      ImGui::Dummy({100, 600});
    });
  };
  h.frame(layout);
  h.frame(layout);
  // 1000 points of content in a view 480 wide leave 520 to scroll.
  EXPECT_FLOAT_EQ(inner.max_offset, 520.0f);
  EXPECT_FLOAT_EQ(outer.max_offset, 450.0f);  // 50 + 600 in 200
  // Over the horizontal area: a sideways wheel scrolls it, a vertical one the outer area.
  h.d.move_to({100, 20});
  // A negative wheel delta moves the offset forward, so -30 ends as an offset of +30.
  h.d.push(k7_gui::WheelEvent{-30, 0});
  h.frame(layout);
  h.frame(layout);
  EXPECT_FLOAT_EQ(inner.offset, 30.0f);
  EXPECT_FLOAT_EQ(outer.offset, 0.0f);
  h.d.push(k7_gui::WheelEvent{0, -40});
  h.frame(layout);
  h.frame(layout);
  EXPECT_FLOAT_EQ(inner.offset, 30.0f);
  EXPECT_FLOAT_EQ(outer.offset, 40.0f);
  // At 40 of 450 there is content out of sight on both sides.
  EXPECT_TRUE(outer.before_hidden());
  EXPECT_TRUE(outer.after_hidden());
  // Past the end: clamped.
  h.d.push(k7_gui::WheelEvent{0, -5000});
  h.frame(layout);
  h.frame(layout);
  EXPECT_FLOAT_EQ(outer.offset, 450.0f);
  EXPECT_FLOAT_EQ(outer.max_offset, 450.0f);
  EXPECT_FALSE(outer.after_hidden());
}

TEST(widgets_scroll_area, ScrollIntoViewAndScrollTo) {
  Harness h;
  ScrollAreaOutput out;
  Rect row_rect;
  bool reveal = false;
  std::optional<float> to;
  auto layout = [&](k7_gui::Region& r) {
    // Options are rebuilt in each pass, so the current value of the captured variable is what the
    // area sees.
    ScrollAreaOptions options;
    options.max_size = 100;
    options.scroll_to = to;
    out = scroll_area(r, "list", options, [&](k7_gui::Region& inner) {
      for (int i = 0; i < 20; ++i) {
        ImGui::Dummy({100, 28});
        if (i == 14) {
          // Item rectangles are in screen coordinates and move with the offset. After a frame,
          // row_rect therefore tells where the last pass put the row, which is what the checks
          // against out.rect need.
          const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
          row_rect = {mn.x, mn.y, mx.x, mx.y};
          if (reveal) scroll_into_view(inner, row_rect);
        }
      }
    });
  };
  h.frame(layout);
  EXPECT_FLOAT_EQ(out.offset, 0.0f);
  reveal = true;
  // The request is made while the content is being laid out, when the pass has already used the
  // old offset. Another pass in the same frame applies the new one: row 14 spans 392 to 420, so
  // its bottom meets that of the 100-point view at offset 320.
  k7_gui::FrameOutput f = h.frame(layout);
  // The rendered pass already shows the row, its bottom at the area's bottom.
  EXPECT_GE(f.passes, 2);
  EXPECT_NEAR(row_rect.bottom, out.rect.bottom, 0.5f);
  EXPECT_GE(row_rect.top, out.rect.top);
  const float kept = out.offset;
  f = h.frame(layout);  // already in view: no move, no discard
  EXPECT_EQ(f.passes, 1);
  EXPECT_FLOAT_EQ(out.offset, kept);
  // Switched off before scroll_to is used, so that two requests for different offsets do not meet
  // in one frame.
  reveal = false;
  to = 0.0f;
  h.frame(layout);
  EXPECT_FLOAT_EQ(out.offset, 0.0f);
  to = 1e9f;  // clamped
  h.frame(layout);
  EXPECT_FLOAT_EQ(out.offset, out.max_offset);
}

TEST(widgets_scroll_area, ScrollIntoViewSideways) {
  Harness h(false, {300, 100});
  ScrollAreaOutput out;
  Rect tab;
  int reveal = -1;
  auto layout = [&](k7_gui::Region& r) {
    ScrollAreaOptions options;
    options.axis = ScrollAxis::Horizontal;
    out = scroll_area(r, "tabs", options, [&](k7_gui::Region& inner) {
      for (int i = 0; i < 10; ++i) {
        // The gap of 4 goes before every tab but the first, so tab i starts at 104 * i.
        if (i > 0) ImGui::SameLine(0, 4);
        ImGui::Dummy({100, 28});
        if (i == reveal) {
          const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
          tab = {mn.x, mn.y, mx.x, mx.y};
          scroll_into_view(inner, tab);
        }
      }
    });
  };
  h.frame(layout);
  h.frame(layout);
  // Ten tabs of 100 and nine gaps of 4: 1000 + 36 = 1036.
  EXPECT_FLOAT_EQ(out.content_size.x, 1036.0f);
  reveal = 7;  // 728..828: past the right edge
  h.frame(layout);
  // The smallest move that shows the tab puts its right edge on the view's: 828 - 300 = 528, which
  // leaves content hidden before the view.
  EXPECT_NEAR(tab.right, out.rect.right, 0.5f);
  EXPECT_TRUE(out.before_hidden());
  reveal = 1;  // 104..204: now left of the view
  h.frame(layout);
  // Coming from the other side, the near edge is the left one, so the offset becomes 104 and not a
  // value that lines up the right edges.
  EXPECT_NEAR(tab.left, out.rect.left, 0.5f);
  reveal = 0;
  h.frame(layout);
  EXPECT_FLOAT_EQ(out.offset, 0.0f);
  EXPECT_FALSE(out.before_hidden());
}

TEST(widgets_scroll_area, StickToEndFollowsGrowthUntilScrolledAway) {
  Harness h;
  ScrollAreaOutput out;
  // Three rows make 60 points in an area of 100. With nothing to scroll, the area counts as being
  // at its end, so the growth that follows is tracked from here.
  int rows = 3;
  auto layout = [&](k7_gui::Region& r) {
    ScrollAreaOptions options;
    options.max_size = 100;
    options.stick_to_end = true;
    out = scroll_area(r, "chat", options, [&](k7_gui::Region&) {
      for (int i = 0; i < rows; ++i) ImGui::Dummy({100, 20});
    });
  };
  h.frame(layout);
  rows = 20;  // grows past the area: the rendered pass shows the end
  h.frame(layout);
  // 20 rows of 20 are 400 points; less the 100 in view, the end is at 300. With 22 rows it is 440
  // - 100 = 340.
  EXPECT_FLOAT_EQ(out.max_offset, 300.0f);
  EXPECT_FLOAT_EQ(out.offset, 300.0f);
  rows = 22;
  h.frame(layout);
  EXPECT_FLOAT_EQ(out.offset, 340.0f);
  // Scrolled away from the end: growth no longer moves it.
  h.d.move_to({100, 50});
  // A positive delta scrolls back towards the start and so releases the hold on the end.
  h.d.push(k7_gui::WheelEvent{0, 100});
  settle(h, layout);
  const float kept = out.offset;
  // The end was at 340, so a value below 339 proves a real move and not a rounding difference.
  EXPECT_LT(kept, 339.0f);
  rows = 25;
  h.frame(layout);
  h.frame(layout);
  // 25 rows put the end at 400, but the offset must stay where the user left it.
  EXPECT_FLOAT_EQ(out.offset, kept);
  // Back at the end: follows again.
  h.d.push(k7_gui::WheelEvent{0, -5000});
  settle(h, layout);
  EXPECT_FLOAT_EQ(out.offset, out.max_offset);
  rows = 30;
  h.frame(layout);
  // 30 rows of 20 less 100 in view: 600 - 100 = 500, reached within the single frame in which the
  // rows were added.
  EXPECT_FLOAT_EQ(out.offset, 500.0f);
  EXPECT_FLOAT_EQ(out.max_offset, 500.0f);
}

// The area grows taller while it shows the end (its offset is cut back to
// the new end) and, in the same frame, its content grows: it still follows.
TEST(widgets_scroll_area, StickToEndKeepsFollowingWhenTheAreaGrows) {
  Harness h;
  ScrollAreaOutput out;
  int rows = 20;
  float height = 100;
  auto layout = [&](k7_gui::Region& r) {
    ScrollAreaOptions options;
    options.max_size = height;
    options.stick_to_end = true;
    out = scroll_area(r, "chat", options, [&](k7_gui::Region&) {
      for (int i = 0; i < rows; ++i) ImGui::Dummy({100, 20});
    });
  };
  h.frame(layout);
  h.frame(layout);
  ASSERT_FLOAT_EQ(out.offset, 300.0f);
  // Height and rows change before the same frame. The taller area alone would put the end at 400 -
  // 160 = 240, below the old offset of 300; that forced cut must not be taken for the user
  // scrolling away. With the new row the end is 420 - 160 = 260.
  height = 160;
  rows = 21;
  h.frame(layout);
  EXPECT_FLOAT_EQ(out.max_offset, 260.0f);
  EXPECT_FLOAT_EQ(out.offset, 260.0f);
  rows = 23;
  h.frame(layout);
  // 23 rows: 460 - 160 = 300. It equals the first offset by arithmetic alone, since the area and
  // the content have both grown.
  EXPECT_FLOAT_EQ(out.offset, 300.0f);
}

TEST(widgets_scroll_area, CentredScrollIntoViewAndVisibilityProbe) {
  Harness h;
  ScrollAreaOutput out;
  std::vector<Rect> rows(20);
  // Written again in each pass, so after a frame it holds the answers for the offset that was
  // finally shown.
  std::vector<bool> probed(20);
  std::optional<Rect> clip;
  int reveal = -1;
  auto layout = [&](k7_gui::Region& r) {
    ScrollAreaOptions options;
    options.max_size = 100;
    out = scroll_area(r, "list", options, [&](k7_gui::Region& inner) {
      clip = scroll_area_clip(inner);
      for (int i = 0; i < 20; ++i) {
        ImGui::Dummy({100, 20});
        const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
        rows[i] = {mn.x, mn.y, mx.x, mx.y};
        probed[i] = visible_in_scroll_area(inner, rows[i]);
        if (i == reveal) scroll_into_view(inner, rows[i], ScrollAlign::Center);
      }
    });
  };
  h.frame(layout);
  ASSERT_TRUE(clip.has_value());
  EXPECT_FLOAT_EQ(clip->top, out.rect.top);
  EXPECT_FLOAT_EQ(clip->bottom, out.rect.bottom);
  // The view covers 0 to 100, which is rows 0 to 4. Row 5 starts exactly at 100, and touching the
  // edge does not count as visible.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(probed[i], i < 5) << i;
  // The row's middle is at 210 and half the view is 50, hence 210 - 50 = 160.
  reveal = 10;  // 200..220 in content: centred means offset 160
  h.frame(layout);
  EXPECT_FLOAT_EQ(out.offset, 160.0f);
  EXPECT_NEAR((rows[10].top + rows[10].bottom) * 0.5f, (out.rect.top + out.rect.bottom) * 0.5f, 0.5f);
  // The view now covers 160 to 260. Row 7 ends at 160 and row 13 starts at 260, so both touch it
  // and are left out.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(probed[i], i >= 8 && i <= 12) << i;
  // Centred even when already visible (the edge mode would not move).
  reveal = 9;
  h.frame(layout);
  // Row 9 spans 180 to 200 and was in view at offset 160; centring it still moves the offset to
  // 190 - 50 = 140.
  EXPECT_FLOAT_EQ(out.offset, 140.0f);
  // Outside any area: no rectangle, everything counts as visible.
  h.frame([&](k7_gui::Region& r) {
    clip = scroll_area_clip(r);
    probed[0] = visible_in_scroll_area(r, {-500, -500, -400, -400});
  });
  EXPECT_FALSE(clip.has_value());
  EXPECT_TRUE(probed[0]);
}

TEST(widgets_scroll_area, ScrollHandleGeometry) {
  struct Case {
    float track, visible, content, offset, max_offset, min_length;
    ScrollHandle expect;
  };
  // The length is the track times visible over content, 100 * 100 / 400 = 25, and the start is the
  // offset's share of the free track, 150 / 300 * 75 = 37.5. The minimum length wins over that
  // share, and the track wins over the minimum: 12 on a track of 8 gives 8. A NaN offset counts as
  // 0, and a track of 0 yields an empty handle without a division spoiling the result.
  const Case cases[] = {
      {100, 100, 400, 0, 300, 12, {0, 25}},
      {100, 100, 400, 300, 300, 12, {75, 25}},
      {100, 100, 400, 150, 300, 12, {37.5f, 25}},
      {100, 100, 100000, 0, 99900, 12, {0, 12}},      // never shorter than the minimum
      {100, 100, 100000, 99900, 99900, 12, {88, 12}},
      {8, 8, 100, 0, 92, 12, {0, 8}},                // never longer than the track
      {100, 100, 400, -5, 300, 12, {0, 25}},          // offsets clamped
      {100, 100, 400, std::nanf(""), 300, 12, {0, 25}},
      {0, 0, 400, 0, 400, 12, {0, 0}},
  };
  for (const Case& c : cases) {
    const ScrollHandle got = scroll_handle(c.track, c.visible, c.content, c.offset, c.max_offset, c.min_length);
    EXPECT_FLOAT_EQ(got.start, c.expect.start) << c.content << " " << c.offset;
    EXPECT_FLOAT_EQ(got.length, c.expect.length) << c.content << " " << c.offset;
  }
}

TEST(widgets_scroll_area, BarShowsOnlyWhenNeededAndDrags) {
  Harness h;
  ScrollAreaOptions options;
  options.max_size = 100;
  Vec2 content{200, 50};
  ScrollAreaOutput out;
  k7_gui::FrameOutput f;
  auto layout = [&](k7_gui::Region& r) {
    out = scroll_area(r, "area", options, [&](k7_gui::Region&) { ImGui::Dummy({content.x, content.y}); });
  };
  h.frame(layout);
  f = h.frame(layout);
  // 50 points fit in 100, so there is no bar at all, not even a disabled one among the access
  // nodes.
  EXPECT_EQ(kit_test::find_node(f, Role::Slider, "Scroll bar"), nullptr);
  content.y = 400;
  h.frame(layout);
  f = h.frame(layout);
  const k7_gui::AccessNode* bar = kit_test::find_node(f, Role::Slider, "Scroll bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->value, "0%");
  // 4 wide at the right edge of the area.
  EXPECT_FLOAT_EQ(bar->rect.right, out.rect.right);
  EXPECT_FLOAT_EQ(bar->rect.right - bar->rect.left, 4.0f);
  // Drag the handle (25 long for 100 of 400) down by 30: 30 / 75 of 300.
  const float x = out.rect.right - 2;
  // The handle covers 0 to 25 at offset 0, so a press at 10 takes hold of the handle and not the
  // track.
  h.d.move_to({x, 10});
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
  // Press, move and release are settled one after the other, so the area sees a drag in separate
  // steps.
  settle(h, layout);
  h.d.move_to({x, 40});
  settle(h, layout);
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
  settle(h, layout);
  f = h.frame(layout);
  // The handle can travel 100 - 25 = 75 points for 300 points of content, so 30 / 75 * 300 = 120,
  // which is 40% of the range.
  EXPECT_NEAR(out.offset, 120.0f, 0.5f);
  // Looked up again because f has been assigned a new output since the node was last found.
  bar = kit_test::find_node(f, Role::Slider, "Scroll bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->value, "40%");
  // A press on the track away from the handle centres the handle there.
  h.d.move_to({x, 99});
  // The handle now lies at 30 to 55, so 99 is on the bare track. Centred there it would start at
  // 86.5, past its last position of 75, so it stops at the end and the offset is the maximum.
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
  settle(h, layout);
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
  settle(h, layout);
  h.frame(layout);
  EXPECT_FLOAT_EQ(out.offset, out.max_offset);
}

// Within 4 of `want` in every channel (a gradient's first pixel is sampled
// half a pixel inward).
::testing::AssertionResult near_color(k7_gui::Color got, k7_gui::Color want) {
  // The largest difference of the four channels decides, so one channel that is off by more than 4
  // fails the match, alpha included.
  const int d = std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b),
                          std::abs(got.a - want.a)});
  if (d <= 4) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << int(got.r) << "," << int(got.g) << "," << int(got.b) << ","
                                       << int(got.a) << " want " << int(want.r) << "," << int(want.g) << ","
                                       << int(want.b) << "," << int(want.a);
}

TEST(widgets_scroll_area, EdgeFadesPaintTheSurfaceAtHiddenEdges) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Harness h(dark, {400, 100});
    std::optional<float> to;
    auto layout = [&](k7_gui::Region& r) {
      ScrollAreaOptions options;
      options.axis = ScrollAxis::Horizontal;
      options.scroll_to = to;
      options.edge_fade = palette_surface();
      scroll_area(r, "strip", options, [&](k7_gui::Region&) {
        // Content in a colour unlike the surface, across the whole strip.
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // Drawn from the cursor's screen position, the rectangle moves with the offset. It has one
        // colour throughout, so a pixel that is not red comes from the fade and not from where the
        // content was scrolled.
        ImGui::GetWindowDrawList()->AddRectFilled(p, {p.x + 1200, p.y + 40}, IM_COL32(200, 30, 30, 255));
        // Drawing into the list takes up no layout space; this block is what gives the area 1200
        // points to scroll.
        ImGui::Dummy({1200, 40});
      });
    };
    // Read inside a frame of its own, where palette_surface() is called under the same conditions
    // as in the layout above.
    const k7_gui::Color surface = [&] {
      k7_gui::Color c;
      h.frame([&](k7_gui::Region&) { c = palette_surface(); });
      return c;
    }();
    const k7_gui::Color red = k7_gui::Color::from_rgb(200, 30, 30);
    h.frame(layout);
    h.frame(layout);
    auto image = h.d.pixels(k7_gui::Color::from_rgb(0, 0, 0));
    ASSERT_TRUE(image.has_value()) << image.error();
    // At the start: the left edge shows the content, the right edge the surface.
    EXPECT_EQ(image->at(0, 20), red);
    // 399 is the last column of the 400-point window, where the fade should have reached the full
    // surface colour.
    EXPECT_TRUE(near_color(image->at(399, 20), surface));
    EXPECT_EQ(image->at(200, 20), red);
    // The range is 1200 - 400 = 800, so 400 leaves the same amount hidden on both sides.
    to = 400.0f;  // scrolled into the middle: both edges fade
    h.frame(layout);
    image = h.d.pixels(k7_gui::Color::from_rgb(0, 0, 0));
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(near_color(image->at(0, 20), surface));
    EXPECT_TRUE(near_color(image->at(399, 20), surface));
    EXPECT_EQ(image->at(30, 20), red);  // past the 24 points
  }
}

}  // namespace
