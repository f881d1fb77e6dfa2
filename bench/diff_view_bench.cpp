// diff_view_bench: building and scrolling the diff documents of file
// changes.
//
// Build rows (build_file_diff_view, highlighting included, no cached
// script): a 5,000-line file with 50 edits, a 100,000-line file with 1 %
// edits, and a 100,000-line "text" view; then the same inputs cut into
// their steps (line diff, pairing, highlighting both sides, cutting the
// sides into line jobs), each as its own row. Counters: lines, heap_size.
//
// Open rows (BM_Open): a change opened as a card does it, through
// file_diff_view_poll, the build off the UI thread: ms until the first rows
// can be drawn (the plain view), ms until the highlighting is in (both wall
// time), and the most CPU one poll call took on the calling (UI) thread.
// Goals: first rows within 100 ms, no UI call over 16 ms.
//
// Comparison (BM_GitDiffPygmentize): `git diff --no-index` of the same
// 100,000-line pair piped through `pygmentize -l diff`, as one shell
// pipeline, beside BM_Build/1 (goal: the build at most twice this). Skipped
// when git or /usr/bin/pygmentize (Debian's python3-pygments) is missing.
//
// Scroll rows: headless frames without GL, a 696-point column 900 points
// high, scrolled at 600 pt/s (10 points per 60 Hz frame) through 300 frames
// at the top, the middle and the end of: the 100,000-line diff with every
// segment shown ("Expand all"), the 100,000-line text view, and a
// 100,000-line tab-indented text view. Counters per place: median and worst
// frame CPU in milliseconds (after 60 warm-up frames), and the tab cache's
// bytes at the end.
//
// Collapsed rows (BM_CollapsedCard): the open file card as the timeline
// draws it (folded unchanged runs with their "Expand" controls), standing
// still at the top, for the 1,000-line and the 100,000-line edit: median
// frame CPU over 300 frames and the diff rows a frame lays out (goal:
// the 100,000-line card's frame at most 1.5 times the 1,000-line one's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "testing/k7_fake_engine/demo_files.hpp"
#include "timeline/diff/line_diff.hpp"
#include "timeline/diff/pairing.hpp"
#include "timeline/file_change/diff_view.hpp"
#include "timeline/file_change_view/file_change_view.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/presentation/file_card.hpp"
#include "timeline/highlight/highlighted_text.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

using file_change::FileDiffView;

struct Input {
  std::string path, old_text, new_text;
  std::string_view kind = file_change::kKindDiff;
};

