/*
 * Produces a repeatable picture of the trace's overlays. A real UiTrace is driven with a fake
 * clock and hand-made shapes to obtain genuine HUD lines, which are then painted together with
 * three flashes of fixed age. Nothing is read from the real clock or from the process's counters,
 * so the input is the same on each run. The exported function only describes the scene; the work
 * happens when its run callback is called.
 */
#include "desktop/k7_diagnostics/ui_trace_scene.hpp"

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "desktop/k7_diagnostics/ui_trace.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/painter.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_diagnostics {

namespace {

using namespace std::chrono_literals;

// The HUD's lines as a trace writes them after an action in which the
// composer flickered back to its first look and the main view passed through
// two states before its last: the status line, the summary, two warnings.
std::vector<std::string> demo_hud_lines() {
  auto clock = std::make_shared<platform::FakeClock>();
  ActionCounters counters{40, 3, 7, 2};
  // The callback captures counters by reference, so the later assignment is what the trace reads
  // at the end of the action.
  UiTrace trace = UiTrace::create({.hud = true}, clock, [&] { return counters; });
  const auto frame = [&](float main_width, float composer_width, double layout_ms) {
    trace.record_rect("composer", {0, 600, 1000, 800});
    trace.record_rect("main", {0, 0, 1000, 600});
    k7_gui::JournalShape main_row, composer_row;
    main_row.kind = composer_row.kind = k7_gui::ShapeKind::Rect;
    // The main row's centre lies at y 20 and the composer row's at y 710, so each falls into its
    // own region; only the right edge varies, and with it the fingerprint.
    main_row.visual = {10, 10, 10 + main_width, 30};
    composer_row.visual = {10, 700, 10 + composer_width, 720};
    main_row.clip = composer_row.clip = {0, 0, 1000, 800};
    const std::array<k7_gui::JournalShape, 2> shapes{main_row, composer_row};
    (void)trace.observe(shapes, false, {}, layout_ms);
    clock->advance(16ms);
  };
  // One frame before the action gives both regions a known look to change from, with both widths
  // at 100.
  frame(100, 100, 2.1);
  trace.begin_action("open_session", "ses_demo0001");
  // Main goes 100, 200, 300, 400 and then rests. The composer goes 100, 140, 100, 120, 100,
  // returning to its first look twice. From the fifth frame on nothing changes.
  const float main_widths[] = {200, 300, 400, 400, 400, 400, 400, 400, 400, 400, 400, 400};
  const float composer_widths[] = {140, 100, 120, 100, 100, 100, 100, 100, 100, 100, 100, 100};
  for (int i = 0; i < 12; ++i) frame(main_widths[i], composer_widths[i], 3.0 + 0.4 * i);
  // Raised before the summary is written, so the growth over the starting values is 2, 1, 1 and 0.
  counters = {42, 4, 8, 2};
  trace.write_action_summary();
  std::vector<std::string> lines{trace.hud_status_line()};
  lines.insert(lines.end(), trace.hud_lines().begin(), trace.hud_lines().end());
  return lines;
}

int draw(widgets::SceneRun& run) {
  const std::vector<std::string> lines = demo_hud_lines();
  const platform::SteadyTime now = platform::SteadyTime{} + 1h;
  auto d = run.driver();
  const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
    const k7_gui::Vec2 size = ctx.viewport().size;
    // Three boxes and four gaps of 20 fill the width: at 800 each box is 240 wide, starting at 20,
    // 280 and 540.
    const float w = (size.x - 80.0f) / 3.0f;
    // Declared inside the layout callback so that each frame starts with an empty list; outside
    // it, the second frame would stroke every flash twice.
    std::vector<Flash> flashes;
    const std::chrono::milliseconds ages[] = {0ms, 125ms, 240ms};
    k7_gui::fullscreen_window("k7-ui-trace-scene", [&] {
      const k7_gui::Painter painter = k7_gui::Painter::current();
      for (int i = 0; i < 3; ++i) {
        const float left = 20.0f + static_cast<float>(i) * (w + 20.0f);
        const k7_gui::Rect box{left, 40.0f, left + w, 200.0f};
        painter.text(ctx, {left + 8.0f, 48.0f}, std::to_string(ages[i].count()) + " ms", widgets::palette_text());
        flashes.push_back({box, now - ages[i]});
      }
    });
    paint_trace_overlays(ctx, flashes, now, lines);
  });
  k7_gui::FrameOutput last;
  for (int i = 0; i < 2; ++i) last = d->frame(layout);
  return run.finish(*d, last);
}

}  // namespace

widgets::Scene ui_trace_hud_scene() {
  return {.name = "ui-trace-hud",
          .summary = "the UI trace's HUD with a summary and two warnings, and flashes 0, 125 and 240 ms old",
          .size = {800, 500},
          .flags = {},
          .run = draw};
}

}  // namespace k7_diagnostics
