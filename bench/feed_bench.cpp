// Event feed throughput and resnapshot wall time against the fake engine.
//
//   taskset -c 0,1 build/bench/feed_bench
//
// Feed: the fake pre-renders N small text-delta events for the opened
// session; the bench drains the update channel until N TextDelta updates
// arrived (one per delta) and reports events/s and text deltas/s over all
// iterations (every event and every second of every iteration, so the
// figures agree with the time column).
// BM_FeedTextDeltas/N/1 does the same with the stream trace on (a capture
// file in the temporary folder): goal, at least 0.85 of the rate with it
// off (/N/0).
// Resnapshot: 2,000 messages (10 pages of 200) with 20 ms per request;
// reports wall time, pages and wall / (pages x latency).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "client/k7_engine/feed.hpp"
#include "client/k7_stream_trace/file_trace.hpp"
#include "client/k7_engine/snapshot.hpp"
#include "client/k7_engine/worker.hpp"
#include "testing/k7_fake_engine/event_script.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace {

using k7_json::JsonValue;
using Clock = std::chrono::steady_clock;

std::string fmt_message(int i) {
  return "{\"id\":\"msg_" + std::to_string(100000 + i) + "\",\"type\":\"user\",\"text\":\"message " +
         std::to_string(i) + "\",\"time\":{\"created\":" + std::to_string(1700000000000 + i) + "}}";
}

void BM_FeedTextDeltas(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool traced = state.range(1) != 0;
  const std::string capture =
      (std::filesystem::temp_directory_path() / ("k7-feed-bench-trace-" + std::to_string(::getpid()))).string();
  double total_seconds = 0;
  std::size_t total_events = 0, total_deltas = 0, total_updates = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {  // everything made here is torn down before timing resumes
      k7_fake_engine::FakeEngine engine{k7_fake_engine::FakeEngineOptions{}};
      if (!engine.start()) {
        state.SkipWithError("fake engine did not start");
        return;
      }
      engine.model().put_message("ses_demo0001",
                                 *k7_json::parse_json(R"({"id":"msg_bench","type":"assistant","content":[]})"));
      k7_engine::EngineOptions options;
      if (traced)
        options.trace = std::make_shared<k7_stream_trace::FileTrace>(
            k7_stream_trace::FileTraceSetup{.path = [&] { return std::optional<std::string>(capture); }});
      auto h = k7_engine::start_engine_threads(nullptr, {engine.origin(), "pw", "/tmp"}, std::move(options));
      (void)h.commands.send(k7_engine::EngineCommand::OpenSession{"ses_demo0001"});
      for (;;) {
        auto u = h.updates.recv();
        if (!u) break;
        if (auto* f = std::get_if<k7_engine::EngineUpdate::FeedLive>(&*u); f && f->live) break;
      }
      std::vector<JsonValue> events;
      events.push_back(*k7_json::parse_json(
          R"({"type":"session.text.started","data":{"sessionID":"ses_demo0001","assistantMessageID":"msg_bench","ordinal":0}})"));
      for (std::size_t i = 0; i < n; ++i)
        events.push_back(k7_fake_engine::text_delta_event("ses_demo0001", "msg_bench", 0, "tok "));
      state.ResumeTiming();
      const auto start = Clock::now();
      engine.feed().publish_many(events);
      std::size_t deltas = 0, updates = 0;
      while (deltas < n) {
        auto u = h.updates.recv();
        if (!u) break;
        ++updates;
        deltas += std::holds_alternative<k7_engine::EngineUpdate::TextDelta>(*u);
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      state.PauseTiming();
      total_seconds += seconds;
      total_events += n;
      total_deltas += deltas;
      total_updates += updates;
      (void)h.commands.send(k7_engine::EngineCommand::Shutdown{});
      while (h.updates.recv()) {
      }
      engine.stop();
      std::filesystem::remove(capture);
    }
    state.ResumeTiming();
  }
  if (total_seconds > 0) {
    state.counters["events_per_s"] = static_cast<double>(total_events) / total_seconds;
    state.counters["text_deltas_per_s"] = static_cast<double>(total_deltas) / total_seconds;
  }
  state.counters["updates"] = static_cast<double>(total_updates) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FeedTextDeltas)->Args({100000, 0})->Args({100000, 1})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resnapshot(benchmark::State& state) {
  k7_fake_engine::FakeEngine engine{k7_fake_engine::FakeEngineOptions{}};
  if (!engine.start()) {
    state.SkipWithError("fake engine did not start");
    return;
  }
  for (int i = 0; i < 2000; ++i)
    engine.model().put_message(
        "ses_demo0001", *k7_json::parse_json(fmt_message(i)));
  const auto latency = std::chrono::milliseconds(20);
  engine.model().set_latency(latency);
  auto options = std::make_shared<const k7_engine::EngineOptions>();
  auto [tx, rx] = platform::make_channel<k7_engine::EngineUpdate>();
  auto w = k7_engine::engine_client_new(tx, {}, {engine.origin(), "pw", "/tmp"}, k7_engine::make_location_body("/tmp"),
                                        k7_engine::build_http_agent(*options), options);
  double wall_ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto r = k7_engine::resnapshot_session(w, "ses_demo0001");
    wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    while (rx.try_recv()) {
    }
  }
  const double pages = 10;
  state.counters["wall_ms"] = wall_ms;
  state.counters["pages"] = pages;
  state.counters["ratio"] = wall_ms / (pages * static_cast<double>(latency.count()));
  k7_engine::engine_client_shutdown(w.client);
  engine.stop();
}

}  // namespace

BENCHMARK(BM_Resnapshot)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
