// The AWS sign-in's output path: 100,000 lines from the fake AWS CLI until
// the UI side has taken them all in (goal: at least 200,000 lines/s), and
// one poll_events over 10,000 queued lines (goal: at most 2 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "client/k7_aws/aws_login.hpp"

namespace {

std::filesystem::path fake_folder() {
  // The fake is built as "aws" in a folder of its own.
  return std::filesystem::path(K7_FAKE_AWS).parent_path();
}

void run_login(benchmark::State& state, long lines) {
  ::setenv("K7_FAKE_AWS_MODE", "many", 1);
  ::setenv("K7_FAKE_AWS_COUNT", std::to_string(lines).c_str(), 1);
  auto login = k7_aws::start_aws_sso_login("dev", {}, {fake_folder()});
  if (!login) {
    state.SkipWithError(login.error().c_str());
    return;
  }
  while (login->running()) login->poll_events();
}

void BM_HundredThousandLines(benchmark::State& state) {
  for (auto _ : state) run_login(state, 100'000);
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_HundredThousandLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PollTenThousandQueued(benchmark::State& state) {
  ::setenv("K7_FAKE_AWS_MODE", "many", 1);
  ::setenv("K7_FAKE_AWS_COUNT", "10000", 1);
  for (auto _ : state) {
    state.PauseTiming();
    auto login = k7_aws::start_aws_sso_login("dev", {}, {fake_folder()});
    if (!login) {
      state.SkipWithError(login.error().c_str());
      return;
    }
    // The child ends after its lines; the readers drain them meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.ResumeTiming();
    login->poll_events();
    benchmark::DoNotOptimize(login->lines().size());
  }
}
BENCHMARK(BM_PollTenThousandQueued)->Unit(benchmark::kMicrosecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
