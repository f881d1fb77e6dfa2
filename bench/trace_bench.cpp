// The traces' cost: a stream-trace record attempt while off, records per
// second while on (several threads), the frame and memory traces' work per
// frame on a headless GUI, and the UI trace's observation of a frame of
// 2,000 or 5,000 shapes (with the diff mode's per-shape entries). On the
// main window of main_window_bench (100 sessions, 50 tabs, three banners;
// headless, no GL):
//   BM_InertTraceHooks  every trace hook of a frame with no variable set
//       (time column, manual) beside the frame's app_layout ("layout_us");
//       goal: "share_pct" <= 2 and under 1 us;
//   BM_JournalFrame/<on>  the whole frame with the shape journal off (0) or
//       recording (1), "shapes" recorded;
//   BM_PainterCall/<text>/<mode>  one Painter::rect_filled (text 0) or a
//       17-character Painter::text (1) into the root area: mode 0 the draw
//       list's own call (no painter; rectangles only), 1 the painter with
//       the journal off (its one branch), 2 recording ("ns_per_call");
//   BM_UiTraceJournalFrame/<shapes>/<on>  a frame of that many painter
//       calls with the UI trace off or on (file and HUD): "frame_us" on
//       minus off is the journal and observe_frame (goal: 0.3 ms for 2,000
//       shapes, 0.6 ms for 5,000).
//
//   build/bench/trace_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

#include "bench/main_window_fixture.hpp"
#include "client/k7_stream_trace/file_trace.hpp"
#include "desktop/k7_diagnostics/frame_trace.hpp"
#include "desktop/k7_diagnostics/memory_trace.hpp"
#include "desktop/k7_diagnostics/ui_trace.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"

namespace {

std::string scratch_file(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))).string();
}

void BM_StreamTraceOff(benchmark::State& state) {
  k7_stream_trace::FileTrace trace(k7_stream_trace::FileTraceSetup{.path = [] { return std::optional<std::string>(); }});
  for (auto _ : state) trace.record_frame("client", "heartbeat");
}
BENCHMARK(BM_StreamTraceOff);

// Records per second over all threads (items_per_second).
void BM_StreamTraceOn(benchmark::State& state) {
  static std::shared_ptr<k7_stream_trace::FileTrace> trace;
  static std::string path = scratch_file("k7-trace-bench-stream");
  if (state.thread_index() == 0)
    trace = std::make_shared<k7_stream_trace::FileTrace>(
        k7_stream_trace::FileTraceSetup{.path = [] { return std::optional<std::string>(path); }});
  const platform::SteadyTime started = std::chrono::steady_clock::now();
  for (auto _ : state) trace->record_page("engine", "page", 240, started);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    trace.reset();
    std::filesystem::remove(path);
  }
}
BENCHMARK(BM_StreamTraceOn)->Threads(1)->Threads(4)->UseRealTime();

// One frame's note_input + record_frame in a recorded phase.
void BM_FrameTraceFrame(benchmark::State& state) {
  const bool raw = state.range(0) != 0;
  auto clock = std::make_shared<platform::FakeClock>();
  k7_diagnostics::FrameTraceSettings s;
  s.path = scratch_file("k7-trace-bench-frame");
  if (raw) s.raw_path = scratch_file("k7-trace-bench-raw");
  auto trace = k7_diagnostics::FrameTrace::create(s, clock);
  k7_gui::HeadlessDriver gui;
  clock->advance(std::chrono::seconds(6));
  std::vector<k7_gui::InputEvent> input;
  for (auto _ : state) {
    clock->advance(std::chrono::microseconds(50));  // 60,000 frames stay within the first phase (6 s to 9 s)
    input.clear();
    trace->note_input(gui.gui(), input);
    if (trace->wants_tag()) trace->set_tag(R"({"messages":0,"text":0,"parts":0,"activity":null,"events":0})");
    trace->record_frame(gui.gui(), 1.0);
    if (trace->phase() > 0) state.SkipWithError("phase ended");
  }
  std::filesystem::remove(s.path);
  if (s.raw_path) std::filesystem::remove(*s.raw_path);
}
BENCHMARK(BM_FrameTraceFrame)->Arg(0)->Arg(1)->Iterations(60000);

