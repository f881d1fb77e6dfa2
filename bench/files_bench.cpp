// The side panel's costs: folder listing against ls, listing and flattening
// a large expanded tree against ls -R, a tree frame of 100,000 rows at its
// top, middle and end, re-validating 1,000 expanded folders, a search frame
// of 500 and of 10,000 matches, the file-type icon lookup, a 1 GiB copy
// against cp + sync, and (report only) the fake engine's grep against
// grep -rn. Inputs are made once in a temporary folder (mixed case, one name
// in ten non-ASCII). K7_FILES_BENCH_COPY_MIB sets the copy's size (1024).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "desktop/k7_file_icons/file_icons.hpp"
#include "desktop/k7_files/files.hpp"
#include "desktop/k7_files/search_panel.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "testing/k7_fake_engine/project_grep.hpp"
#include "bench/scratch_root.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

namespace fs = std::filesystem;

// Times library calls next to shell commands over the same generated inputs, all kept below one
// scratch root. Each input folder or file sits behind a function-local static, so the first
// benchmark to ask for it makes it, ahead of its timed loop, and later ones reuse it. The panel
// benchmarks fill a FilesPanel or a SearchState by hand, run untimed work to fill caches or settle
// the layout, and then measure single frames, flattening or re-validation. The copy benchmarks
// delete their target in each iteration and start from the same source file.
fs::path bench_root() { return k7_bench::scratch_root("k7-files-bench"); }

// A name: mixed case, one in ten with non-ASCII letters.
std::string entry_name(std::size_t i) {
  static const char* const kStems[] = {"Alpha", "beta", "Gamma", "delta", "Epsilon", "zeta", "Eta", "theta"};
  std::string name = kStems[i % 8];
  if (i % 10 == 3) name += "_Ünïcödé_é";
  // The index makes each name unique although stems and endings repeat. For i = 13 the stem is
  // zeta (13 % 8 = 5), 13 % 10 = 3 adds the accented part and 13 % 3 = 1 gives .md, so the result
  // is "zeta_Ünïcödé_é_13.md".
  name += "_" + std::to_string(i) + (i % 3 == 0 ? ".rs" : i % 3 == 1 ? ".md" : ".TXT");
  return name;
}

// The middle line holds the word the grep benchmarks look for, so every file in the tree has
// exactly one matching line. Changing it changes what BM_FakeGrep and BM_GrepRn find.
void touch(const fs::path& p) { std::ofstream(p) << "line one\nlet lantern = 1;\nline three\n"; }

