// update_bench: the updater's per-frame step, a check's round trip through
// a worker and the fake Bun, and the update dialog and settings frames.
//
//   update_bench
//
// Rows:
// - BM_PollIdle, BM_PollWaiting: Updater::poll without a worker and with one
//   that has not answered (goal: 100 ns or less);
// - BM_CheckRoundTrip: start_worker to the answer applied by poll, against a
//   fake Bun that answers at once, the UI side polling as frames would;
//   BM_FakeBunDirect: the same fake spawned and waited for directly (goal:
//   round trip 10 ms median or less and at most 1.3 × the direct run);
// - BM_DialogFrame/<phase>: a headless frame at 1280 × 800 with only the
//   dialog (0 Idle with a notice, 1 Checking, 2 Downloading, 3 Ready);
// - BM_AppFrame/<page>: app_layout at 1280 × 800 with the settings window
//   open on that page, -1 closed (goals: 0.3 ms of CPU a frame; open
//   settings at most 50 % over closed).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/settings.hpp"
#include "desktop/k7_updates/dialog.hpp"
#include "desktop/k7_updates/updater.hpp"
#include "gui/k7_gui/headless.hpp"
#include "platform/process.hpp"
#include "testing/k7_app_testing/fake_worker.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

namespace fs = std::filesystem;
using k7_updates::PhaseKind;
using k7_updates::Updater;
using k7_updates::UpdatePhase;

void BM_PollIdle(benchmark::State& state) {
  Updater u;
  for (auto _ : state) benchmark::DoNotOptimize(u.poll(nullptr, false));
}
BENCHMARK(BM_PollIdle);

void BM_PollWaiting(benchmark::State& state) {
  Updater u;
  std::optional<platform::Sender<k7_updates::UpdateEvent>> kept;
  u.launch_worker = [&](k7_updates::UpdateJob, platform::Sender<k7_updates::UpdateEvent> done, k7_gui::RepaintHandle) {
    kept = std::move(done);
  };
  u.start_worker(nullptr, false);
  for (auto _ : state) benchmark::DoNotOptimize(u.poll(nullptr, false));
}
BENCHMARK(BM_PollWaiting);

struct FakeInstall {
  fs::path root;
  std::string bun = K7_FAKE_BUN_PROGRAM;
  FakeInstall() {
    root = fs::temp_directory_path() / ("k7-update-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    std::ofstream(root / "launcher.ts") << R"({"lines":[{"stdout":"{\"installed\":\"1.0\",\"published\":\"1.0\"}"}]})";
  }
  ~FakeInstall() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string script() const { return (root / "launcher.ts").string(); }
};

void BM_CheckRoundTrip(benchmark::State& state) {
  FakeInstall install;
  const std::string data = (install.root / "data").string(), script = install.script();
  Updater u;
  u.data_dir = data;
  u.running_version = "1.0";
  u.getenv = [&](const char* name) -> const char* {
    const std::string_view n(name);
    if (n == "QUILLMARSH_BUN") return install.bun.c_str();
    if (n == "QUILLMARSH_LAUNCHER_SCRIPT") return script.c_str();
    if (n == "QUILLMARSH_DATA_DIR") return data.c_str();
    return nullptr;
  };
  for (auto _ : state) {
    u.start_worker(nullptr, true);
    while (u.phase.kind == PhaseKind::Checking) {
      u.poll(nullptr, false);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (u.notice && u.notice->text != "Quillmarsh is up to date (1.0).") state.SkipWithError(u.notice->text.c_str());
  }
}
BENCHMARK(BM_CheckRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

void BM_FakeBunDirect(benchmark::State& state) {
  FakeInstall install;
  for (auto _ : state) {
    auto run = platform::run_and_capture({install.bun, install.script(), "--check"});
    if (!run || run->exit_code != 0) state.SkipWithError("the fake did not run");
  }
}
BENCHMARK(BM_FakeBunDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

void BM_DialogFrame(benchmark::State& state) {
  k7_gui::HeadlessDriver d({.size = {1280, 800}, .nodes = true});
  fonts::install_fonts(d.gui());
  Updater u;
  u.running_version = "1.0";
  u.dialog_open = true;
  u.launch_worker = [](k7_updates::UpdateJob, platform::Sender<k7_updates::UpdateEvent>, k7_gui::RepaintHandle) {};
  switch (state.range(0)) {
    case 0: u.notice = k7_updates::UpdateNotice{k7_updates::NoticeKind::DownloadFailed, "update archive digest mismatch"}; break;
    case 1: u.phase = UpdatePhase::checking(true); break;
    case 2: u.phase = UpdatePhase::downloading("2.0", false); break;
    default: u.phase = UpdatePhase::ready("2.0"); break;
  }
  auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_default_palette(ctx);
    k7_updates::update_dialog(u, ctx, false);
  };
  for (int i = 0; i < 4; ++i) d.frame(layout);
  for (auto _ : state) {
    d.advance(1.0 / 60.0);
    benchmark::DoNotOptimize(d.frame(layout));
  }
}
BENCHMARK(BM_DialogFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_AppFrame(benchmark::State& state) {
  k7_gui::HeadlessDriver d({.size = {1280, 800}, .nodes = true});
  fonts::install_fonts(d.gui());
  widgets::install_default_palette(d.gui());
  auto ends = k7_app_testing::FakeWorker::make();
  auto app = std::make_unique<k7_app::App>(std::move(ends.commands), std::move(ends.updates), "/proj");
  for (int i = 0; i < 100; ++i) app->session_list.push_back({"ses_" + std::to_string(i), "Session " + std::to_string(i)});
  if (state.range(0) >= 0) k7_app::choose_settings_page(*app, static_cast<std::uint8_t>(state.range(0)));
  auto layout = [&](k7_gui::GuiContext& ctx) { k7_app::app_layout(*app, ctx); };
  for (int i = 0; i < 8; ++i) d.frame(layout);
  for (auto _ : state) {
    d.advance(1.0 / 60.0);
    benchmark::DoNotOptimize(d.frame(layout));
  }
}
BENCHMARK(BM_AppFrame)->DenseRange(-1, 5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