// Memory trace frames: the tracking and the cheap sample of a frame that
// writes no line (0), or a frame that writes a "sample" line (1).
void BM_MemoryTraceFrame(benchmark::State& state) {
  const bool line = state.range(0) != 0;
  auto clock = std::make_shared<platform::FakeClock>();
  k7_diagnostics::MemoryTraceSettings s;
  s.path = scratch_file("k7-trace-bench-memory");
  auto trace = k7_diagnostics::MemoryTrace::create(s, clock);
  k7_gui::HeadlessDriver gui;
  k7_diagnostics::SubmissionTracker tracker;
  for (auto _ : state) {
    if (line) clock->advance(std::chrono::seconds(2));
    const std::uint64_t in_flight = k7_diagnostics::MemoryTrace::track_submission(tracker, gui.gui());
    trace->sample_frame(gui.gui(), tracker, in_flight, [] {
      return std::string(R"({"session":"ses_1","messages":300,"textKB":120,"busy":false,"viewer":null,"terminals":1})");
    });
  }
  std::filesystem::remove(s.path);
}
BENCHMARK(BM_MemoryTraceFrame)->Arg(0)->Arg(1);

// A window's worth of shapes over the nine regions: rows of text with
// their backgrounds, icons as meshes, separators, a caret.
std::vector<k7_gui::JournalShape> demo_shapes(std::size_t n) {
  std::vector<k7_gui::JournalShape> shapes;
  shapes.reserve(n);
  const k7_gui::Rect clip{0, 0, 1600, 1000};
  for (std::size_t i = 0; shapes.size() < n; ++i) {
    const float x = static_cast<float>((i * 37) % 1500), y = static_cast<float>((i * 13) % 980);
    k7_gui::JournalShape s;
    s.clip = clip;
    switch (i % 5) {
      case 0:
      case 1:
        s.kind = k7_gui::ShapeKind::Text;
        s.visual = {x, y, x + 180, y + 16};
        s.text = "Row " + std::to_string(i) + " of the session list, a title";
        s.section_colors = {k7_gui::Color::from_rgb(220, 220, 220)};
        s.fallback = k7_gui::Color::from_rgb(220, 220, 220);
        break;
      case 2:
        s.kind = k7_gui::ShapeKind::Rect;
        s.visual = {x, y, x + 200, y + 24};
        s.fill = k7_gui::Color::from_rgb(40, 40, 48);
        break;
      case 3:
        s.kind = k7_gui::ShapeKind::Mesh;
        s.visual = {x, y, x + 16, y + 16};
        s.texture = 3;
        s.vertex_count = 4;
        s.first_vertex_color = k7_gui::Color::from_rgb(255, 255, 255);
        break;
      default:
        s.kind = k7_gui::ShapeKind::Line;
        s.visual = {x, y, x + 100, y + 1};
        s.points = {{x, y}, {x + 100, y}};
        s.stroke = k7_gui::Color::from_rgb(60, 60, 60);
        break;
    }
    shapes.push_back(std::move(s));
  }
  return shapes;
}

