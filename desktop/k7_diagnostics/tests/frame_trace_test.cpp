// The frame trace on a fake clock and a headless GUI: its script (warm-up,
// four phases on whole seconds, the close), the injected input, the
// fullscreen enforcement and both files' lines.
#include <gtest/gtest.h>

#include <sstream>

#include "client/k7_json/json.hpp"
#include "desktop/k7_diagnostics/frame_trace.hpp"
#include "gui/k7_gui/headless.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_diagnostics {
namespace {

using namespace std::chrono_literals;

// Drives a trace frame by frame on a fake clock and collects what it injects and requests. The
// directory is declared first, so it is destroyed after the trace that has files open in it.
struct FrameRig {
  k7_testing::ScratchDir dir;
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  k7_gui::HeadlessDriver gui;
  std::optional<FrameTrace> trace;
  std::vector<k7_gui::WindowRequest> requests;
  // One entry per frame, empty ones included, so a test can also check that a frame injected
  // nothing.
  std::vector<std::vector<k7_gui::InputEvent>> injected;

  explicit FrameRig(bool raw, bool resize = false, bool fullscreen = false) {
    FrameTraceSettings s;
    s.path = (dir / "ft.jsonl").string();
    if (raw) s.raw_path = (dir / "raw.jsonl").string();
    s.resize = resize;
    s.fullscreen = fullscreen;
    trace = FrameTrace::create(s, clock);
    // note_input injects scrolling only for a positive size; this one puts the pointer at (500,
    // 300).
    gui.gui().viewport().size = {1000, 600};
  }
  // One frame `step` after the previous one, the layout taking 2 ms.
  void frame(std::chrono::nanoseconds step) {
    clock->advance(step);
    // Two time sources must advance together: the trace reads its clock for phases and intervals,
    // and the driver's time step for the wheel distance.
    gui.advance(std::chrono::duration<double>(step).count());
    std::vector<k7_gui::InputEvent> input;
    trace->note_input(gui.gui(), input);
    // The events are only recorded here, not passed on to the headless GUI.
    injected.push_back(input);
    auto out = gui.frame([&](k7_gui::GuiContext& ctx) {
      // The tag must be set before record_frame, which copies it into the raw line it writes.
      if (trace->wants_tag()) trace->set_tag(R"({"messages":1})");
      trace->record_frame(ctx, 2.0);
    });
    requests.insert(requests.end(), out.window_requests.begin(), out.window_requests.end());
  }
  // The duration counts from the current clock time, not from the trace's start. Only whole steps
  // that fit are run: 5.99 s in 100 ms steps gives 59 frames and stops at 5.9 s.
  void run_until(double seconds, std::chrono::nanoseconds step) {
    const auto end = clock->now() + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    while (clock->now() + step <= end) frame(step);
  }
};

TEST(FrameTrace, ScriptOfFourPhasesThenClose) {
  FrameRig rig(false);
  ASSERT_TRUE(rig.trace);
  rig.run_until(5.99, 100ms);
  EXPECT_EQ(rig.trace->phase(), 0u);
  for (auto& in : rig.injected) EXPECT_TRUE(in.empty());  // no input in the warm-up
  // Continues from 5.9 s to 28.4 s, well past the end of the script at 22 s.
  rig.run_until(22.5, 100ms);
  EXPECT_TRUE(rig.trace->done());
  auto lines = k7_testing::read_lines(rig.dir / "ft.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  const char* names[] = {"up", "down", "up", "down"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = k7_json::parse_json(lines[i]);
    ASSERT_TRUE(v) << lines[i];
    EXPECT_EQ(v->get("phase").as_string(), names[i]);
    // Boundaries on whole seconds: the frame at 6.0 s is the first phase's
    // (41 frames, 6.0 to 10.0 s), each later phase runs from .1 to .0.
    const std::uint64_t frames = i == 0 ? 41 : 40;
    EXPECT_EQ(v->get("frames").as_unsigned(), frames) << lines[i];
    EXPECT_EQ(v->get("fps").as_double(), static_cast<double>(frames) * 0.25);
    // All intervals are 100 ms, so none exceeds the hitch threshold of 150 ms.
    EXPECT_EQ(v->get("hitches").as_unsigned(), 0u);
  }
  std::vector<std::string> keys;
  auto first = k7_json::parse_json(lines[0]);
  for (const auto& m : first->members()) keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"phase", "fullscreen", "presentation", "layerOpaque", "adapter", "viewport",
                                            "pixelsPerPoint", "frames", "fps", "intervalMs", "uiMs", "cpuMs", "hitches",
                                            "discards"}));
  EXPECT_EQ(first->get("viewport"), *k7_json::parse_json("[1000.0,600.0]"));
  EXPECT_EQ(first->get("uiMs"), *k7_json::parse_json(R"({"p50":2.0,"p95":2.0,"p99":2.0,"max":2.0})"));
  // Counts only the close, because the list also holds fullscreen requests: this rig never reports
  // a fullscreen state. The count stays at one although frames went on for seconds after the last
  // phase.
  EXPECT_EQ(std::count(rig.requests.begin(), rig.requests.end(), k7_gui::WindowRequest::Close), 1);
  // Done: no more input, no more lines.
  rig.injected.clear();
  rig.run_until(2.0, 100ms);
  for (auto& in : rig.injected) EXPECT_TRUE(in.empty());
  EXPECT_EQ(k7_testing::read_lines(rig.dir / "ft.jsonl").size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "raw.jsonl"));
}

