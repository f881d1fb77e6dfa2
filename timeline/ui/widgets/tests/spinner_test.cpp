/*
 * Checks the spinner's arc geometry, its drawing over time, the hand-over to a live native
 * indicator and the shimmer used for text. The pure functions are compared with worked numbers.
 * The widgets run in a headless driver whose clock the tests step with advance(), and run()
 * returns just the vertices that a body added, so two moments can be compared as geometry.
 */
#include "timeline/ui/widgets/spinner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/native_indicator.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/arc_points.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

using namespace widgets;
using k7_gui::Rect;
using k7_gui::Vec2;

TEST(widgets_arc_points, FormulaAndRanges) {
  // Four segments over π put point i at π·i/4, so the end angle π is not itself a point.
  const Arc arc{{0, 0, 20, 10}, 4.0f, 0.0, std::numbers::pi, 4};
  const auto pts = arc_points(arc, 0, 4);
  ASSERT_EQ(pts.size(), 4u);
  // Centre (10, 5); angles 0, π/4, π/2, 3π/4.
  const double a[] = {0, std::numbers::pi / 4, std::numbers::pi / 2, 3 * std::numbers::pi / 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(pts[i].x, 10.0f + 4.0f * static_cast<float>(std::cos(a[i])));
    EXPECT_FLOAT_EQ(pts[i].y, 5.0f + 4.0f * static_cast<float>(std::sin(a[i])));
  }
  // A sub-range gives the same points in index order.
  const auto mid = arc_points(arc, 1, 3);
  ASSERT_EQ(mid.size(), 2u);
  EXPECT_EQ(mid[0], pts[1]);
  EXPECT_EQ(mid[1], pts[2]);
  // An empty range, a reversed one (4 to 1) and an arc without segments give no points, even when
  // the range asked for runs past the count.
  EXPECT_TRUE(arc_points(arc, 3, 3).empty());
  EXPECT_TRUE(arc_points(arc, 4, 1).empty());
  EXPECT_TRUE(arc_points(Arc{{0, 0, 1, 1}, 1, 0, 1, 0}, 0, 5).empty());
}

TEST(widgets_spinner, GeometryTable) {
  struct Row {
    Rect rect;
    float radius;
    std::size_t segments;
  };
  // The radius is half the shorter side less 2: 40 by 24 gives 12 − 2 = 10, and 3 by 12 gives 1.5
  // − 2 = −0.5, so it is not held at zero. The segment count follows the radius (18.5 gives 19)
  // but stays within 8 to 128.
  const Row rows[] = {
      {{0, 0, 12, 12}, 4, 8},       {{0, 0, 300, 300}, 148, 128}, {{0, 0, 3, 12}, -0.5f, 8},
      {{0, 0, 40, 24}, 10, 10},     {{0, 0, 41, 41}, 18.5f, 19},  {{0, 0, 0, 0}, -2, 8},
      {{0, 0, 2000, 2000}, 998, 128},
  };
  for (const Row& r : rows) {
    const SpinnerGeometry g = spinner_geometry(r.rect);
    EXPECT_FLOAT_EQ(g.radius, r.radius) << r.rect.width();
    EXPECT_EQ(g.segments, r.segments) << r.rect.width();
  }
  // Converting NaN to an integer is undefined in C++, so a NaN side has to end at the lower bound
  // of 8 before any conversion.
  EXPECT_EQ(spinner_geometry({0, 0, std::nanf(""), 5}).segments, 8u);
}