// One observed frame, the trace file open and the HUD on, the same shapes
// and session layout every frame (nothing changes, nothing is written:
// "bytes" counts what the frames wrote). Args: shapes, diff mode.
void BM_UiTraceObserve(benchmark::State& state) {
  const auto shapes = demo_shapes(static_cast<std::size_t>(state.range(0)));
  auto clock = std::make_shared<platform::FakeClock>();
  const std::string path = scratch_file("k7-trace-bench-ui");
  auto trace = k7_diagnostics::UiTrace::create({.trace_path = path, .hud = true, .diff = state.range(1) != 0}, clock);
  const std::pair<const char*, k7_gui::Rect> regions[] = {
      {"header", {300, 0, 1600, 40}},     {"composer", {300, 800, 1100, 1000}}, {"queue", {300, 760, 1100, 800}},
      {"files", {1100, 40, 1600, 500}},   {"viewer", {1100, 500, 1600, 1000}},  {"team_chat", {0, 700, 300, 1000}},
      {"terminal", {300, 600, 1100, 760}}, {"sidebar", {0, 0, 300, 1000}},      {"main", {300, 0, 1600, 1000}}};
  const std::string layout = R"({"composer":{"top":800.0,"height":200.0},"viewport":{"top":40.0,"bottom":760.0},"rows":[]})";
  const auto frame = [&] {
    for (const auto& [name, rect] : regions) trace.record_rect(name, rect);
    trace.store_session_layout(layout);
    trace.count_updates(1);  // drawn for an engine update: not wasted, no idle record
    benchmark::DoNotOptimize(trace.observe(shapes, false, {}, 1.0));
    clock->advance(std::chrono::milliseconds(16));
  };
  frame();  // the first frame writes its layout
  const auto before = std::filesystem::file_size(path);
  for (auto _ : state) frame();
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path) - before);
  std::filesystem::remove(path);
}
BENCHMARK(BM_UiTraceObserve)->Args({2000, 0})->Args({5000, 0})->Args({2000, 1})->Unit(benchmark::kMicrosecond);

// --- the UI side ---------------------------------------------------------------

using BenchClock = std::chrono::steady_clock;

