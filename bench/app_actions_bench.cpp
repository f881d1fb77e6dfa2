// The application core's actions and helpers:
//   BM_SendPrompt            send_prompt on the UI thread with a 100 KB draft
//                            holding 200 mentions, half of which exist in a
//                            temporary project (goal: 1 ms or less);
//   BM_RelativeTimeText      the label rule alone (goal: 1 µs or less);
//   BM_LocalTimeRangeText    the label in the host zone, and in Europe/Rome
//                            (goal: 1 µs or less);
//   BM_ProjectSwitch         open_project plus the applied confirmation, with
//                            50 drafts per project and the client state store
//                            (goal: 2 ms or less);
//   BM_ActivityUpdateOff     the activity indicator's frame step while the
//                            registry is off;
//   BM_RenderIndicator       a 20-character label's picture at 2 px/pt, on
//                            the calling thread (goal: under 1 s).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "desktop/k7_activity/activity.hpp"
#include "desktop/k7_app/app.hpp"
#include "desktop/k7_time/time_text.hpp"
#include "gui/k7_gui/headless.hpp"
#include "testing/k7_app_testing/fake_worker.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

namespace fs = std::filesystem;
using k7_app::App;

// The process id keeps two runs at the same time apart. Google Benchmark may call one benchmark
// function several times while it settles the iteration count, so whatever an earlier call left
// under the same name is removed first and the caller gets an empty directory.
fs::path bench_dir(const char* name) {
  fs::path dir = fs::temp_directory_path() / (std::string("k7-bench-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// An App wired to a fake worker: make() yields both ends of the channel, the worker end stays here
// for draining commands, and the other two move into the App. Members are destroyed in reverse
// order, so the App goes before the worker and the driver.
struct Harness {
  explicit Harness(std::string directory) {
    auto ends = k7_app_testing::FakeWorker::make();
    worker = std::move(ends.worker);
    app = std::make_unique<App>(std::move(ends.commands), std::move(ends.updates), std::move(directory));
  }
  k7_gui::HeadlessDriver driver;
  k7_app_testing::FakeWorker worker;
  std::unique_ptr<App> app;
};

void BM_SendPrompt(benchmark::State& state) {
  const fs::path dir = bench_dir("send");
  std::string draft;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "file" + std::to_string(i) + ".txt";
    // Even numbers get a file, so 100 of the 200 mentions exist. The temporary stream closes at
    // the end of the statement, before any prompt is sent.
    if (i % 2 == 0) std::ofstream(dir / name) << "x";
    draft += "@" + name + ", ";
    draft += std::string(490, 'w') + " ";
  }
  // Pads rather than cuts: the loop writes 10 x 503 + 90 x 504 + 100 x 505 = 100,890 bytes, and
  // 1,510 more reach 102,400. Longer filler above could push the text past this size and drop the
  // last mentions.
  draft.resize(100 * 1024, 'x');
  Harness h(dir.string());
  App& app = *h.app;
  app.opened_session = "ses_bench";
  app.session_loaded = true;
  std::size_t files = 0;
  for (auto _ : state) {
    // Stored under the opened session's id. This copy of 100 KB falls inside the timed part.
    app.drafts["ses_bench"] = draft;
    app.send_prompt({k7_engine::PromptMode::Kind::Queue, ""});
    // Off the clock, the queued commands are drained and the pending prompt state is cleared, so
    // that neither builds up from pass to pass.
    state.PauseTiming();
    for (auto& c : h.worker.take_commands())
      if (auto* p = std::get_if<k7_engine::EngineCommand::SendPrompt>(&c)) files = p->files.size();
    app.pending_prompt_text.reset();
    app.pending_prompts.clear();
    app.provisional_message.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["draft_bytes"] = static_cast<double>(draft.size());
  fs::remove_all(dir);
}
BENCHMARK(BM_SendPrompt)->Unit(benchmark::kMicrosecond);

void BM_RelativeTimeText(benchmark::State& state) {
  const k7_time::CalendarTime start{2025, 6, 10, 9, 5, 0, 0, 7200};
  const k7_time::CalendarTime end{2025, 6, 12, 9, 5, 0, 0, 7200};
  std::uint64_t elapsed = 0;
  for (auto _ : state) {
    auto text = k7_time::relative_time_text(1'000'000, 1'000'000 + elapsed, start, end);
    benchmark::DoNotOptimize(text);
    // In steps of 7,919,000 the value reaches 197,975,000 after 25 passes and wraps to 5,894,000
    // on the next. Only this number varies; the two calendar times stay fixed.
    elapsed = (elapsed + 7'919'000) % 200'000'000;  // cycles through every row of the table
  }
}
BENCHMARK(BM_RelativeTimeText);

void BM_LocalTimeRangeText(benchmark::State& state) {
  auto rome = k7_time::TimeZone::named("Europe/Rome");
  // Argument 0 passes a null zone, which selects the host's. The pointer is borrowed, so `rome`
  // must outlive the loop.
  const k7_time::TimeZone* zone = state.range(0) == 0 ? nullptr : rome.get();
  const std::uint64_t now = 1'750'000'000'000;
  std::uint64_t back = 0;
  for (auto _ : state) {
    // The subtraction can't wrap below zero, as `back` stays under 200,000,000.
    auto text = k7_time::local_time_range_text(now - back, now, zone);
    benchmark::DoNotOptimize(text);
    back = (back + 7'919'000) % 200'000'000;
  }
  state.SetLabel(state.range(0) == 0 ? "host zone" : "Europe/Rome");
}
BENCHMARK(BM_LocalTimeRangeText)->Arg(0)->Arg(1);

void BM_ProjectSwitch(benchmark::State& state) {
  const fs::path dir = bench_dir("switch");
  const std::string a = (dir / "a").string(), b = (dir / "b").string();
  Harness h(a);
  App& app = *h.app;
  k7_app::load_client_state(app, dir / "client-state.json", false, h.driver.gui());
  auto fill = [&] {
    for (int i = 0; i < 50; ++i) app.drafts["ses_" + std::to_string(i)] = std::string(200, 'd');
  };
  fill();
  // The App starts in `a`, so the first target is `b`. Flipping after each pass makes every switch
  // a real change of directory.
  bool to_b = true;
  for (auto _ : state) {
    const std::string& target = to_b ? b : a;
    app.open_project(target);
    app.apply_project_switched(target);
    state.PauseTiming();
    if (app.project_directory != target) state.SkipWithError("switch refused");
    (void)h.worker.take_commands();
    // Tops up the drafts with the clock stopped when a switch leaves fewer than 50, so that the
    // next one again starts with at least that many.
    if (app.drafts.size() < 50) fill();
    to_b = !to_b;
    state.ResumeTiming();
  }
  state.counters["drafts"] = static_cast<double>(app.drafts.size());
}
BENCHMARK(BM_ProjectSwitch)->Unit(benchmark::kMicrosecond);

void BM_ActivityUpdateOff(benchmark::State& state) {
  k7_gui::HeadlessDriver driver;
  k7_activity::ActivityIndicator indicator;
  // One indicator serves all passes, so its construction isn't measured.
  for (auto _ : state) indicator.update(driver.gui());
}
BENCHMARK(BM_ActivityUpdateOff);

void BM_RenderIndicator(benchmark::State& state) {
  k7_gui::HeadlessDriver driver;
  // Fonts and palette are installed once, outside the timed loop.
  fonts::install_fonts(driver.gui());
  widgets::install_palette(driver.gui(), widgets::kModeLight, 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto gif = k7_activity::render_indicator_animation(driver.gui(), std::string("Preparing the answer"),
                                                       k7_gui::Color::from_rgb(255, 255, 255), 2.0f);
    if (!gif) state.SkipWithError(gif.error().c_str());
    else bytes = gif->size();
  }
  state.counters["gif_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderIndicator)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Stands outside the unnamed namespace because it defines the program's main, which runs the
// benchmarks registered above during static initialisation.
BENCHMARK_MAIN();
