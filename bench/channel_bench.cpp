// Channel<T> throughput: one producer thread to one consumer, in two
// placements, since the figure depends on it several times over:
//   same_core    both threads pinned to one CPU (hand-overs never cross caches)
//   two_cores    producer and consumer pinned to two different CPUs
// The CPUs are the first two the process may run on (taskset -c A,B picks
// them); with only one allowed, two_cores reports an error instead.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "platform/channel.hpp"

namespace {

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

bool pin(pthread_t thread, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
}

void restore(pthread_t thread, const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  pthread_setaffinity_np(thread, sizeof set, &set);
}

void BM_ChannelOneToOne(benchmark::State& state, bool two_cores) {
  const std::int64_t n = state.range(0);
  const std::vector<int> cpus = allowed_cpus();
  if (cpus.empty() || (two_cores && cpus.size() < 2)) {
    state.SkipWithError("needs two CPUs the process may run on");
    return;
  }
  const int consumer_cpu = cpus[0], producer_cpu = two_cores ? cpus[1] : cpus[0];
  if (!pin(pthread_self(), consumer_cpu)) {
    state.SkipWithError("cannot pin the consumer thread");
    return;
  }
  for (auto _ : state) {
    auto [tx, rx] = platform::make_channel<std::int64_t>();
    std::thread producer([n, producer_cpu, tx = std::move(tx)]() mutable {
      pin(pthread_self(), producer_cpu);
      for (std::int64_t i = 0; i < n; ++i) (void)tx.send(std::int64_t{i});
    });
    std::int64_t sum = 0;
    while (auto v = rx.recv()) sum += *v;
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  restore(pthread_self(), cpus);
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(two_cores ? "producer on CPU " + std::to_string(producer_cpu) + ", consumer on CPU " +
                                 std::to_string(consumer_cpu)
                           : "both on CPU " + std::to_string(consumer_cpu));
}

}  // namespace

BENCHMARK_CAPTURE(BM_ChannelOneToOne, same_core, false)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ChannelOneToOne, two_cores, true)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