double seconds_between(BenchClock::time_point a, BenchClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The main window, settled (its first frames discard passes).
struct SettledWindow : k7_bench::MainWindow {
  SettledWindow() : MainWindow(100, false) {
    banners();
    app->session_list_offset = 100;
    for (int i = 0; i < 8; ++i) frame();
  }
};

// The hooks App::update and the raw-input hook run around app_layout, in
// their order, with the App as start-up leaves it with no variable set.
void BM_InertTraceHooks(benchmark::State& state) {
  SettledWindow w;
  k7_app::App& app = *w.app;
  std::vector<k7_gui::InputEvent> input;
  double layout_total = 0, hooks_total = 0;
  for (auto _ : state) {
    w.driver.advance(1.0 / 60.0);
    const auto t0 = BenchClock::now();
    app.raw_input_hook(w.driver.gui(), input);
    double hooks = seconds_between(t0, BenchClock::now());
    w.driver.frame([&](k7_gui::GuiContext& ctx) {
      const auto a = BenchClock::now();
      const auto step = app.ui_trace.settle(ctx, app.idle());
      benchmark::DoNotOptimize(step);
      const auto b = BenchClock::now();
      k7_app::app_layout(app, ctx);
      const auto c = BenchClock::now();
      const double layout_ms = seconds_between(b, c) * 1e3;
      benchmark::DoNotOptimize(app.frame_trace.has_value());
      const bool discarded = ctx.will_discard();
      app.ui_trace.observe_frame(ctx, layout_ms);
      app.ui_trace.write_tick(layout_ms, discarded);
      if (!discarded) {
        benchmark::DoNotOptimize(k7_diagnostics::MemoryTrace::track_submission(app.submissions, ctx));
        benchmark::DoNotOptimize(app.memory_trace.has_value());
        benchmark::DoNotOptimize(app.benchmark.has_value());
      }
      const auto d = BenchClock::now();
      hooks += seconds_between(a, b) + seconds_between(c, d);
      layout_total += seconds_between(b, c);
    });
    hooks_total += hooks;
    state.SetIterationTime(hooks);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["layout_us"] = layout_total / n * 1e6;
  state.counters["share_pct"] = layout_total > 0 ? hooks_total / layout_total * 100.0 : 0.0;
}
BENCHMARK(BM_InertTraceHooks)->UseManualTime()->Iterations(2000)->Unit(benchmark::kNanosecond);

void BM_JournalFrame(benchmark::State& state) {
  SettledWindow w;
  w.driver.gui().shape_journal().set_recording(state.range(0) != 0);
  w.frame();
  for (auto _ : state) {
    w.driver.advance(1.0 / 60.0);
    w.frame();
  }
  state.counters["shapes"] = static_cast<double>(w.driver.gui().shape_journal().shapes().size());
}
BENCHMARK(BM_JournalFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PainterCall(benchmark::State& state) {
  const bool text = state.range(0) != 0;
  const int mode = static_cast<int>(state.range(1));
  constexpr int kCalls = 2000;
  k7_gui::HeadlessDriver d({.size = {800, 600}});
  d.gui().shape_journal().set_recording(mode == 2);
  const k7_gui::Color fill = k7_gui::Color::from_rgb(200, 40, 40);
  auto layout = [&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("bench", [&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      const k7_gui::Painter painter(list);
      for (int i = 0; i < kCalls; ++i) {
        const float x = static_cast<float>(i % 100) * 8.0f, y = static_cast<float>(i / 100) * 8.0f;
        if (text) painter.text(ctx, {x, y}, "Session number 12", fill);
        else if (mode == 0) list->AddRectFilled({x, y}, {x + 6, y + 6}, k7_gui::to_imgui(fill));
        else painter.rect_filled({x, y, x + 6, y + 6}, 0, fill);
      }
    });
  };
  d.frame(layout);
  double total = 0;
  for (auto _ : state) {
    // Only the calls are timed, not the frame around them.
    d.frame([&](k7_gui::GuiContext& ctx) {
      const auto a = BenchClock::now();
      layout(ctx);
      total += seconds_between(a, BenchClock::now());
    });
  }
  state.counters["ns_per_call"] = total / static_cast<double>(state.iterations()) / kCalls * 1e9;
}
BENCHMARK(BM_PainterCall)->Args({0, 0})->Args({0, 1})->Args({0, 2})->Args({1, 1})->Args({1, 2})
    ->Unit(benchmark::kMicrosecond);

// Painter calls into the root area, recorded, then observed by the trace
// (file and HUD on; nothing changes from frame to frame), against the same
// frame with the trace off: the difference is the journal and observe_frame
// of a frame of that many shapes (2/5 texts, 1/5 rectangles, images, lines).
// Args: shapes, trace on.
void BM_UiTraceJournalFrame(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool on = state.range(1) != 0;
  const std::string path = scratch_file("k7-trace-bench-ui-frame");
  auto trace = on ? k7_diagnostics::UiTrace::create({.trace_path = path, .hud = true}, platform::system_clock())
                  : k7_diagnostics::UiTrace();
  k7_gui::HeadlessDriver d({.size = {1600, 1000}});
  const k7_gui::Color ink = k7_gui::Color::from_rgb(220, 220, 220);
  double total = 0;
  auto layout = [&](k7_gui::GuiContext& ctx) {
    const auto a = BenchClock::now();
    k7_gui::fullscreen_window("bench", [&] {
      const k7_gui::Painter painter = k7_gui::Painter::current();
      if (trace.enabled()) {
        trace.record_rect("sidebar", {0, 0, 300, 1000});
        trace.record_rect("main", {300, 0, 1600, 1000});
      }
      for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>((i * 37) % 1500), y = static_cast<float>((i * 13) % 980);
        switch (i % 5) {
          case 0:
          case 1: painter.text(ctx, {x, y}, "Row of the session list", ink); break;
          case 2: painter.rect_filled({x, y, x + 200, y + 24}, 4, k7_gui::Color::from_rgb(40, 40, 48)); break;
          case 3: painter.image(3, {x, y, x + 16, y + 16}); break;
          default: {
            const k7_gui::Vec2 line[] = {{x, y}, {x + 100, y}};
            painter.polyline(line, {1, k7_gui::Color::from_rgb(60, 60, 60)});
          }
        }
      }
    });
    trace.count_updates(1);  // drawn for an engine update: not wasted
    trace.observe_frame(ctx, 1.0);
    total += seconds_between(a, BenchClock::now());
  };
  for (int i = 0; i < 3; ++i) d.frame(layout);
  total = 0;
  for (auto _ : state) {
    d.advance(1.0 / 60.0);
    d.frame(layout);
  }
  state.counters["frame_us"] = total / static_cast<double>(state.iterations()) * 1e6;
  state.counters["shapes"] = static_cast<double>(d.gui().shape_journal().shapes().size());
  std::filesystem::remove(path);
}
BENCHMARK(BM_UiTraceJournalFrame)->Args({2000, 0})->Args({2000, 1})->Args({5000, 0})->Args({5000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