// 100,000 files in one folder.
const fs::path& flat_folder() {
  static const fs::path dir = [] {
    const fs::path d = bench_root() / "flat";
    fs::create_directories(d);
    // The files stay empty, as only their names matter here. Each temporary stream closes at the
    // end of its statement, so no more than one is open at a time.
    for (std::size_t i = 0; i < 100'000; ++i) std::ofstream(d / entry_name(i));
    return d;
  }();
  return dir;
}

// 1,000 folders of 100 files each.
const fs::path& deep_tree() {
  static const fs::path dir = [] {
    const fs::path d = bench_root() / "tree";
    for (std::size_t f = 0; f < 1000; ++f) {
      // The panel benchmarks build these folder names again to fill the expanded set, so the
      // spelling has to stay the same in all three places.
      const fs::path folder = d / ("Folder_" + std::to_string(f));
      fs::create_directories(folder);
      for (std::size_t i = 0; i < 100; ++i) touch(folder / entry_name(i));
    }
    return d;
  }();
  return dir;
}

void run_shell(const std::string& command) {
  // Any non-zero status ends the whole process, so that a command that failed early is not
  // reported as a fast run. The time to start the shell is part of each measurement.
  if (std::system(command.c_str()) != 0) std::abort();
}

void BM_ListFolder100k(benchmark::State& state) {
  const fs::path& d = flat_folder();
  for (auto _ : state) benchmark::DoNotOptimize(k7_files::list_folder(d));
}
BENCHMARK(BM_ListFolder100k)->Unit(benchmark::kMillisecond);

void BM_LsU100k(benchmark::State& state) {
  // -U prints entries in directory order without sorting, which leaves the cost of reading the
  // folder; BM_Ls100k adds the sort. The fixed locale keeps the sort order independent of the
  // user's settings.
  const std::string command = "LC_ALL=C.UTF-8 ls -U '" + flat_folder().string() + "' > /dev/null";
  for (auto _ : state) run_shell(command);
}
BENCHMARK(BM_LsU100k)->Unit(benchmark::kMillisecond);

void BM_Ls100k(benchmark::State& state) {
  const std::string command = "LC_ALL=C.UTF-8 ls '" + flat_folder().string() + "' > /dev/null";
  for (auto _ : state) run_shell(command);
}
BENCHMARK(BM_Ls100k)->Unit(benchmark::kMillisecond);

// Every folder expanded; cold: a new panel (nothing cached), warm: the
// cached listings flattened again.
void BM_ListAndFlatten1000x100(benchmark::State& state) {
  const fs::path& d = deep_tree();
  const bool warm = state.range(0) == 1;
  k7_files::FilesPanel panel;
  panel.set_project_root(d.native());
  for (std::size_t f = 0; f < 1000; ++f) panel.expanded.insert((d / ("Folder_" + std::to_string(f))).native());
  for (auto _ : state) {
    // Cold and warm use the same panel and the same expanded set. Argument 0 drops the cached
    // listings before each pass, while argument 1 keeps them, so only its first pass can find them
    // missing.
    if (!warm) panel.listings.clear();
    panel.rows.clear();
    panel.collect_rows(d, 0, panel.rows);
    benchmark::DoNotOptimize(panel.rows.data());
  }
  // This is the count from the last pass. The tree holds 1,000 folders and 100,000 files, so one
  // row for each would make 101,000.
  state.counters["rows"] = static_cast<double>(panel.rows.size());
}
BENCHMARK(BM_ListAndFlatten1000x100)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LsR1000x100(benchmark::State& state) {
  const std::string command = "LC_ALL=C.UTF-8 ls -R '" + deep_tree().string() + "' > /dev/null";
  for (auto _ : state) run_shell(command);
}
BENCHMARK(BM_LsR1000x100)->Unit(benchmark::kMillisecond);

// One frame of the panel over the 100,000-row folder (CPU only), scrolled
// to the top (0), the middle (1) or the end (2).
void BM_TreeFrame100k(benchmark::State& state) {
  k7_gui::HeadlessDriver d({.size = {320, 640}});
  fonts::install_fonts(d.gui());
  k7_files::FilesPanel panel;
  panel.set_project_root(flat_folder().native());
  const auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    k7_gui::fullscreen_window("bench", [&] {
      k7_gui::Region r = k7_gui::current_region(ctx);
      panel.show(r);
    });
  };
  // These untimed frames take the one-off work of a new panel out of the measurement. They also
  // lay the window out before the wheel event arrives, because ImGui limits scrolling by the
  // content size it already knows.
  for (int i = 0; i < 3; ++i) d.frame(layout);
  // At 24 per row the content is 2,400,000 high, so the middle is a scroll of 1,200,000. The end
  // asks for the full height, more than can be scrolled with part of it in view, and relies on the
  // limit to stop at the last row.
  const float total = 24.0f * 100'000;
  const float to = state.range(0) == 0 ? 0.0f : state.range(0) == 1 ? total / 2 : total;
  // ImGui sends the wheel to the window under the pointer, so the pointer moves to the middle of
  // the 320 x 640 area first. The negative delta scrolls down.
  d.move_to({160, 320});
  if (to > 0) d.push(k7_gui::WheelEvent{0, -to, std::nullopt});
  for (int i = 0; i < 3; ++i) d.frame(layout);
  for (auto _ : state) {
    d.advance(1.0 / 60);
    benchmark::DoNotOptimize(d.frame(layout));
  }
}
BENCHMARK(BM_TreeFrame100k)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// 1,000 expanded folders, each older than 3 s: one metadata read each.
void BM_Revalidate1000(benchmark::State& state) {
  const fs::path& d = deep_tree();
  // This clock moves only when advanced, so the age of a listing does not depend on how fast the
  // benchmark runs. It is put in place before anything is listed.
  auto clock = std::make_shared<platform::FakeClock>();
  k7_files::FilesPanel panel;
  panel.clock = clock;
  panel.set_project_root(d.native());
  for (std::size_t f = 0; f < 1000; ++f) panel.expanded.insert((d / ("Folder_" + std::to_string(f))).native());
  // Fills the listings outside the loop, so that the loop measures checking known folders and not
  // reading them for the first time.
  panel.update_rows();
  for (auto _ : state) {
    // Goes 10 ms past the 3 s limit in every iteration. Without this step the listings checked in
    // one iteration would still be fresh in the next.
    clock->advance(std::chrono::milliseconds(3010));
    benchmark::DoNotOptimize(panel.refresh_stale_listings(panel.root));
  }
}
BENCHMARK(BM_Revalidate1000)->Unit(benchmark::kMillisecond);

