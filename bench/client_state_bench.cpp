// The client state on the UI thread and on its writer thread, for a state of
// 50 projects x 40 sessions with a 1 KB draft and a scroll entry each (about
// 2 MB of file), and ten times that (500 projects, about 20 MB):
//   - BM_ScheduleWrite: the copy of the whole state that schedule_write makes
//     on the UI thread (the writer is given a save that does nothing, and
//     has finished with one snapshot before the next is made);
//   - BM_Save: one save as the writer thread makes it, with the time of each
//     step as counters (serialise, write, flush, rename: close + rename);
//   - BM_Serialise: the text alone, as bytes per second;
//   - BM_Open: ClientStateStore::open of the file (read, parse, decode, the
//     writer thread started), the drop not timed;
//   - BM_SaveExperimentalFlags.
// Files go to a fresh folder under the system's temporary folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "client/k7_experimental/experimental.hpp"
#include "client/k7_state/client_state.hpp"
#include "client/k7_state/store.hpp"
#include "platform/files.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "k7-state-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// A draft of about 1 KB of prose with a few characters the writer escapes.
std::string draft(int project, int session) {
  std::string text = fmt::format("Project {} session {}: ", project, session);
  while (text.size() < 1000) {
    text += "Please look at \"parser.cpp\" again; the tab\tand the newline\nshould survive the round trip. ";
  }
  text.resize(1000);
  return text;
}

k7_state::ClientStateSnapshot make_state(int projects) {
  k7_state::ClientStateSnapshot s;
  for (int p = 0; p < projects; ++p) {
    const std::string dir = fmt::format("/home/user/work/project-{:03}", p);
    auto& w = s.projects[dir];
    for (int i = 0; i < 40; ++i) {
      const std::string id = fmt::format("ses_{:08x}{:04}", p * 7919, i);
      w.drafts[id] = draft(p, i);
      w.tabs.push_back(id);
      w.scroll[id] = k7_state::SessionScroll{std::pair<std::string, float>(fmt::format("msg_{:012}", i * 31), 12.5f),
                                             1234.5f + static_cast<float>(i), i % 2 == 0};
    }
    w.selected = w.tabs.front();
    s.recent_projects.push_back(dir);
  }
  s.last_directory = s.recent_projects.front();
  s.team_chat = k7_state::TeamChatLayout{false, std::pair<float, float>(420.0f, 640.0f)};
  return s;
}

int projects_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// The state file of a size, written once.
std::filesystem::path state_file(int projects) {
  const auto path = scratch_dir() / fmt::format("state-{}.json", projects);
  if (!std::filesystem::exists(path)) {
    if (!k7_state::save_client_state_file(path, make_state(projects))) std::abort();
  }
  return path;
}

void BM_ScheduleWrite(benchmark::State& state) {
  k7_state::StoreOptions options;
  options.save = [](const std::filesystem::path&, const k7_state::ClientStateSnapshot&) -> k7_state::SaveResult {
    return {};
  };
  auto [store, workspace] = k7_state::ClientStateStore::open(state_file(projects_of(state)),
                                                             "/home/user/work/project-000", nullptr, options);
  if (!workspace) state.SkipWithError(workspace.error().c_str());
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(store.schedule_write());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    // As after a debounced write: the writer has taken, "saved" and freed the
    // snapshot before the next one (so the two threads' frees and copies do
    // not meet in the allocator).
    if (!store.save_results().recv()) state.SkipWithError("writer ended");
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(state_file(projects_of(state)))) / 1e6;
}
BENCHMARK(BM_ScheduleWrite)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_Serialise(benchmark::State& state) {
  const auto snapshot = make_state(projects_of(state));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = k7_state::client_state_text(snapshot);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_Serialise)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
  const auto snapshot = make_state(projects_of(state));
  const auto path = scratch_dir() / fmt::format("saved-{}.json", projects_of(state));
  double serialise = 0, write = 0, flush = 0, rename = 0;
  const auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto text = k7_state::client_state_text(snapshot);
    const auto t1 = Clock::now();
    auto file = platform::AtomicFile::create(path, k7_state::client_state_temp_path(path));
    if (!file || !file->write(*text)) state.SkipWithError("write failed");
    const auto t2 = Clock::now();
    if (!file->flush()) state.SkipWithError("flush failed");
    const auto t3 = Clock::now();
    if (!file->commit()) state.SkipWithError("rename failed");
    const auto t4 = Clock::now();
    serialise += ms(t0, t1);
    write += ms(t1, t2);
    flush += ms(t2, t3);
    rename += ms(t3, t4);
  }
  const auto avg = benchmark::Counter::kAvgIterations;
  state.counters["serialise_ms"] = benchmark::Counter(serialise, avg);
  state.counters["write_ms"] = benchmark::Counter(write, avg);
  state.counters["flush_ms"] = benchmark::Counter(flush, avg);
  state.counters["rename_ms"] = benchmark::Counter(rename, avg);
}
BENCHMARK(BM_Save)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Open(benchmark::State& state) {
  const auto path = state_file(projects_of(state));
  for (auto _ : state) {
    auto opened = k7_state::ClientStateStore::open(path, "/home/user/work/project-000", nullptr);
    if (!opened.workspace) state.SkipWithError(opened.workspace.error().c_str());
    state.PauseTiming();
    { auto dropped = std::move(opened); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Open)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveExperimentalFlags(benchmark::State& state) {
  const auto path = scratch_dir() / "experimental.json";
  k7_experimental::ExperimentalFlags flags;
  for (auto _ : state) {
    flags.wide = !flags.wide;
    if (auto error = k7_experimental::save_experimental_flags(flags, path)) state.SkipWithError(error->c_str());
  }
}
BENCHMARK(BM_SaveExperimentalFlags)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir(), ignored);
  return 0;
}