TEST(widgets_spinner, ArcShapes) {
  // Still arc (t = 0.25): starts straight down and spans sin(0.25)·240°.
  const Rect r{0, 0, 40, 40};
  const auto still = spinner_arc(r, 0.25);
  // A side of 40 gives radius 18 and so 18 points. The first is 18 straight below the centre: 20 +
  // 18 = 38.
  ASSERT_EQ(still.size(), 18u);
  EXPECT_NEAR(still[0].x, 20.0f, 1e-4f);
  EXPECT_NEAR(still[0].y, 38.0f, 1e-4f);
  // At t = π the sweep is 0 up to rounding: every point sits on the first.
  for (Vec2 p : spinner_arc(r, std::numbers::pi)) {
    EXPECT_NEAR(p.x, spinner_arc(r, std::numbers::pi)[0].x, 1e-4f);
    EXPECT_NEAR(p.y, spinner_arc(r, std::numbers::pi)[0].y, 1e-4f);
  }
  // A negative radius mirrors the arc through the centre.
  const auto narrow = spinner_arc({0, 0, 3, 12}, 0.25);
  ASSERT_EQ(narrow.size(), 8u);
  // With radius −0.5 the start, normally below the centre at y 6, lands half a pixel above it.
  EXPECT_NEAR(narrow[0].y, 6.0f - 0.5f, 1e-5f);
  // arc_shape: fraction 1 is 240 degrees.
  const auto full = arc_shape(r, 0.0, 1.0);
  // The last of n points is one step short of the full sweep: with 18 points it lies at 240° ·
  // 17/18, about 226.7°.
  const double last = 4.0 * std::numbers::pi / 3.0 * (full.size() - 1) / full.size();
  EXPECT_NEAR(full.back().x, 20.0f + 18.0f * std::cos(last), 1e-3);
  EXPECT_NEAR(full.back().y, 20.0f + 18.0f * std::sin(last), 1e-3);
}

// Vertices `body` adds to the window's draw list in one frame.
std::vector<ImDrawVert> run(k7_gui::HeadlessDriver& d, const std::function<void(k7_gui::Region&)>& body) {
  std::vector<ImDrawVert> out;
  d.frame([&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("spin", [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      ImDrawList* list = ImGui::GetWindowDrawList();
      // The list may already hold vertices of the window itself, so only those added after this
      // mark are returned.
      const int before = list->VtxBuffer.Size;
      body(region);
      // Copied out, because ImGui reuses the draw list's buffer in later frames and a pointer into
      // it would go stale.
      out.assign(list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size);
    });
  });
  return out;
}

// Compares positions and colours exactly and in order; texture coordinates are left out.
bool same(const std::vector<ImDrawVert>& a, const std::vector<ImDrawVert>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].pos.x != b[i].pos.x || a[i].pos.y != b[i].pos.y || a[i].col != b[i].col) return false;
  return true;
}

TEST(widgets_spinner, AnimationsOffIsStillAndQuiet) {
  k7_gui::HeadlessDriver d({.size = {200, 100}});
  d.gui().style().animation_time = 0.0f;
  auto draw = [](k7_gui::Region& region) { spinner(region); };
  run(d, draw);
  d.advance(0.5);
  const auto first = run(d, draw);
  EXPECT_EQ(d.gui().repaint()->pending(), 0u);
  // If the arc still followed the clock, these 0.37 s would change its vertices. The pending count
  // covers the other half: a still spinner must not keep waking an idle window.
  d.advance(0.37);
  const auto second = run(d, draw);
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(same(first, second));
  EXPECT_EQ(d.gui().repaint()->pending(), 0u);
}

TEST(widgets_spinner, AnimationsOnAskForARepaintWithin33Ms) {
  k7_gui::HeadlessDriver d({.size = {200, 100}});
  d.gui().style().animation_time = 0.1f;
  auto draw = [](k7_gui::Region& region) { spinner(region); };
  run(d, draw);
  const auto a = run(d, draw);
  d.advance(0.02);
  // The repaint deadline below is measured from this clock value, taken just before the spinner
  // asks for it.
  const double frame_time = d.now();
  const auto out = d.frame([&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("spin", [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      spinner(region);
    });
  });
  (void)out;
  d.advance(0.02);
  // The request made in the previous frame shows up in this frame's causes. The body is empty so
  // that no new spinner takes part, and causes with other labels are skipped.
  const auto next = d.frame([](k7_gui::GuiContext&) {});
  bool found = false;
  for (const auto& c : next.causes) {
    if (c.label != "spinner") continue;
    found = true;
    EXPECT_LE(c.deadline - frame_time, 0.033 + 1e-9);
    EXPECT_NE(c.file.find("spinner"), std::string::npos);
  }
  EXPECT_TRUE(found);
  // The arc moves with the clock.
  d.advance(0.1);
  EXPECT_FALSE(same(a, run(d, draw)));
}

