// A worker driven by the test thread against the fake engine: the test
// calls the worker's operations directly and reads what they sent.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/k7_engine/feed.hpp"
#include "client/k7_engine/projection.hpp"
#include "client/k7_engine/tests/event_wait.hpp"
#include "client/k7_engine/worker.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"
#include "testing/k7_trace_recorder/trace_recorder.hpp"

namespace k7_engine::testing {

// The harness's options: the real clock with an acknowledgement limit of
// kEventWait. A test about a time limit itself sets a platform::FakeClock.
inline EngineOptions harness_options() {
  EngineOptions o;
  o.timings.ack_timeout = kEventWait;
  return o;
}

struct FeedHarness {
  k7_fake_engine::FakeEngine engine{k7_fake_engine::FakeEngineOptions{}};
  std::shared_ptr<k7_trace_recorder::RecordingTrace> trace = std::make_shared<k7_trace_recorder::RecordingTrace>();
  platform::Receiver<EngineUpdate> updates;
  std::unique_ptr<EngineWorker> w;

  explicit FeedHarness(EngineOptions options = harness_options()) {
    auto port = engine.start();
    EXPECT_TRUE(port.has_value());
    options.trace = trace;
    auto opts = std::make_shared<const EngineOptions>(std::move(options));
    auto [tx, rx] = platform::make_channel<EngineUpdate>();
    updates = std::move(rx);
    w = std::make_unique<EngineWorker>(engine_client_new(tx, {}, EngineConfig{engine.origin(), "pw", "/tmp"},
                                                         make_location_body("/tmp"), build_http_agent(*opts), opts));
  }
  ~FeedHarness() {
    close_feed_client(*w);
    engine_client_shutdown(w->client);  // closes the pooled connections
    w->tokens->close();
    engine.stop();
  }

  std::vector<EngineUpdate> take_updates() {
    std::vector<EngineUpdate> out;
    while (auto u = updates.try_recv()) out.push_back(std::move(*u));
    return out;
  }

  // "received" trace records of events of `type`.
  std::size_t received_events(std::string_view type) const {
    std::size_t n = 0;
    for (const auto& r : trace->records()) n += r.hook == "event" && r.kind == "received" && r.event_type == type;
    return n;
  }

  // Polls `ready` every 2 ms for at most `limit`.
  template <class F>
  static bool eventually(F&& ready, std::chrono::milliseconds limit = kEventWait) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ready();
  }
};

// Waits (real time, at most kEventWait) until a thread waits on `clock`: by
// then it has computed its deadline, and advancing the clock moves toward it.
inline bool until_waiting_on(const platform::FakeClock& clock) {
  return FeedHarness::eventually([&] { return clock.waiters() > 0; });
}

inline std::vector<std::string> names_of(const std::vector<EngineUpdate>& updates) {
  std::vector<std::string> out;
  for (const auto& u : updates) out.emplace_back(update_name(u));
  return out;
}

}  // namespace k7_engine::testing
