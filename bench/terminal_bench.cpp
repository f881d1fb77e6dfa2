// terminal_bench: running terminals as the window has them.
//
//   terminal_bench                                # everything
//   terminal_bench --benchmark_filter=Pty         # one group
//
// Groups (the three streams of bench/vt_streams.hpp, 50 MB each):
//   Pty/*      the stream written by `cat` through a pseudo terminal into
//              our I/O loop and emulator (no UI); beside it the same pty
//              drained without parsing, and a detached 200 x 60 tmux pane
//              (history-limit 10000) until the pane signals `wait-for`.
//   Flood      the fake shell writes 50 MB while the panel runs headless
//              frames (no GL) at 60 a second: frame CPU and the UI's wait
//              for the emulator lock (p50, p99), and the memory it holds.
//   Drawing/*  one frame drawing a full 200 x 60 screen (scene and paint).
//   Hidden     a hidden terminal running `yes` for a second: the repaints
//              it asks for, and the CPU the process spends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/vt_streams.hpp"
#include "desktop/k7_terminal/colors.hpp"
#include "desktop/k7_terminal/panel.hpp"
#include "desktop/k7_terminal/view.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

using namespace k7_terminal;
using Clock = std::chrono::steady_clock;

constexpr k7_terminal::CellSize kBenchCell{8.0f, 17.0f};
// 200 x 60 cells inside the 6-point inset.
constexpr k7_terminal::Rect kBenchContent{0, 0, 200 * 8.0f + 12, 60 * 17.0f + 12};

const char* kStreamNames[] = {"ascii", "sgr", "cjk"};

// The stream in a file of its own (once per process), for `cat`.
std::string stream_file(int which) {
  static std::string paths[3];
  if (paths[which].empty()) {
    const auto dir = std::filesystem::temp_directory_path() / ("k7-terminal-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    paths[which] = (dir / kStreamNames[which]).string();
    std::ofstream(paths[which], std::ios::binary) << k7_bench::vt_stream(static_cast<k7_bench::VtStream>(which));
  }
  return paths[which];
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Our I/O loop and emulator: the fake shell prints the file and exits.
void BM_PtyOurs(benchmark::State& state, int which) {
  const std::string file = stream_file(which);
  ::setenv("K7_FAKE_SHELL_PRINT", file.c_str(), 1);
  ::setenv("K7_FAKE_SHELL_EXIT", "0", 1);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto term = start_terminal("bench", "/", kBenchContent, kBenchCell, {}, {.shell = K7_FAKE_SHELL});
    if (!term) {
      state.SkipWithError(term.error().c_str());
      break;
    }
    while (!term->shared->exited.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.SetIterationTime(seconds_since(t0));
  }
  ::unsetenv("K7_FAKE_SHELL_PRINT");
  ::unsetenv("K7_FAKE_SHELL_EXIT");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k7_bench::kVtStreamBytes));
}

// The same pty read to its end without parsing.
void BM_PtyDrain(benchmark::State& state, int which) {
  const std::string file = stream_file(which);
  std::vector<char> buf(64 << 10);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto pty = platform::open_pty({60, 200, 1600, 1020});
    if (!pty) {
      state.SkipWithError("no pseudo terminal");
      break;
    }
    platform::ProcessSpec launch{.program = "cat", .args = {file}};
    launch.stdin_stream = launch.stdout_stream = launch.stderr_stream = platform::StdStream::descriptor(pty->slave());
    launch.new_session = true;
    launch.controlling_terminal = true;
    auto child = platform::spawn(launch);
    pty->close_slave();
    if (!child) {
      state.SkipWithError("cat did not start");
      break;
    }
    while (::read(pty->master(), buf.data(), buf.size()) > 0) {
    }
    (void)child->wait();
    state.SetIterationTime(seconds_since(t0));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k7_bench::kVtStreamBytes));
}

// A detached tmux pane of the same size, on a private server.
void BM_PtyTmux(benchmark::State& state, int which) {
  const std::string file = stream_file(which);
  const std::string sock = "k7-bench-" + std::to_string(::getpid());
  const std::string tmux = "tmux -L " + sock + " -f /dev/null ";
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::string start = tmux + "new-session -d -x 200 -y 60 -s b 'sleep 600' \\; set-option -g history-limit 10000 \\; " +
                              "new-window -t b 'cat " + file + "; tmux -L " + sock + " wait-for -S k7done' \\; wait-for k7done";
    if (std::system(start.c_str()) != 0) {
      state.SkipWithError("tmux did not run");
      break;
    }
    state.SetIterationTime(seconds_since(t0));
    (void)std::system((tmux + "kill-server 2>/dev/null").c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k7_bench::kVtStreamBytes));
}

// The panel's frame with the node list off, in a window of 200 x 60 cells.
struct PanelBench {
  k7_gui::HeadlessDriver d{{.size = {200 * 8.0f + 60, 60 * 18.0f + 80}}};
  TerminalMap terminals;
  TerminalPanelEnv env;
  PanelBench() {
    fonts::install_fonts(d.gui());
    env.host = terminal_host(d.gui());
  }
  ~PanelBench() { terminals.clear(); }
  k7_gui::FrameOutput frame() {
    return d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("bench", [&] { terminal_panel(ctx, terminals, "bench", "/", false, env); });
    });
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