TEST(FrameTrace, WheelFollowsPhaseAndFrameTime) {
  struct Row {
    std::chrono::nanoseconds step;
    double at;  // seconds into the run of the checked frame
    float dy;   // expected wheel delta
  };
  // d × 1800 × min(Δ, 0.05), Δ the previous frame's time step.
  const std::vector<Row> rows = {
      {10ms, 7.0, 18.0f},      // up, 10 ms frames
      {10ms, 11.0, -18.0f},    // down
      {100ms, 7.0, 90.0f},     // a slow frame is capped at 50 ms
      {20ms, 15.0, 36.0f},     // up again
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at);
    FrameRig rig(false);
    // Runs up to the wanted second, so the frame checked is the one after it. At 11 s the first
    // phase has ended at 10 s and the direction is down; at 15 s the third phase is running and it
    // is up again.
    rig.run_until(row.at, row.step);
    rig.injected.clear();
    rig.frame(row.step);
    // The pointer move comes first, so that the wheel event follows a pointer already at the
    // window's middle.
    ASSERT_EQ(rig.injected.back().size(), 2u);
    const auto* move = std::get_if<k7_gui::PointerMoveEvent>(&rig.injected.back()[0]);
    const auto* wheel = std::get_if<k7_gui::WheelEvent>(&rig.injected.back()[1]);
    ASSERT_TRUE(move && wheel);
    EXPECT_EQ(*move, (k7_gui::PointerMoveEvent{500, 300}));
    EXPECT_NEAR(wheel->dy, row.dy, 0.01f);
    EXPECT_EQ(wheel->dx, 0.0f);
    EXPECT_EQ(wheel->mods, k7_gui::Modifiers{});
  }
}

TEST(FrameTrace, ResizeSwingsTheWidthAndNamesPhasesResize) {
  FrameRig rig(false, true);
  rig.run_until(6.5, 500ms);  // t = 0.5 s into the phases: the top of the swing
  std::vector<k7_gui::WindowRequest> sizes;
  // Fullscreen requests are mixed in with the size requests and have to be filtered out.
  for (const auto& r : rig.requests)
    if (r.kind == k7_gui::WindowRequest::Kind::InnerSize) sizes.push_back(r);
  ASSERT_FALSE(sizes.empty());
  // At s = 0.5 the sine is 1, which gives 800 + 250 = 1050.
  EXPECT_NEAR(sizes.back().size.x, 1050.0f, 0.01f);
  EXPECT_EQ(sizes.back().size.y, 860.0f);
  // Goes on to 22.5 s, past the end of the fourth phase.
  rig.run_until(16.0, 500ms);
  for (const auto& l : k7_testing::read_lines(rig.dir / "ft.jsonl")) EXPECT_NE(l.find(R"({"phase":"resize",)"), std::string::npos) << l;
}

