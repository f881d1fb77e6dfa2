// The window callbacks and the frame's core steps: the loading screen's status,
// the theme with reduce motion, the clear colour, the idle predicate, the
// raw input hook without a send test.
#include <gtest/gtest.h>

#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

using namespace testing_support;

// The harness with what drawing a whole frame needs: fonts, the palette, and nodes enabled so that
// the output can be searched for text. Tests that call the App's methods without drawing use the
// plain Harness instead.
struct Framed : Harness {
  Framed() {
    driver.gui().set_nodes_enabled(true);
    fonts::install_fonts(driver.gui());
    widgets::install_default_palette(driver.gui());
  }
  k7_gui::FrameOutput frame() {
    return driver.frame([this](k7_gui::GuiContext& ctx) { app->update(ctx); });
  }
};

// The text must equal the whole value of a Label node. A button with that text, or a longer label
// containing it, does not count.
bool shows_label(const k7_gui::FrameOutput& out, std::string_view text) {
  for (const auto& n : out.nodes)
    if (n.role == k7_gui::Role::Label && n.value == text) return true;
  return false;
}

TEST(AppCallbacks, TheLoadingScreenShowsTheStatusAfter300Ms) {
  Framed f;
  f.app->session_load = SessionLoad::opening("ses_x");
  // The delay runs from this instant on the fake clock, so the first frame is at 0 ms and the
  // second at exactly 300 ms, which is already enough to show the status.
  f.app->session_started_at = f.app->now();
  f.app->status_text = "Opening session…";
  EXPECT_FALSE(shows_label(f.frame(), "Opening session…"));  // a fast switch shows nothing
  f.clock->advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(shows_label(f.frame(), "Opening session…"));
  // A new text appears in the next frame without a delay of its own, because the time counts from
  // the start of the opening.
  f.app->status_text = "History loaded";
  EXPECT_TRUE(shows_label(f.frame(), "History loaded"));
}

TEST(AppCallbacks, ThemeFollowsTheAppearanceAndReduceMotion) {
  Framed f;
  k7_gui::GuiContext& ctx = f.driver.gui();
  // The theme is applied while a frame is drawn, so a frame comes before the check here and again
  // after the settings change below.
  f.frame();
  EXPECT_TRUE(dark_theme_in_use(ctx));
  const std::array<float, 4> dark = f.app->clear_color(ctx);
  EXPECT_EQ(dark[3], 1.0f);

  f.app->experimental.reduce_motion = true;
  f.app->appearance_mode = k7_state::Mode::light;
  f.frame();
  EXPECT_FALSE(dark_theme_in_use(ctx));
  EXPECT_EQ(ctx.style().animation_time, 0.0f);
  const std::array<float, 4> light = f.app->clear_color(ctx);
  // Comparing the sums of red, green and blue shows which one is brighter without tying the test
  // to exact colours.
  EXPECT_GT(light[0] + light[1] + light[2], dark[0] + dark[1] + dark[2]);

  // The light form's panel fill is opaque: the clear colour is that fill.
  const k7_gui::Color fill = widgets::current_style(ctx).visuals.panel_fill;
  // The comparison below needs full opacity, where a channel is simply its byte divided by 255.
  ASSERT_EQ(fill.a, 255);
  EXPECT_FLOAT_EQ(light[0], fill.r / 255.0f);
  EXPECT_FLOAT_EQ(light[2], fill.b / 255.0f);

  // Changing the other theme's motion leaves the context alone.
  apply_context_option(ctx, true, false);
  // The light theme is in use, so the call for the dark one leaves the time at 0. The next call
  // addresses the light one and restores 1/12 s.
  EXPECT_EQ(ctx.style().animation_time, 0.0f);
  apply_context_option(ctx, false, false);
  EXPECT_FLOAT_EQ(ctx.style().animation_time, 1.0f / 12.0f);
  EXPECT_EQ(widgets::kit_style(ctx).light.interaction.scroll_animation.points_per_second, 1000.0f);
}

TEST(AppCallbacks, LogicPumpsOnlyWhileTheWindowIsHidden) {
  Harness h;
  k7_gui::GuiContext& ctx = h.driver.gui();
  h.worker.send(k7_engine::EngineUpdate::Notice{"first", std::nullopt});
  ctx.viewport().minimized = false;
  ctx.viewport().occluded.reset();
  // The notice stays queued here, and the later pump finds it, which is how the status can still
  // become "first".
  h.app->logic(ctx);  // visible: the layout pumps instead
  EXPECT_EQ(h.app->status_text, "Ready");
  ctx.viewport().minimized = true;
  h.app->logic(ctx);
  EXPECT_EQ(h.app->status_text, "first");
  h.worker.send(k7_engine::EngineUpdate::Notice{"second", std::nullopt});
  ctx.viewport().minimized.reset();
  // Minimized is unset again, so being covered must be enough by itself to count as hidden.
  ctx.viewport().occluded = true;
  h.app->logic(ctx);
  EXPECT_EQ(h.app->status_text, "second");
}

TEST(AppCallbacks, IdleNeedsTheSwitchGateAndASessionList) {
  Harness h;
  // A new App has no sessions yet, and that alone keeps it from being idle. One entry is enough to
  // change the answer, and loading history takes it back.
  EXPECT_FALSE(h.app->idle());
  h.app->session_list.push_back({"ses_a", "A"});
  EXPECT_TRUE(h.app->idle());
  h.app->history_loading = true;
  EXPECT_FALSE(h.app->idle());
}

TEST(AppCallbacks, RawInputIsOnlyNotedWithoutASendTest) {
  Harness h;
  std::vector<k7_gui::InputEvent> input = {k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true}};
  const auto before = input;
  // The hook gets the events in a form it could change, so they are compared with a copy made
  // beforehand.
  h.app->raw_input_hook(h.driver.gui(), input);
  EXPECT_EQ(input, before);
}

TEST(AppCallbacks, FixedAnswers) {
  Harness h;
  EXPECT_EQ(h.app->auto_save_interval(), std::chrono::seconds(30));
  EXPECT_TRUE(h.app->persist_gui_memory());
  EXPECT_EQ(h.app->status_text, "Ready");
  // How long one pump may take. The value is pinned here with the other defaults, so changing one
  // of them has to be done on purpose.
  EXPECT_EQ(h.app->pump_budget, std::chrono::milliseconds(4));
  EXPECT_TRUE(h.app->engine_ready);
  EXPECT_EQ(h.app->session_activity, SessionActivity::AssumedIdle);
  EXPECT_TRUE(h.app->experimental.tabs && h.app->experimental.bubbles && h.app->experimental.hover_actions);
  EXPECT_FALSE(h.app->experimental.wide || h.app->experimental.reduce_motion || h.app->experimental.auto_approve ||
               h.app->experimental.context_inspector);
}

}  // namespace
}  // namespace k7_app
