// The engine-update pump and the update application, through a FakeWorker's
// channel:
//   BM_PumpDeltas      10,000 text deltas of 8 bytes for one message;
//   BM_PumpMixed       the same with a 20-part projection item every 10
//                      updates and a feed item every 100;
//   BM_PumpOneBatch    one call that finds 64 deltas waiting;
//   BM_FramesDeltas    the delta stream through whole headless frames of the
//                      application's layout (passes per frame, updates per
//                      frame);
//   BM_ApplySnapshot   applying a SessionSnapshot of 2,000 messages.
// Per pump call: updates taken, wall time, and the message-store changes it
// made ("store_changes": each append and each live-parts change bumps the
// store's revision; in the deltas-only stream every change is an append). Goals: a batch of 64 within 0.25 ms, 500,000 updates/s or
// more through pump and application, a 2,000-message snapshot within 2 ms.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/events.hpp"
#include "desktop/k7_app/layout.hpp"
#include "timeline/fonts/fonts.hpp"
#include "gui/k7_gui/headless.hpp"
#include "testing/k7_app_testing/fake_worker.hpp"

namespace {

using k7_app::App;
using k7_engine::EngineUpdate;
using Clock = std::chrono::steady_clock;

// CPU time of the calling thread, in seconds: on a loaded machine the wall
// time includes waits for a core, this does not.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr const char* kSession = "ses_bench";
constexpr const char* kMessage = "msg_bench";

// An App whose opened session streams kMessage (one empty text part).
struct Harness {
  Harness() {
    auto ends = k7_app_testing::FakeWorker::make();
    worker = std::move(ends.worker);
    app = std::make_unique<App>(std::move(ends.commands), std::move(ends.updates), "/bench");
    app->opened_session = kSession;
    app->open_sessions.open(kSession);
    app->session_loaded = true;
    app->session_list = {{kSession, "Bench"}};
    k7_engine::EngineMessage m;
    m.id = kMessage;
    m.type = k7_engine::MessageType::assistant;
    k7_app::apply_engine_events(*app, EngineUpdate::FeedItem{kSession, m});
    k7_app::apply_engine_events(*app, projection(""));
  }

  // The message's live parts: its text first, then 19 finished reasoning
  // parts of 40 bytes (20 parts in all).
  static EngineUpdate projection(const std::string& text, std::size_t parts = 1) {
    std::vector<k7_engine::AssistantPart> list(parts);
    std::get<k7_engine::TextPart>(list[0]).text = text;
    for (std::size_t i = 1; i < parts; ++i) {
      list[i].emplace<k7_engine::ReasoningPart>(k7_engine::ReasoningPart{std::string(40, 'r'), true});
    }
    return EngineUpdate::ProjectionItem{kSession, kMessage, std::move(list)};
  }

  static EngineUpdate delta(const std::string& piece, std::uint64_t at) {
    EngineUpdate::TextDelta d;
    d.target.kind = k7_engine::DeltaTarget::Kind::Text;
    d.target.text_offset = at;
    d.session_id = kSession;
    d.message_id = kMessage;
    d.delta = piece;
    d.part_index = 0;
    d.offset = at;
    return d;
  }

  // Queues `n` updates continuing the message's text; with `mixed`, every
  // 10th is a 20-part projection item and every 100th a feed item.
  void queue(std::size_t n, bool mixed) {
    for (std::size_t i = 1; i <= n; ++i) {
      if (mixed && i % 100 == 0) {
        k7_engine::EngineMessage m;
        m.id = kMessage;
        m.type = k7_engine::MessageType::assistant;
        m.text = text;
        worker.send(EngineUpdate::FeedItem{kSession, std::move(m)});
      } else if (mixed && i % 10 == 0) {
        worker.send(projection(text, 20));
      } else {
        const std::string piece = "tok" + std::to_string(i % 100000);
        const std::string padded = piece + std::string(8 - std::min<std::size_t>(8, piece.size()), ' ');
        worker.send(delta(padded, text.size()));
        text += padded;
      }
    }
  }