TEST(widgets_spinner, LiveNativeIndicatorPaintsNothing) {
  k7_gui::HeadlessDriver d({.size = {200, 100}});
  d.gui().style().animation_time = 0.0f;
  const Rect rect{20, 20, 32, 32};
  const Color bg = Color::from_rgb(30, 30, 30);
  auto draw = [&](k7_gui::Region& region) { indicator_spinner(region, rect, k7_gui::Id::from("row").with("activity"), bg); };
  // Registry off: the arc is painted.
  EXPECT_FALSE(run(d, draw).empty());
  // Turning the registry on does not hide the arc by itself. The next frame still paints it and
  // also queues a request carrying the rectangle and background; once that request is handed back
  // as live, the arc is left out. The order therefore matters: flag, frame, take, set live, frame.
  d.gui().memory().put(k7_gui::Id::from(k7_gui::kNativeIndicatorEnabledId), true);
  EXPECT_FALSE(run(d, draw).empty());  // on, but nothing live yet
  auto requests = k7_gui::take_indicator_requests(d.gui());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].background, bg);
  EXPECT_EQ(requests[0].rect, rect);
  k7_gui::set_live_indicators(d.gui(), requests);
  EXPECT_TRUE(run(d, draw).empty());
}

TEST(widgets_spinner_shimmer, BrightnessAndJob) {
  struct Row {
    std::size_t index, count;
    float time;
    bool is_static;
    float want;
  };
  // A sweep takes 1.6 s, and its centre runs from −6 to count + 6: phase = time / 1.6, centre =
  // phase · (count + 12) − 6. For one character at 0.8 s this gives 0.5 · 13 − 6 = 0.5. Brightness
  // is 1 at the centre, 0.9 at half a character away and 0 at six. A NaN time gives 0.
  const Row rows[] = {
      {0, 1, 0.0f, false, 0.0f},    // centre −6
      {0, 1, 0.8f, false, 0.9f},    // phase 0.5: centre 0.5
      {0, 1, 0.8f, true, 0.0f},     // static
      {0, 0, 0.8f, false, 0.9f},    // an empty text counts as one character
      {3, 8, 0.72f, false, 1.0f},   // phase 0.45: centre 20·0.45 − 6 = 3
      {0, 1, 2.4f, false, 0.9f},    // 1.5 sweeps: phase 0.5 again
      {0, 1, std::nanf(""), false, 0.0f},
  };
  for (const Row& r : rows)
    EXPECT_NEAR(shimmer_brightness(r.index, r.count, r.time, r.is_static), r.want, 1e-5f)
        << r.index << "/" << r.count << " at " << r.time;

  // palette_slot() refers to state shared beyond this test, so the old palette is saved here and
  // written back in the last line.
  Palette saved = palette_slot();
  palette_slot() = palette_for_theme(0, true);
  const Palette p = palette();
  // The literal is split because 'b' is a hex digit: written in one piece, the escape before it
  // would swallow the letter.
  const auto job = weighted_text_job("a\xC3\xA9" "b", 0.8f, true);
  // There is one section per character, not per byte: the é takes two bytes, so the middle section
  // covers bytes 1 to 3.
  ASSERT_EQ(job.sections.size(), 3u);
  EXPECT_EQ(job.text, "a\xC3\xA9" "b");
  EXPECT_EQ(job.sections[1].byte_start, 1u);
  EXPECT_EQ(job.sections[1].byte_end, 3u);
  for (const auto& s : job.sections) {
    EXPECT_EQ(s.format.color, p.text_muted);
    EXPECT_EQ(s.format.weight, 500.0f);
    EXPECT_EQ(s.format.size, 13.0f);
    EXPECT_EQ(s.format.family, k7_text_job::FontFamily::proportional());
  }
  EXPECT_EQ(job.wrap, k7_text_job::TextWrapping{});
  const auto lit = weighted_text_job("x", 0.8f, false);
  // One character at 0.8 s has brightness 0.9, as in the table above, and that is the blend factor
  // between the muted and the full text colour.
  EXPECT_EQ(lit.sections[0].format.color, blend_colors(p.text_muted, p.text, 0.9f));
  palette_slot() = saved;
}

}  // namespace
