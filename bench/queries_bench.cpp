// Background queries and LoadProject against the fake engine.
//
//   BM_UsageOverlap: LoadUsage's two requests with 50 ms injected on each;
//     wall time per query and its ratio to one request's 50 ms (overlap: ~1).
//   BM_StatsInSequence: LoadStats' two requests with the same latency (they
//     run one after the other: ~2).
//   BM_LoadProject10k: LoadProject of 10,000 sessions (100 pages) on a
//     worker, without latency; BM_Paging10k and BM_SortDecode10k time its
//     paging and its sorting + decoding alone, for the shares.
#include <benchmark/benchmark.h>

#include "client/k7_engine/queries.hpp"
#include "client/k7_engine/session_commands.hpp"
#include "client/k7_engine/worker.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace {

using namespace k7_engine;
using Clock = std::chrono::steady_clock;

// Serves both as the injected delay and as the divisor of the ratio, so the ratio keeps its
// meaning when this changes, as long as the delay stays well above a request's own cost.
constexpr int kLatencyMs = 50;

void delay(k7_fake_engine::FakeEngine& engine, const char* path) {
  k7_fake_engine::Fault f;
  f.method = "GET";
  f.path = path;
  f.delay_ms = kLatencyMs;
  engine.add_fault(f);
}

// `body` has to finish its query before it returns: the clock stops at that point, and the check
// for a result does not wait.
template <class Body>
void timed_query(benchmark::State& state, Body body) {
  k7_fake_engine::FakeEngine engine({"pw", k7_fake_engine::demo_scenario(), "", 0});
  if (!engine.start()) {
    state.SkipWithError("fake engine did not start");
    return;
  }
  // Set before the loop, so that the first iteration is delayed like the rest.
  delay(engine, "/api/experimental/session/stats");
  delay(engine, "/api/experimental/session/usage");
  EngineOptions options;
  options.time_zone = "UTC";
  auto client = build_http_agent(options);
  double total_ms = 0;
  for (auto _ : state) {
    // A fresh channel each time, so an update left over from an earlier iteration cannot pass for
    // this one's result.
    auto [tx, rx] = platform::make_channel<EngineUpdate>();
    QueryContext context{{engine.origin(), "pw", "/work/demo"}, client, std::move(tx), {}};
    // Started after the channel and context are made: wall_ms leaves their cost out, while the
    // benchmark's own time per iteration includes it.
    const auto start = Clock::now();
    body(std::move(context));
    total_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!rx.try_recv()) state.SkipWithError("no result update");
  }
  // For example, 20 iterations taking 1,060 ms in total give a mean of 53 ms and a ratio of 1.06.
  const double mean = total_ms / static_cast<double>(state.iterations());
  state.counters["wall_ms"] = mean;
  state.counters["ratio_to_one_request"] = mean / kLatencyMs;
  engine_client_shutdown(client);
}

void BM_UsageOverlap(benchmark::State& state) {
  timed_query(state, [](QueryContext c) { usage_query_thread(std::move(c), {7}); });
}
// Real time, because a query spends most of its time waiting out the delay, which CPU time would
// not show.
BENCHMARK(BM_UsageOverlap)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatsInSequence(benchmark::State& state) {
  timed_query(state, [](QueryContext c) { stats_query_thread(std::move(c), {"/work/demo"}); });
}
BENCHMARK(BM_StatsInSequence)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The demo scenario with only its sessions replaced. 7919 shares no factor with 10,000, so the
// remainders are a permutation of 0 to 9999 (0, 7919, 5838, ...): each session gets its own time,
// a whole number of seconds after the base, and the sort meets no ties.
k7_fake_engine::Scenario ten_thousand_sessions() {
  auto sc = k7_fake_engine::demo_scenario();
  sc.sessions.clear();
  for (int i = 0; i < 10000; ++i) {
    // Creation times out of order, so the sort has work to do.
    const std::uint64_t t = 1700000000000ull + static_cast<std::uint64_t>((i * 7919) % 10000) * 1000;
    sc.sessions.push_back(k7_json::JsonValue::object(
        {{"id", k7_json::JsonValue::of_string("ses_bench" + std::to_string(i))},
         {"title", k7_json::JsonValue::of_string("Session " + std::to_string(i))},
         {"projectID", k7_json::JsonValue::of_string("prj_demo")},
         {"time", k7_json::JsonValue::object({{"created", k7_json::JsonValue::of_unsigned(t)},
                                              {"updated", k7_json::JsonValue::of_unsigned(t)}})}}));
  }
  return sc;
}

// The engine and its sessions are made once; the channel, worker and client are new in each
// iteration, and their set-up and shutdown count in the time. `rx` is never read, but keeps the
// receiving end alive during the load.
void BM_LoadProject10k(benchmark::State& state) {
  k7_fake_engine::FakeEngine engine({"pw", ten_thousand_sessions(), "", 0});
  if (!engine.start()) {
    state.SkipWithError("fake engine did not start");
    return;
  }
  auto options = std::make_shared<EngineOptions>();
  for (auto _ : state) {
    auto [tx, rx] = platform::make_channel<EngineUpdate>();
    EngineWorker w = engine_client_new(std::move(tx), [] {}, EngineConfig{engine.origin(), "pw", "/work/demo"},
                                       make_location_body("/work/demo"), build_http_agent(*options), options);
    w.feed_live = true;  // keep the subscription out of the figure
    if (auto r = load_project(w); !r) state.SkipWithError(r.error().c_str());
    engine_client_shutdown(w.client);
  }
}
BENCHMARK(BM_LoadProject10k)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Paging10k(benchmark::State& state) {
  k7_fake_engine::FakeEngine engine({"pw", ten_thousand_sessions(), "", 0});
  if (!engine.start()) {
    state.SkipWithError("fake engine did not start");
    return;
  }
  const EngineConfig config{engine.origin(), "pw", "/work/demo"};
  auto client = build_http_agent();
  for (auto _ : state) {
    // The directory is "/work/demo" percent-encoded. The size check keeps a walk that ends early
    // from passing as a fast one.
    auto pages = engine_paginate(config, "/api/session?limit=100&directory=%2Fwork%2Fdemo",
                                 "/api/session?limit=100&cursor=", client);
    if (!pages || pages->size() != 10000) state.SkipWithError("paging failed");
  }
  engine_client_shutdown(client);
}
BENCHMARK(BM_Paging10k)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortDecode10k(benchmark::State& state) {
  const auto sc = ten_thousand_sessions();
  for (auto _ : state) {
    // Built anew from the scenario, so each run starts from the same unsorted order; the cost of
    // filling the vector is part of the figure.
    std::vector<k7_json::JsonRef> refs(sc.sessions.begin(), sc.sessions.end());
    auto list = decode_session_list(refs);
    if (!list || list->size() != 10000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_SortDecode10k)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
