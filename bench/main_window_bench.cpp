// The main window's frame, headless (no GL), at 1280 × 800:
//   BM_MainWindowFrame/<sessions>/<nodes>  app_layout with the session list
//       paged to its end, 50 tabs and three banner rows (the progress row,
//       the project error, the client state error); 100 or 10,000
//       sessions, with the node list off or on (goal: 1 ms of CPU or less a
//       frame, 10,000 within 10 % of 100);
//   BM_MoreSessionsClick  the frame that carries out a click on "Altre..."
//       with 10,000 sessions, from the compact list (goal: 2 ms or less).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/main_window_fixture.hpp"

namespace {

using Window = k7_bench::MainWindowFixture;

void BM_MainWindowFrame(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  Window w(sessions, state.range(1) != 0);
  w.banners();
  w.app->session_list_offset = sessions;  // paged to the end
  for (int i = 0; i < 8; ++i) w.frame();  // settle the first-frame discards
  std::size_t nodes = 0, passes = 0;
  for (auto _ : state) {
    w.driver.advance(1.0 / 60.0);
    const auto out = w.driver.frame([&](k7_gui::GuiContext& ctx) { k7_app::app_layout(*w.app, ctx); });
    nodes = out.nodes.size();
    passes = static_cast<std::size_t>(out.passes);
    benchmark::ClobberMemory();
  }
  state.counters["sessions"] = static_cast<double>(sessions);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["passes"] = static_cast<double>(passes);
}
BENCHMARK(BM_MainWindowFrame)->Args({100, 0})->Args({10000, 0})->Args({100, 1})->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_MoreSessionsClick(benchmark::State& state) {
  Window w(10000, true);
  for (auto _ : state) {
    w.app->session_list_offset = 0;
    w.frame();
    w.frame();
    k7_gui::Id more{};
    const auto out = w.driver.frame([&](k7_gui::GuiContext& ctx) { k7_app::app_layout(*w.app, ctx); });
    for (const auto& n : out.nodes)
      if (n.label == "Altre...") more = n.id;
    if (more.value == 0) {
      state.SkipWithError("no \"Altre...\" row");
      return;
    }
    w.driver.push(k7_gui::ActivateEvent{more.value});
    const auto start = std::chrono::steady_clock::now();
    w.frame();
    const auto end = std::chrono::steady_clock::now();
    if (w.app->session_list_offset == 0) {
      state.SkipWithError("the click did not page");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_MoreSessionsClick)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
