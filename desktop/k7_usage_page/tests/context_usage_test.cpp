// The context-usage ring and card: animation, colours, texts, nodes and
// pixels, drawn headless.
#include "desktop/k7_usage_page/context_usage.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace k7_usage_page {
namespace {

using k7_gui::Role;

// The whole request goes into the first usage field and the other four stay 0, so the occupancy is
// simply request / window. measured(80, 100) gives 0.8; a window of nullopt leaves the occupancy
// unknown.
ContextUsageInput measured(std::uint64_t request, std::optional<std::uint64_t> window) {
  ContextUsageInput in;
  in.last_usage = k7_engine::TokenUsage{request, 0, 0, 0, 0};
  in.context_limit = window;
  return in;
}

// Each channel within `tolerance` (edges are anti-aliased).
bool close_to(widgets::Color a, widgets::Color b, int tolerance = 48) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The whole painted run has to match, so "5" in a case's shown list is not satisfied by "52K" or
// "500".
bool painted_text(const k7_gui::FrameOutput& out, std::string_view text) {
  for (const auto& t : out.texts)
    if (t.text == text) return true;
  return false;
}

TEST(ContextUsageRing, ColoursArcAndTooltipTexts) {
  kit_test::Harness h;
  h.frame([](k7_gui::Region&) {});
  // 0.74 and 0.75 lie on either side of the warning limit, and 0.90 checks that the danger limit
  // itself already counts as danger.
  EXPECT_EQ(usage_color(0.74), widgets::palette_text_body());
  EXPECT_EQ(usage_color(0.75), widgets::palette_warning());
  EXPECT_EQ(usage_color(0.80), widgets::palette_warning());
  EXPECT_EQ(usage_color(0.90), widgets::palette_danger());
  EXPECT_EQ(usage_color(std::nullopt), widgets::palette_text_body());

  const auto arc = ring_arc({0, 0}, 7, 0.25);
  ASSERT_EQ(arc.size(), 13u);  // ⌈48 × 0.25⌉ + 1
  EXPECT_NEAR(arc.front().x, 0, 1e-4);
  EXPECT_NEAR(arc.front().y, -7, 1e-4);  // the top
  EXPECT_NEAR(arc.back().x, 7, 1e-4);    // a quarter clockwise on screen: the right
  EXPECT_NEAR(arc.back().y, 0, 1e-4);
  // ⌈48 × 0.001⌉ is 1, which the minimum of 2 segments raises, so a tiny share still gives 3
  // points.
  EXPECT_EQ(ring_arc({0, 0}, 7, 0.001).size(), 3u);

  EXPECT_EQ(ring_tooltip(std::nullopt), "Chat context: awaiting a measured request");
  EXPECT_EQ(ring_tooltip(0.004), "Chat context: <1% of model window (last measured request)");
  // The percentage is cut down, not rounded: 0.996 reads 99%, so a nearly full window is not
  // reported as full. Above the limit it is not capped, and 1.3 reads 130%.
  EXPECT_EQ(ring_tooltip(0.996), "Chat context: 99% of model window (last measured request)");
  EXPECT_EQ(ring_tooltip(1.3), "Chat context: 130% of model window (last measured request)");
}

TEST(ContextUsageAnimation, EasesOncePerIdAndJumpsWithReducedMotion) {
  kit_test::Harness h;
  const k7_gui::Id a = k7_gui::Id::from("a"), b = k7_gui::Id::from("b");
  std::vector<double> seen;
  // Both ids are asked for in the same frame, so a change to one target would show up if it
  // disturbed the other.
  const auto step = [&](double ta, double tb) {
    h.frame([&](k7_gui::Region& r) {
      seen = {animated_usage_value(*r.ctx, a, ta), animated_usage_value(*r.ctx, b, tb)};
    });
  };
  step(100, 5);
  EXPECT_EQ(seen, (std::vector<double>{100, 5}));  // shown at once the first time
  // The target changes in this frame, so no time has passed since the move began and the old
  // value, 100, is still shown.
  step(200, 5);
  EXPECT_EQ(seen[0], 100);  // starts from where it was
  EXPECT_EQ(seen[1], 5);    // the other id stays
  // 0.225 s is half of the 0.45 s move: 1 − 0.5³ = 0.875, so the way from 100 to 200 stands at
  // 187.5.
  h.d.advance(0.225);       // halfway: 1 − 0.5³
  step(200, 5);
  EXPECT_NEAR(seen[0], 100 + 100 * 0.875, 1e-6);
  // Well past the end of the move the value is compared exactly, because it must land on the
  // target and not merely near it.
  h.d.advance(1.0);
  h.frame([&](k7_gui::Region& r) { seen = {animated_usage_value(*r.ctx, a, 200)}; });
  EXPECT_EQ(seen[0], 200);
  EXPECT_EQ(ease_out_cubic(-1), 0.0);
  EXPECT_EQ(ease_out_cubic(2), 1.0);

  // Reduced motion: the target at once.
  h.frame([&](k7_gui::Region& r) {
    // Without the zero animation time this frame would still show 200, the value the id had
    // reached before.
    r.ctx->style().animation_time = 0;
    seen = {animated_usage_value(*r.ctx, a, 10)};
  });
  EXPECT_EQ(seen[0], 10);
}

TEST(ContextUsageRing, NodeTooltipAndBusyHold) {
  kit_test::Harness h(false, {200, 100});
  ContextUsageInput in = measured(40, 100);
  bool open = false;
  const auto frame = [&] {
    return h.frame([&](k7_gui::Region& r) {
      ImGui::SetCursorScreenPos({50, 50});
      // The flag flips after the ring was drawn with its old value, so the node's toggled state
      // follows one frame later.
      if (context_usage_ring(r, in, open).clicked) open = !open;
    });
  };
  auto out = frame();
  const k7_gui::AccessNode* ring = kit_test::find_node(out, Role::Button, "Context usage");
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->toggled, false);
  EXPECT_EQ(ring->rect.width(), 28.0f);
  // The ring is 28 wide and starts at (50, 50), so its centre is (64, 64). The pointer stays
  // there, which later brings up the tooltip.
  h.d.click_at({64, 64});
  frame();
  out = frame();
  EXPECT_TRUE(open);
  out = frame();  // the click's frame drew the ring before it was flipped
  EXPECT_EQ(kit_test::find_node(out, Role::Button, "Context usage")->toggled, true);
  // Hovered long enough: the tooltip.
  h.d.advance(1.0);
  frame();
  out = frame();
  EXPECT_TRUE(painted_text(out, "Chat context: 40% of model window (last measured request)"));
  // Busy without a new measurement: the ring keeps 40 %.
  in = ContextUsageInput{};
  // The input now has no last_usage at all, so the 40% can come from nowhere but the ring's own
  // memory. Clearing busy with the same empty input drops it back to awaiting.
  in.busy = true;
  out = frame();
  EXPECT_TRUE(painted_text(out, "Chat context: 40% of model window (last measured request)"));
  in.busy = false;
  out = frame();
  EXPECT_TRUE(painted_text(out, "Chat context: awaiting a measured request"));
}

