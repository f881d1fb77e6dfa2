// Sequential engine GETs against the fake engine: time per request and the
// number of client ports the engine saw (1 when the connection is reused).
#include <benchmark/benchmark.h>

#include <set>

#include "client/k7_engine/request.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

static void BM_SequentialGets(benchmark::State& state) {
  k7_fake_engine::FakeEngine engine({"pw", k7_fake_engine::demo_scenario(), "", 0});
  if (!engine.start()) {
    state.SkipWithError("fake engine did not start");
    return;
  }
  const k7_engine::EngineConfig config{engine.origin(), "pw", "/work/demo"};
  auto client = k7_engine::build_http_agent();
  for (auto _ : state) {
    auto r = k7_engine::engine_request(config, "GET", "/api/agent", std::nullopt, client);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
  std::set<int> ports;
  for (const auto& e : engine.log()) ports.insert(e.client_port);
  state.counters["client_ports"] = static_cast<double>(ports.size());
  k7_engine::engine_client_shutdown(client);
}
BENCHMARK(BM_SequentialGets)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