// One frame of the search panel with `n` matches in 40 files.
void BM_SearchFrame(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  k7_gui::HeadlessDriver d({.size = {320, 640}});
  fonts::install_fonts(d.gui());
  const std::string dir = "/project";
  k7_search::SearchState s;
  s.query = "lantern";
  // Marks the query as the one in flight, so that the result applied below answers a pending
  // request. The query text has to be set before this, since wanted_query works from the state.
  s.pending_grep = s.wanted_query(dir);
  k7_engine::GrepResult result;
  // Matches go round the 40 files in turn, so 500 of them give 12 or 13 per file and 10,000 give
  // 250. The range {12, 19} marks "lantern" in the line: eight spaces and "let " take up 12 bytes,
  // and the seven letters end before 19.
  for (std::size_t i = 0; i < n; ++i)
    result.matches.push_back({"src/module_" + std::to_string(i % 40) + "/lantern.rs", i + 1,
                              "        let lantern = Lantern::new(); // light the path", {{12, 19}}});
  // A copy, so that the arguments below stay valid whatever apply_grep_result does to
  // pending_grep.
  const k7_search::GrepQuery q = *s.pending_grep;
  s.apply_grep_result(dir, q.pattern, q.include, q.literal, q.case_sensitive, result);
  bool focus = false;
  const auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    k7_gui::fullscreen_window("bench", [&] {
      k7_gui::Region r = k7_gui::current_region(ctx);
      k7_files::show_search_results(r, s, dir, focus, {});
    });
  };
  for (int i = 0; i < 3; ++i) d.frame(layout);
  for (auto _ : state) {
    d.advance(1.0 / 60);
    benchmark::DoNotOptimize(d.frame(layout));
  }
}
BENCHMARK(BM_SearchFrame)->Arg(500)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void BM_FileTypeIcon10k(benchmark::State& state) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 10'000; ++i) names.push_back("src/components/" + entry_name(i));
  const auto& catalog = k7_file_icons::embedded_catalog();
  for (auto _ : state)
    for (const std::string& n : names) benchmark::DoNotOptimize(k7_file_icons::icon_name_for_path(catalog, n));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_FileTypeIcon10k)->Unit(benchmark::kMillisecond);

std::size_t copy_mib() {
  const char* v = std::getenv("K7_FILES_BENCH_COPY_MIB");
  // An unset variable gives 1024. Text that is not a number parses as 0 and is raised to 1, so the
  // source file is never empty.
  return v ? std::max<std::size_t>(1, std::strtoull(v, nullptr, 10)) : 1024;
}

const fs::path& big_file() {
  static const fs::path p = [] {
    const fs::path f = bench_root() / "big.bin";
    std::ofstream out(f, std::ios::binary);
    std::string block(1 << 20, '\0');
    // The fixed seed gives the same bytes in every run, and random content keeps a block from
    // being compressed or stored as a hole. The one 1 MiB block is then written copy_mib() times.
    std::mt19937_64 rng(7);
    for (char& c : block) c = static_cast<char>(rng());
    for (std::size_t i = 0; i < copy_mib(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return f;
  }();
  return p;
}

void BM_TransferCopy(benchmark::State& state) {
  const fs::path& src = big_file();
  const fs::path dest = bench_root() / "copy-dest";
  fs::create_directories(dest);
  for (auto _ : state) {
    // On the first pass there may be nothing to remove, which is not an error. The removal is
    // inside the timed loop here and in BM_CpThenSync, so both carry its cost.
    fs::remove(dest / "big.bin");
    auto r = k7_files::transfer_file(bench_root(), dest, src, false);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(src)));
}
BENCHMARK(BM_TransferCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CpThenSync(benchmark::State& state) {
  const fs::path& src = big_file();
  const fs::path dest = bench_root() / "cp-dest";
  fs::create_directories(dest);
  // Without sync, cp could finish while the data is still only in memory. The && passes a failed
  // cp on to run_shell, which then aborts.
  const std::string command =
      "cp '" + src.string() + "' '" + (dest / "big.bin").string() + "' && sync '" + (dest / "big.bin").string() + "'";
  for (auto _ : state) {
    fs::remove(dest / "big.bin");
    run_shell(command);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(src)));
}
// The copying happens in a child process, so this process's own CPU time would show almost none of
// it. The fixed count keeps the amount written to three copies.
BENCHMARK(BM_CpThenSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Report only: the fake engine's grep over the 1,000-folder tree.
void BM_FakeGrep(benchmark::State& state) {
  const fs::path& d = deep_tree();
  for (auto _ : state)
    benchmark::DoNotOptimize(k7_fake_engine::project_grep(d.string(), "lantern", true, false, "", 1000000, nullptr));
}
BENCHMARK(BM_FakeGrep)->Unit(benchmark::kMillisecond);

void BM_GrepRn(benchmark::State& state) {
  // grep exits with 1 when nothing matches, which run_shell treats as fatal, so this depends on
  // the text that touch writes.
  const std::string command = "grep -rn lantern '" + deep_tree().string() + "' > /dev/null";
  for (auto _ : state) run_shell(command);
}
BENCHMARK(BM_GrepRn)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
