// The benchmark mode's per-frame cost while it waits for a stage: the
// observation, the whole tick (facts, the 300-message match, the
// observation and its comparison), and one marker line written to a file
// descriptor. Build Release; run ./build/bench/benchmark_mode_bench.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/benchmark_host.hpp"
#include "desktop/k7_diagnostics/benchmark_runner.hpp"
#include "gui/k7_gui/headless.hpp"
#include "platform/files.hpp"
#include "testing/k7_app_testing/fake_worker.hpp"

namespace {

// An App showing plan session 0 of the repository's plan, scrolled to its
// end, with a run at stage 1 whose last observation is the current one.
struct Shown {
  Shown() {
    auto ends = k7_app_testing::FakeWorker::make();
    worker = std::move(ends.worker);
    app = std::make_unique<k7_app::App>(std::move(ends.commands), std::move(ends.updates), "/proj");
    auto text = platform::read_file(std::filesystem::path(K7_SOURCE_DIR) / "testing/benchmark/plan.json", 1 << 24);
    auto loaded = k7_diagnostics::BenchmarkPlan::load_text(*text, std::chrono::steady_clock::now(),
                                                           platform::system_clock(), [](std::string_view) {});
    run = std::move(*loaded);
    run.stage = 1;
    app->opened_session = std::string(run.session_id(0));
    for (k7_json::JsonRef id : run.session(0).find("messageIDs")->elements()) {
      k7_engine::EngineMessage m;
      m.id = std::string(*id.as_string());
      app->messages.push_back(std::move(m));
    }
    app->feed_connected = true;
    app->session_activity = k7_app::SessionActivity::IdleReported;
    document::Timeline& t = app->timeline_view.timeline;
    t.rendered_rows = 9;
    t.window_end = 300;
    t.documents_built = 9;
    t.total_height = 36000.0;
    t.bottom_space = 20.0f;
    t.viewport_height = 577.0f;
    t.area_offset = t.viewport_top = 35443.0f;
    t.timeline_rect = {244, 60, 1272, 637};
    driver.gui().viewport().size = {1280, 800};
    driver.gui().viewport().focused = true;
    run.last_observation = k7_diagnostics::benchmark_observation(run, k7_app::benchmark_facts(*app, driver.gui()));
  }
  k7_gui::HeadlessDriver driver{{.size = {1280, 800}}};
  k7_app_testing::FakeWorker worker;
  std::unique_ptr<k7_app::App> app;
  k7_diagnostics::Benchmark run;
};

void BM_Observation(benchmark::State& state) {
  Shown s;
  for (auto _ : state) {
    auto o = k7_diagnostics::benchmark_observation(s.run, k7_app::benchmark_facts(*s.app, s.driver.gui()));
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_Observation);

// A stable frame inside the 250 ms wait: every check runs, nothing moves on.
void BM_WaitingTick(benchmark::State& state) {
  Shown s;
  for (auto _ : state) {
    s.run.observation_changed_at = std::chrono::steady_clock::now();
    k7_app::AppBenchmarkHost host(*s.app, s.driver.gui());
    s.run.tick(host);
  }
  if (s.run.stage != 1) state.SkipWithError("the run moved on");
}
BENCHMARK(BM_WaitingTick);

void BM_MarkerLine(benchmark::State& state) {
  Shown s;
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  s.run.sink = [fd](std::string_view line) { benchmark::DoNotOptimize(::write(fd, line.data(), line.size())); };
  const k7_json::JsonValue observation = *s.run.last_observation;
  for (auto _ : state) k7_diagnostics::write_benchmark_marker(s.run, "session-ready", observation);
  ::close(fd);
}
BENCHMARK(BM_MarkerLine);

}  // namespace

BENCHMARK_MAIN();