// The calling thread's CPU time, to the nanosecond the clock gives.
double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double process_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void BM_Flood(benchmark::State& state) {
  // Twice the ASCII stream: 100 MB, memory read after the first 50.
  const std::string file = stream_file(0);
  const auto dir = std::filesystem::path(file).parent_path();
  const std::string twice = (dir / "ascii-twice").string();
  {
    std::ofstream out(twice, std::ios::binary);
    out << k7_bench::vt_stream(k7_bench::VtStream::Ascii) << k7_bench::vt_stream(k7_bench::VtStream::Ascii);
  }
  ::setenv("K7_FAKE_SHELL_PRINT", twice.c_str(), 1);
  ::setenv("K7_FAKE_SHELL_EXIT", "0", 1);
  for (auto _ : state) {
    PanelBench b;
    b.env.start.shell = K7_FAKE_SHELL;
    const double rss_before = rss_mib();
    std::vector<double> frame_ms, lock_ms;
    double rss_full = 0, rss_end = 0;
    b.frame();
    RunningTerminal* term = b.terminals.at("bench").tabs[0].running ? &*b.terminals.at("bench").tabs[0].running : nullptr;
    if (!term) {
      state.SkipWithError("no shell");
      break;
    }
    auto next = Clock::now();
    while (!term->shared->exited.load()) {
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
      const double cpu0 = thread_cpu_ms();
      const auto l0 = Clock::now();
      { auto lock = term->emulator->lock(); }
      lock_ms.push_back(seconds_since(l0) * 1e3);
      b.frame();
      frame_ms.push_back(thread_cpu_ms() - cpu0);
      // Memory once the scrollback is full (about 2 MB of the stream in),
      // and again at the end of the 100 MB.
      if (rss_full == 0 && term->emulator->lock()->history_size() >= 10000) rss_full = rss_mib();
    }
    rss_end = rss_mib();
    state.counters["frames"] = static_cast<double>(frame_ms.size());
    state.counters["frame_cpu_p50_ms"] = percentile(frame_ms, 0.5);
    state.counters["frame_cpu_p99_ms"] = percentile(frame_ms, 0.99);
    state.counters["lock_wait_p50_ms"] = percentile(lock_ms, 0.5);
    state.counters["lock_wait_p99_ms"] = percentile(lock_ms, 0.99);
    state.counters["rss_growth_full_scrollback_mib"] = rss_full - rss_before;
    state.counters["rss_growth_end_mib"] = rss_end - rss_before;
  }
  ::unsetenv("K7_FAKE_SHELL_PRINT");
  ::unsetenv("K7_FAKE_SHELL_EXIT");
}

// A full 200 x 60 screen of the stream's last lines, drawn in one frame.
void BM_Drawing(benchmark::State& state, int which) {
  k7_gui::HeadlessDriver d{{.size = {200 * 8.0f + 60, 60 * 18.0f + 80}}};
  fonts::install_fonts(d.gui());
  k7_vt::Terminal vt({.columns = 200, .rows = 60, .scrollback = 100});
  const std::string& s = k7_bench::vt_stream(static_cast<k7_bench::VtStream>(which));
  vt.feed(std::string_view(s).substr(0, 1 << 20));
  TerminalColors colors;
  colors.table = terminal_color_table(widgets::palette_for_theme(0, true));
  const auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    k7_gui::fullscreen_window("bench", [&] {
      const CellSize cell = terminal_cell_size(ctx);
      const k7_gui::Rect content{0, 0, 200 * cell.width + 12, 60 * cell.height + 12};
      paint_terminal_scene(ctx, content, terminal_scene(vt.snapshot(), {6, 6}, cell, true, colors));
    });
  };
  for (int i = 0; i < 3; ++i) d.frame(layout);  // glyphs and galleys cached as a running frame has them
  for (auto _ : state) {
    const double cpu0 = thread_cpu_ms();
    d.frame(layout);
    state.SetIterationTime((thread_cpu_ms() - cpu0) / 1e3);
  }
}

void BM_Hidden(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<int> repaints{0};
    std::atomic<std::uint64_t> pass{1000};
    TerminalHost host{[&](std::string_view) { ++repaints; }, {}, [&] { return pass.load(); }};
    auto term = start_terminal("hidden", "/", kBenchContent, kBenchCell, host, {.shell = "/usr/bin/yes"});
    if (!term) {
      state.SkipWithError(term.error().c_str());
      break;
    }
    // Drawn at pass 1, then hidden while the window's passes go on.
    term->shared->last_drawn_pass.store(1);
    const double cpu0 = process_cpu_ms();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double wall = seconds_since(t0);
    state.counters["repaints"] = repaints.load();
    state.counters["process_cpu_per_s"] = (process_cpu_ms() - cpu0) / 1e3 / wall;
    state.SetIterationTime(wall);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_PtyOurs, Ascii, 0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PtyDrain, Ascii, 0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PtyTmux, Ascii, 0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PtyOurs, Sgr, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PtyDrain, Sgr, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PtyTmux, Sgr, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PtyOurs, Cjk, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PtyDrain, Cjk, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PtyTmux, Cjk, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Flood)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Drawing, Ascii, 0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Drawing, Sgr, 1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Drawing, Cjk, 2)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