// Inputs by row argument: 0 the 5,000-line edit, 1 the 100,000-line edit,
// 2 the 100,000-line written file.
const Input& input(int which) {
  static const std::array<Input, 3> inputs = [] {
    const auto small = k7_fake_engine::big_diff_texts(5'000, 7);
    const auto big = k7_fake_engine::big_diff_texts(100'000, 2026);
    return std::array<Input, 3>{Input{"src/tables.rs", small.old_text, small.new_text},
                                Input{"src/tables.rs", big.old_text, big.new_text},
                                Input{"src/generated.rs", "", big.written, file_change::kKindText}};
  }();
  return inputs[which];
}

FileDiffView build(const Input& in) {
  return file_change::build_file_diff_view(in.path, in.kind, "", in.old_text, in.new_text, std::nullopt, true);
}

void BM_Build(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  std::size_t heap = 0, lines = 0;
  for (auto _ : state) {
    FileDiffView view = build(in);
    heap = view.heap_size();
    lines = view.lines.size();
    benchmark::DoNotOptimize(view);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["heap_MiB"] = static_cast<double>(heap) / (1 << 20);
}
BENCHMARK(BM_Build)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The first stage alone (what a card waits for before its first rows):
// diff, pairing and segments, no highlighting.
void BM_BuildPlain(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        file_change::build_plain_diff_view(in.path, in.kind, "", in.old_text, in.new_text, std::nullopt, true));
}
BENCHMARK(BM_BuildPlain)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of the calling thread (a loaded machine's preemption left out).
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_Open(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  double first = 0, highlighted = 0, worst_call = 0;
  for (auto _ : state) {
    file_change::FileChange change;
    change.path = in.path;
    change.kind = in.kind;
    change.old_text = in.old_text;
    change.new_text = in.new_text;
    const auto start = std::chrono::steady_clock::now();
    worst_call = 0;
    first = highlighted = 0;
    for (;;) {
      const double call = thread_cpu_ms();
      const file_change::FileDiffView* view = file_change::file_diff_view_poll(change, true, {});
      worst_call = std::max(worst_call, thread_cpu_ms() - call);
      if (view && first == 0) first = ms_since(start);
      if (view && view->highlighted) {
        highlighted = ms_since(start);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  state.counters["first_rows_ms"] = first;
  state.counters["highlighted_ms"] = highlighted;
  state.counters["worst_ui_call_ms"] = worst_call;
}
BENCHMARK(BM_Open)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Through /bin/sh, output to /dev/null: wall ms of one run.
double run_shell(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  return status == 0 ? ms_since(start) : -1.0;
}

void BM_GitDiffPygmentize(benchmark::State& state) {
  const char* const pygmentize = "/usr/bin/pygmentize";
  if (access(pygmentize, X_OK) != 0 || std::system("git --version > /dev/null 2>&1") != 0) {
    state.SkipWithError("git or /usr/bin/pygmentize (python3-pygments) not installed: comparison skipped");
    return;
  }
  const Input& in = input(1);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("diff_view_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  const std::string a = write("old.rs", in.old_text), b = write("new.rs", in.new_text);
  // git diff exits 1 when the files differ; the pipeline's status is
  // pygmentize's.
  const std::string command = "git diff --no-index --no-color '" + a + "' '" + b + "' | " + pygmentize +
                              " -l diff > /dev/null";
  double ms = 0;
  for (auto _ : state) {
    ms = run_shell(command);
    if (ms < 0) {
      state.SkipWithError("the git diff | pygmentize pipeline failed");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
  }
  std::filesystem::remove_all(dir);
  state.counters["pipeline_ms"] = ms;
}
BENCHMARK(BM_GitDiffPygmentize)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StepDiff(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(diff::line_diff_ops(in.old_text, in.new_text));
}
BENCHMARK(BM_StepDiff)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// DiffLines from the script, then pairing.
void BM_StepLinesAndPairing(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  const std::string script = diff::line_diff_ops(in.old_text, in.new_text);
  for (auto _ : state)
    benchmark::DoNotOptimize(diff::pair_changed_lines(diff::line_diff(in.old_text, in.new_text, script)));
}
BENCHMARK(BM_StepLinesAndPairing)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The lexer over both sides, whole.
void BM_StepHighlightSides(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  const std::string language = file_change::language_of_path(in.path);
  for (auto _ : state) {
    benchmark::DoNotOptimize(highlight::highlight_text(in.new_text, language, true));
    if (!in.old_text.empty()) benchmark::DoNotOptimize(highlight::highlight_text(in.old_text, language, true));
  }
}
BENCHMARK(BM_StepHighlightSides)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// highlight_diff_lines whole: the two sides' highlighting plus the cutting
// into line jobs (cutting = this row less the one above).
void BM_StepHighlightAndCut(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  const auto paired = diff::pair_changed_lines(diff::line_diff(in.old_text, in.new_text));
  const std::string language = file_change::language_of_path(in.path);
  for (auto _ : state) {
    state.PauseTiming();
    auto lines = paired;
    state.ResumeTiming();
    file_change::highlight_diff_lines(lines, language, true);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_StepHighlightAndCut)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// --- scrolling -----------------------------------------------------------------

std::string tab_indented(std::size_t lines) {
  std::mt19937 rng(5);
  std::string text;
  for (std::size_t i = 0; i < lines; ++i)
    text += std::string(1 + rng() % 3, '\t') + fmt::format("if x{} {{\treturn {};\t}} // {}\n", i, rng() % 100, i);
  return text;
}

FileDiffView scroll_view(int which) {
  if (which == 0) {
    FileDiffView view = build(input(1));
    for (auto& s : view.segments) s.hidden = false;  // "Expand all" on every folded run
    return view;
  }
  if (which == 1) return build(input(2));
  return file_change::build_file_diff_view("src/tabs.rs", file_change::kKindText, "", "", tab_indented(100'000),
                                           std::nullopt, true);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One headless frame 1/60 s later, in the dark palette, of `body` in a
// full-window column: its wall time in milliseconds.
double column_frame(k7_gui::HeadlessDriver& d, const std::function<void(k7_gui::Region&)>& body) {
  d.advance(1.0 / 60);
  const auto start = std::chrono::steady_clock::now();
  d.frame([&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    k7_gui::fullscreen_window("column", [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      body(region);
    });
  });
  return ms_since(start);
}

void BM_Scroll(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  FileDiffView view = scroll_view(which);
  k7_gui::HeadlessDriver d({.size = {696, 900}});
  fonts::install_fonts(d.gui());
  float y = 0;
  const auto frame = [&] {
    return column_frame(d, [&](k7_gui::Region& region) {
      file_change_view::show_diff_lines(region, view);
      ImGui::SetScrollY(y);
    });
  };
  for (auto _ : state) {
    frame();  // first layout: the heights are known from here on
    const double total = view.row_heights.prefix(view.lines.size());
    const double starts[] = {0.0, total / 2, std::max(total - 900 - 3'600, 0.0)};
    const char* const names[] = {"top", "middle", "end"};
    for (int place = 0; place < 3; ++place) {
      y = static_cast<float>(starts[place]);
      for (int i = 0; i < 60; ++i, y += 10) frame();
      std::vector<double> times;
      for (int i = 0; i < 300; ++i, y += 10) times.push_back(frame());
      state.counters[fmt::format("{}_median_ms", names[place])] = median(times);
      state.counters[fmt::format("{}_worst_ms", names[place])] = *std::max_element(times.begin(), times.end());
    }
  }
  state.counters["tab_cache_KiB"] = static_cast<double>(view.tab_layouts_heap_size()) / 1024;
  state.counters["lines"] = static_cast<double>(view.lines.size());
}
BENCHMARK(BM_Scroll)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// The open card of a 1,000-line (0) or the 100,000-line (1) edit, folded as
// it opens, its view built before the first frame.
void BM_CollapsedCard(benchmark::State& state) {
  const auto texts = state.range(0) == 0 ? k7_fake_engine::big_diff_texts(1'000, 3) : k7_fake_engine::big_diff_texts(100'000, 2026);
  file_change::FileChange change;
  change.path = "src/tables.rs";
  change.file_name = "tables.rs";
  change.old_text = texts.old_text;
  change.new_text = texts.new_text;
  change.initially_open = true;
  file_change::file_diff_view_cell_init(change, true);
  k7_gui::HeadlessDriver d({.size = {696, 900}});
  fonts::install_fonts(d.gui());
  const auto frame = [&] {
    return column_frame(d, [&](k7_gui::Region& region) {
      presentation::show_file_change_card(region, {std::nullopt, true, change});
    });
  };
  std::uint64_t rows = 0;
  for (auto _ : state) {
    for (int i = 0; i < 60; ++i) frame();
    rows = file_change_view::rows_laid_out();
    frame();
    rows = file_change_view::rows_laid_out() - rows;
    std::vector<double> times;
    for (int i = 0; i < 300; ++i) times.push_back(frame());
    state.counters["median_ms"] = median(times);
    state.counters["worst_ms"] = *std::max_element(times.begin(), times.end());
  }
  state.counters["rows_per_frame"] = static_cast<double>(rows);
  state.counters["segments"] = static_cast<double>(change.diff_view.get()->segments.size());
}
BENCHMARK(BM_CollapsedCard)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
