// launcher_bench: what the launcher adds to starting the launcher script,
// and what installation discovery costs.
//
//   launcher_bench
//
// Rows (BM_EmptyProcess: /bin/true, the cost of any process start here;
// the launcher and the fake Bun copied into a temporary install, the
// scenario exits at once; Google Benchmark's median of the repetitions):
// - BM_FakeBunDirect: the fake Bun spawned and waited for directly;
// - BM_LauncherThenFakeBun: the launcher spawned, running the same fake
//   with its log, and waited for. The difference of the two medians is the
//   launcher's overhead (goal: at most 2 ms); counter child_cpu_ms: the CPU
//   time of the children of one run (on a loaded machine the wall times
//   mostly show the wait for a core);
// - BM_FirstByteInLog: 100 launcher runs whose script writes one line; the
//   time from spawning the launcher to the line in last-run.log, counters
//   median_ms and worst_ms (goal: worst under 50 ms);
// - BM_Discover, BM_LauncherCommand: Updater::discover and launcher_command
//   on a warm data folder with a waiting version and a PATH of 20 entries.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/k7_updates/discovery.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;

struct Install {
  fs::path root;
  Install() {
    root = fs::temp_directory_path() / ("k7-launcher-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "install");
    fs::copy_file(K7_LAUNCHER_PROGRAM, root / "install/quillmarsh_launcher");
    fs::copy_file(K7_FAKE_BUN_PROGRAM, root / "install/bun");
    scenario("{}");
  }
  ~Install() { fs::remove_all(root); }
  void scenario(const std::string& text) const { std::ofstream(root / "install/launcher.ts", std::ios::trunc) << text; }
  fs::path log() const { return root / "xdg/quillmarsh/last-run.log"; }

  platform::ProcessSpec launcher() const {
    platform::ProcessSpec launch;
    launch.program = (root / "install/quillmarsh_launcher").string();
    launch.env_set = {{"XDG_DATA_HOME", (root / "xdg").string()}};
    launch.stdout_stream = platform::StdStream::null();
    return launch;
  }
  platform::ProcessSpec fake() const {
    platform::ProcessSpec launch;
    launch.program = (root / "install/bun").string();
    launch.args = {(root / "install/launcher.ts").string()};
    launch.stdout_stream = platform::StdStream::null();
    return launch;
  }
};

const Install& install() {
  static Install i;
  return i;
}

void run_once(benchmark::State& state, const platform::ProcessSpec& launch) {
  auto child = platform::spawn(launch);
  if (!child) {
    state.SkipWithError(platform::os_error_text(child.error().value()).c_str());
    return;
  }
  if (child->wait() != 0) state.SkipWithError("the child failed");
}

// CPU time (user + system) of the reaped children so far, in ms: the
// processes' own cost, which a loaded machine's wall time hides.
double children_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void run_many(benchmark::State& state, const platform::ProcessSpec& launch) {
  const double cpu0 = children_cpu_ms();
  for (auto _ : state) run_once(state, launch);
  state.counters["child_cpu_ms"] = (children_cpu_ms() - cpu0) / static_cast<double>(state.iterations());
}

// The yardstick: the cost of starting any process on this machine.
void BM_EmptyProcess(benchmark::State& state) {
  platform::ProcessSpec launch;
  launch.program = "/bin/true";
  launch.stdout_stream = platform::StdStream::null();
  run_many(state, launch);
}
BENCHMARK(BM_EmptyProcess)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_FakeBunDirect(benchmark::State& state) {
  install().scenario("{}");
  run_many(state, install().fake());
}
BENCHMARK(BM_FakeBunDirect)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_LauncherThenFakeBun(benchmark::State& state) {
  install().scenario("{}");
  run_many(state, install().launcher());
}
BENCHMARK(BM_LauncherThenFakeBun)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_FirstByteInLog(benchmark::State& state) {
  install().scenario(R"({"lines":[{"stdout":"first"}]})");
  std::vector<double> ms;
  for (auto _ : state) {
    for (int run = 0; run < 100; ++run) {
      fs::remove(install().log());
      const auto t0 = std::chrono::steady_clock::now();
      auto child = platform::spawn(install().launcher());
      if (!child) {
        state.SkipWithError("the launcher did not start");
        return;
      }
      std::error_code ec;
      while (fs::file_size(install().log(), ec) == 0 || ec) {
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(10)) {
          state.SkipWithError("no line in the log");
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      [[maybe_unused]] auto code = child->wait();
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
}
BENCHMARK(BM_FirstByteInLog)->Unit(benchmark::kMillisecond)->Iterations(1);

struct DataFolder {
  fs::path root;
  std::map<std::string, std::string> env;
  DataFolder() {
    root = fs::temp_directory_path() / ("k7-discover-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data/versions/2.0");
    std::ofstream(root / "data/state.json") << R"({"version":"2.0"})";
    std::ofstream(root / "data/versions/2.0/.qm-installed") << "";
    std::ofstream(root / "data/launcher.ts") << "";
    std::string path;
    for (int i = 0; i < 19; ++i) path += (root / ("p" + std::to_string(i))).string() + ":";
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin/bun") << "";
    path += (root / "bin").string();
    env = {{"QUILLMARSH_DATA_DIR", (root / "data").string()},
           {"QUILLMARSH_RUNNING_VERSION", "1.0"},
           {"HOME", (root / "home").string()},
           {"PATH", path}};
  }
  ~DataFolder() { fs::remove_all(root); }
  k7_updates::GetEnv getenv() const {
    return [this](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
  }
};

void BM_Discover(benchmark::State& state) {
  DataFolder folder;
  const k7_updates::GetEnv getenv = folder.getenv();
  for (auto _ : state) {
    k7_updates::Updater u = k7_updates::Updater::create(getenv).discover(getenv);
    if (!u.staged()) state.SkipWithError("no waiting version found");
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_Discover)->Unit(benchmark::kMicrosecond);

void BM_LauncherCommand(benchmark::State& state) {
  DataFolder folder;
  const k7_updates::GetEnv getenv = folder.getenv();
  for (auto _ : state) {
    auto c = k7_updates::launcher_command((folder.root / "data").string(), "1.0", "--check", getenv);
    if (!c) state.SkipWithError(c.error().c_str());
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_LauncherCommand)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
