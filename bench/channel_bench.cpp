// Channel<T> throughput: one producer thread to one consumer.
#include <benchmark/benchmark.h>

#include <thread>

#include "platform/channel.hpp"

static void BM_ChannelOneToOne(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  for (auto _ : state) {
    auto [tx, rx] = platform::make_channel<std::int64_t>();
    std::thread producer([n, tx = std::move(tx)]() mutable {
      for (std::int64_t i = 0; i < n; ++i) (void)tx.send(std::int64_t{i});
    });
    std::int64_t sum = 0;
    while (auto v = rx.recv()) sum += *v;
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChannelOneToOne)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