  // Starts the message afresh (between iterations).
  void restart() {
    text.clear();
    k7_engine::EngineMessage m;
    m.id = kMessage;
    m.type = k7_engine::MessageType::assistant;
    k7_app::apply_engine_events(*app, EngineUpdate::FeedItem{kSession, m});
    k7_app::apply_engine_events(*app, projection(""));
    (void)app->message_store.take_changes();
  }

  k7_app_testing::FakeWorker worker;
  std::unique_ptr<App> app;
  k7_gui::HeadlessDriver gui;
  std::string text;  // the message's text once every queued update applied
};

struct CallStats {
  std::size_t calls = 0, updates = 0, appends = 0, max_taken = 0;
  double seconds = 0, max_seconds = 0;
  double cpu_seconds = 0, max_cpu_seconds = 0;
  std::size_t slow_calls = 0;  // above 0.25 ms per batch taken, in CPU time

  // Adds another drain's figures: sums, and the larger of the maxima.
  void add(const CallStats& s) {
    calls += s.calls;
    updates += s.updates;
    appends += s.appends;
    max_taken = std::max(max_taken, s.max_taken);
    seconds += s.seconds;
    max_seconds = std::max(max_seconds, s.max_seconds);
    cpu_seconds += s.cpu_seconds;
    max_cpu_seconds = std::max(max_cpu_seconds, s.max_cpu_seconds);
    slow_calls += s.slow_calls;
  }
};

// Pumps until the channel is empty; one frame's change marks are taken by
// the timeline's sync between calls (outside the timing).
CallStats drain(Harness& h) {
  CallStats s;
  while (h.app->update_receiver.size() > 0) {
    const std::size_t waiting = h.app->update_receiver.size();
    const std::uint64_t revision = h.app->message_store.revision();
    const double c0 = thread_cpu_seconds();
    const auto t0 = Clock::now();
    h.app->pump_engine_updates(h.gui.gui());
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::size_t taken = waiting - h.app->update_receiver.size();
    const double cpu = thread_cpu_seconds() - c0;
    s.cpu_seconds += cpu;
    s.max_cpu_seconds = std::max(s.max_cpu_seconds, cpu);
    const std::size_t batches = std::max<std::size_t>(1, (taken + k7_app::kPumpBatchLimit - 1) / k7_app::kPumpBatchLimit);
    if (cpu > 0.25e-3 * static_cast<double>(batches)) s.slow_calls += 1;
    s.calls += 1;
    s.updates += taken;
    s.appends += h.app->message_store.revision() - revision;
    s.max_taken = std::max(s.max_taken, taken);
    s.seconds += dt;
    s.max_seconds = std::max(s.max_seconds, dt);
    (void)h.app->message_store.take_changes();
  }
  return s;
}

void report(benchmark::State& state, const CallStats& total, std::size_t iterations) {
  const double calls = static_cast<double>(total.calls);
  state.counters["calls_per_run"] = calls / static_cast<double>(iterations);
  state.counters["taken_per_call"] = static_cast<double>(total.updates) / calls;
  state.counters["max_taken"] = static_cast<double>(total.max_taken);
  state.counters["store_changes_per_call"] = static_cast<double>(total.appends) / calls;
  state.counters["us_per_call"] = total.seconds / calls * 1e6;
  state.counters["max_us_per_call"] = total.max_seconds * 1e6;
  state.counters["updates_per_s"] = static_cast<double>(total.updates) / total.seconds;
  state.counters["cpu_us_per_call"] = total.cpu_seconds / calls * 1e6;
  state.counters["max_cpu_us_per_call"] = total.max_cpu_seconds * 1e6;
  state.counters["slow_call_share"] = static_cast<double>(total.slow_calls) / calls;
  state.counters["updates_per_cpu_s"] = static_cast<double>(total.updates) / total.cpu_seconds;
}

void run_stream(benchmark::State& state, bool mixed) {
  Harness h;
  CallStats total;
  std::size_t runs = 0;
  for (auto _ : state) {
    h.restart();
    h.queue(10'000, mixed);
    const CallStats s = drain(h);
    state.SetIterationTime(s.seconds);
    total.add(s);
    ++runs;
    if (h.app->messages.front().text != h.text) {
      state.SkipWithError("the message's text differs from the stream's");
      break;
    }
  }
  report(state, total, runs);
  state.SetItemsProcessed(static_cast<std::int64_t>(total.updates));
}

void BM_PumpDeltas(benchmark::State& state) { run_stream(state, false); }
BENCHMARK(BM_PumpDeltas)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PumpMixed(benchmark::State& state) { run_stream(state, true); }
BENCHMARK(BM_PumpMixed)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PumpOneBatch(benchmark::State& state) {
  Harness h;
  CallStats total;
  std::size_t runs = 0;
  for (auto _ : state) {
    h.restart();
    h.queue(64, state.range(0) != 0);
    const CallStats s = drain(h);
    state.SetIterationTime(s.seconds);
    total.add(s);
    ++runs;
  }
  report(state, total, runs);
}
BENCHMARK(BM_PumpOneBatch)->Arg(0)->Arg(1)->ArgName("mixed")->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FramesDeltas(benchmark::State& state) {
  Harness h;
  fonts::install_fonts(h.gui.gui());
  std::size_t frames = 0, passes = 0, updates = 0;
  double seconds = 0;
  for (auto _ : state) {
    h.restart();
    h.queue(10'000, false);
    while (h.app->update_receiver.size() > 0) {
      const std::size_t waiting = h.app->update_receiver.size();
      const auto t0 = Clock::now();
      const k7_gui::FrameOutput out = h.gui.frame([&](k7_gui::GuiContext& c) { k7_app::app_layout(*h.app, c); });
      seconds += std::chrono::duration<double>(Clock::now() - t0).count();
      frames += 1;
      passes += static_cast<std::size_t>(out.passes);
      updates += waiting - h.app->update_receiver.size();
      (void)h.app->message_store.take_changes();
    }
  }
  state.counters["frames_per_run"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.counters["passes_per_frame"] = static_cast<double>(passes) / static_cast<double>(frames);
  state.counters["updates_per_frame"] = static_cast<double>(updates) / static_cast<double>(frames);
  state.counters["us_per_frame"] = seconds / static_cast<double>(frames) * 1e6;
}
BENCHMARK(BM_FramesDeltas)->Unit(benchmark::kMillisecond);

// 2,000 messages of the shape a long session has: user prompts of ~120
// bytes and assistant answers of ~1.5 KB, alternating.
std::vector<k7_engine::EngineMessage> long_history() {
  std::vector<k7_engine::EngineMessage> list;
  list.reserve(2000);
  for (int i = 0; i < 2000; ++i) {
    k7_engine::EngineMessage m;
    m.id = "msg_" + std::to_string(100000 + i);
    m.type = i % 2 == 0 ? k7_engine::MessageType::user : k7_engine::MessageType::assistant;
    m.text = i % 2 == 0 ? std::string(120, 'q') : std::string(1500, 'a');
    m.created = 1700000000000u + static_cast<std::uint64_t>(i);
    list.push_back(std::move(m));
  }
  return list;
}

void BM_ApplySnapshot(benchmark::State& state) {
  Harness h;
  const std::vector<k7_engine::EngineMessage> history = long_history();
  double cpu = 0;
  for (auto _ : state) {
    // The session is being opened again; the old history goes outside the
    // timing (as it would on the frame that sent OpenSession).
    h.app->replace_messages({});
    h.app->session_load = k7_app::SessionLoad::opening(kSession);
    EngineUpdate update = EngineUpdate::SessionSnapshot{kSession, history};
    const double c0 = thread_cpu_seconds();
    const auto t0 = Clock::now();
    k7_app::apply_engine_events(*h.app, std::move(update));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    cpu += thread_cpu_seconds() - c0;
    if (h.app->messages.size() != history.size()) {
      state.SkipWithError("the snapshot was not applied");
      break;
    }
  }
  state.counters["messages"] = static_cast<double>(history.size());
  state.counters["cpu_ms_per_apply"] = cpu / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_ApplySnapshot)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