TEST(FrameTrace, FullscreenIsAskedUntilReported) {
  // Both values are tried because an unreported state must trigger a request even when the wanted
  // state is false.
  for (bool wanted : {false, true}) {
    SCOPED_TRACE(wanted);
    FrameRig rig(false, false, wanted);
    // The fourth frame lands exactly on 1.0 s, and the trace starts asking only above that.
    rig.run_until(1.0, 250ms);
    EXPECT_TRUE(rig.requests.empty());  // not in the first second
    rig.run_until(0.5, 250ms);
    // The frames at 1.25 s and 1.5 s each ask once, since nothing has been reported yet.
    EXPECT_EQ(rig.requests, (std::vector<k7_gui::WindowRequest>(2, k7_gui::WindowRequest::fullscreen(wanted))));
    rig.gui.gui().viewport().fullscreen = wanted;
    rig.requests.clear();
    rig.run_until(1.0, 250ms);
    EXPECT_TRUE(rig.requests.empty());
    // Simulates the window leaving the wanted state later on: the very next frame asks again.
    rig.gui.gui().viewport().fullscreen = !wanted;
    rig.run_until(0.25, 250ms);
    EXPECT_EQ(rig.requests.size(), 1u);
  }
}

TEST(FrameTrace, RawLinesCarryTheTagOnlyWithARawFile) {
  FrameRig rig(true);
  EXPECT_TRUE(rig.trace->wants_tag());
  // The first raw line belongs to the frame at 6.0 s and the last to the one at 10.0 s, which also
  // ends the phase: 41 lines at 100 ms.
  rig.run_until(10.0, 100ms);
  auto raw = k7_testing::read_lines(rig.dir / "raw.jsonl");
  ASSERT_EQ(raw.size(), 41u);  // flushed at the phase end
  auto v = k7_json::parse_json(raw[0]);
  ASSERT_TRUE(v) << raw[0];
  std::vector<std::string> keys;
  for (const auto& m : v->members()) keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"phase", "atMs", "dtMs", "uiMs", "cpuMs", "discard", "tag"}));
  // Even the first raw line has a full interval, because the last warm-up frame left its time
  // behind.
  EXPECT_EQ(v->get("dtMs").as_double(), 100.0);
  EXPECT_EQ(v->get("discard").as_bool(), false);
  // The tag arrives as a nested object, not as a quoted string.
  EXPECT_EQ(v->get("tag"), *k7_json::parse_json(R"({"messages":1})"));
  FrameRig plain(false);
  EXPECT_FALSE(plain.trace->wants_tag());
}

TEST(FrameTrace, UnwritablePathsLeaveTheTraceOff) {
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "file", "x");
  // The paths include one whose parent directory is absent and one whose parent is a regular file.
  for (std::string path : {(dir / "missing" / "ft.jsonl").string(), (dir / "file" / "ft.jsonl").string(), std::string()}) {
    FrameTraceSettings s;
    s.path = path;
    EXPECT_FALSE(FrameTrace::create(s)) << path;
  }
  FrameTraceSettings s;
  s.path = (dir / "ft.jsonl").string();
  // A raw file that cannot be created, unlike a failed summary file, leaves the trace running;
  // only the tag is no longer wanted.
  s.raw_path = (dir / "missing" / "raw.jsonl").string();
  auto t = FrameTrace::create(s);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->wants_tag());
}

}  // namespace
}  // namespace k7_diagnostics