TEST(ContextUsageCard, HeaderFormsAndSections) {
  struct Case {
    const char* name;
    ContextUsageInput input;
    std::vector<std::string> shown, absent;
  };
  // With the 1,000 cached tokens added below, the context is 51,000 + 1,000 = 52,000 of 200,000,
  // hence "~52K" and "26% of limit".
  ContextUsageInput full = measured(51'000, 200'000);
  full.last_usage->cache_read = 1000;
  // These tokens sum to 1,700; the reply estimate of 100 is added on top, giving "1.8K" processed
  // and 200 + 100 = 300 for output and reasoning. The cost is in nano-dollars: 50,000,000 is
  // $0.05.
  full.chat_totals = ChatUsageTotals{50'000'000, {1000, 200, 0, 500, 0}};
  full.reply_estimate = 100;
  full.project_name = "site";
  // The five ones sum to the "5" tokens of the project, and 250,000,000 nano-dollars are the $0.25
  // of the last day.
  full.project_totals = ProjectUsageTotals{false, 250'000'000, {}, 0, {1, 1, 1, 1, 1}, 7};
  ContextUsageInput unavailable = full;
  unavailable.project_totals = ProjectUsageTotals{.unavailable = true};
  ContextUsageInput loading = full;
  loading.project_totals.reset();
  ContextUsageInput bare;
  const Case cases[] = {
      {"every section",
       full,
       {"Context usage", "~52K / 200K tokens", "26% of limit", "Input context", "52K", "Of which from cache",
        "This chat", "cumulative", "Tokens processed", "1.8K", "Cost", "$0.0500", "Cache reused", "500",
        "Output + reasoning", "300", "Project", "site", "Spent in the last 24 hours", "$0.25", "Spent all time",
        "$0.00", "5", "Sessions", "7", "Cached input still occupies context"},
       {"Unavailable", "Loading totals\u2026"}},
      {"totals unavailable", unavailable, {"Totals", "Unavailable"}, {"Sessions"}},
      {"totals loading", loading, {"Loading totals\u2026"}, {"Totals", "Sessions"}},
      {"window unknown", measured(1500, std::nullopt), {"Context window unknown", "~1.5K tokens"}, {}},
      {"window only", [] { ContextUsageInput i; i.context_limit = 8000; return i; }(), {"Awaiting measurement",
       "8K token window"}, {"Input context"}},
      {"nothing", bare, {"Awaiting measurement", "\u2014", "This chat"}, {"Input context", "Project"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps animation state from carrying over: a number seen for the
    // first time is shown at its target at once, so one frame is enough to read the final texts.
    kit_test::Harness h(false, {400, 700});
    const auto out = h.frame([&](k7_gui::Region& r) { context_usage_card(r, c.input); });
    for (const std::string& s : c.shown) EXPECT_TRUE(painted_text(out, s)) << s;
    for (const std::string& s : c.absent) EXPECT_FALSE(painted_text(out, s)) << s;
  }
}

TEST(ContextUsagePixels, ArcFromTheTopClockwiseAndCardBar) {
  kit_test::Harness h(false, {400, 400});
  ContextUsageInput in = measured(80, 100);
  h.frame([&](k7_gui::Region& r) {
    ImGui::SetCursorScreenPos({0, 0});
    context_usage_ring(r, in, false);
    ImGui::SetCursorScreenPos({0, 40});  // the card's rows start at the window's left edge
    k7_gui::Region card = k7_gui::current_region(*r.ctx);
    context_usage_card(card, in);
  });
  const widgets::Palette p = widgets::palette_for_theme(0, false);
  auto image = h.d.pixels(p.surface);
  ASSERT_TRUE(image.has_value()) << image.error();
  // Ring centre (14, 14), radius 7: 80 % from the top clockwise covers the
  // right (0.25) and the bottom (0.5), not the top left (0.875).
  const widgets::Color warn = widgets::palette_warning();
  EXPECT_TRUE(close_to(image->at(20, 14), warn));
  EXPECT_TRUE(close_to(image->at(14, 20), warn));
  // (9, 9) lies 5 left of and 5 above the centre, about 7.07 away, so it is on the circle but past
  // the 0.8 where the arc ends.
  EXPECT_FALSE(close_to(image->at(9, 9), warn));
  // The card's bar in the same colour, 80 % of its width.
  int bar_y = -1;
  // The scan starts at 40, below the 28 px ring, so the first exact match in that colour belongs
  // to the card. Equality is enough inside a solid fill, while the ring needs a tolerance.
  for (int y = 40; y < 200 && bar_y < 0; ++y)
    if (image->at(10, y) == warn) bar_y = y;
  ASSERT_GT(bar_y, 0);
  // The bar's track is 296 wide, so 80% ends at 236.8: x = 230 must be filled and x = 242 must
  // not.
  EXPECT_EQ(image->at(static_cast<int>(296 * 0.78), bar_y + 2), warn);
  EXPECT_NE(image->at(static_cast<int>(296 * 0.82), bar_y + 2), warn);
}

}  // namespace
}  // namespace k7_usage_page
