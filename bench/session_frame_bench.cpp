// Whole frames of the session panel, headless (no GL), at 1280 × 800: the
// App's update pump, the sync, the reveal, the layout of the visible rows
// with the message body, and the composer, over the fake engine's
// long-session history (10,000 messages: prompts, markdown answers with code
// and tables, tool calls, reasoning, a notice, a switched model, a prompt
// with attachments).
//   BM_StreamFollow   following the bottom while a 20,000-character answer
//                     streams with the reveal on, one frame every 33 ms
//                     (goal: median < 4 ms, p99 < 8 ms of CPU a frame);
//   BM_ScrollUp       scrolling towards the top at 2,000 pt/s, first with
//                     the documents being built ("cold_*", "cold_builds"),
//                     then over the same stretch again with them cached
//                     (goal: median < 4 ms);
//   BM_SwitchCached   the frame that shows a cached session again (goal:
//                     < 4 ms, "built" documents 0);
//   BM_WholeSession   every row of the session laid out once (jumps of ten
//                     rows): resident memory after it ("rss_mib") and the
//                     document cache ("cache_docs", "cache_mib"; at most 64
//                     documents and 8 MiB).
// Frame times are the UI thread's CPU time ("median_ms", "p99_ms",
// "worst_ms").
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/k7_engine/assistant_part.hpp"
#include "client/k7_engine/message.hpp"
#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/session_view.hpp"
#include "gui/k7_gui/headless.hpp"
#include "testing/k7_app_testing/fake_worker.hpp"
#include "testing/k7_fake_engine/demo_files.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

using k7_app::App;

constexpr char kLong[] = "ses_long0001";
constexpr char kOther[] = "ses_long0002";
constexpr double kFrameSeconds = 0.033;

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double rss_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A session's history as the App holds it after its snapshot and the
// projections of its answers.
struct History {
  std::vector<k7_engine::EngineMessage> messages;
  std::vector<std::pair<std::string, std::vector<k7_engine::AssistantPart>>> parts;
};

History history(const std::string& session, std::size_t count) {
  History h;
  for (const k7_json::JsonValue& raw : k7_fake_engine::long_session_messages(session, count)) {
    auto m = k7_engine::decode_engine_message(raw);
    if (!m) continue;
    if (m->type == k7_engine::MessageType::assistant) {
      std::vector<k7_engine::AssistantPart> parts;
      for (const auto item : raw.get("content").elements())
        if (auto p = k7_engine::decode_assistant_part(raw.share(item))) parts.push_back(std::move(*p));
      h.parts.emplace_back(m->id, std::move(parts));
    }
    h.messages.push_back(std::move(*m));
  }
  return h;
}

const History& long_history() {
  static const History h = history(kLong, 10'000);
  return h;
}

struct Panel {
  k7_gui::HeadlessDriver driver{{.size = {1280, 800}}};
  k7_app_testing::FakeWorker worker;
  std::unique_ptr<App> app;

  Panel() {
    auto ends = k7_app_testing::FakeWorker::make();
    worker = std::move(ends.worker);
    app = std::make_unique<App>(std::move(ends.commands), std::move(ends.updates), "/demo");
    fonts::install_fonts(driver.gui());
    widgets::install_default_palette(driver.gui());
    driver.gui().viewport().focused = true;
    app->session_loaded = true;
  }
  void load(const std::string& session, const History& h) {
    app->opened_session = session;
    app->replace_messages(h.messages);
    for (const auto& [id, parts] : h.parts) app->message_store.set_live_parts(app->live_parts, id, parts);
  }
  // One frame; the UI thread's CPU time in ms.
  double frame() {
    const double start = thread_cpu_ms();
    driver.frame([&](k7_gui::GuiContext& ctx) {
      app->pump_engine_updates(ctx);
      k7_gui::fullscreen_window("k7-session", [&] {
        if (app->opened_session) k7_app::session_view_panel(ctx, *app, 696.0f, *app->opened_session, false);
      });
    });
    const double ms = thread_cpu_ms() - start;
    driver.advance(kFrameSeconds);
    return ms;
  }
  void settle() {
    for (int i = 0; i < 12; ++i) frame();
  }
  std::uint64_t documents_built() const { return app->timeline_view.timeline.documents_built; }
};

void frame_counters(benchmark::State& state, std::vector<double> ms, const std::string& prefix = "") {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters[prefix + "median_ms"] = ms[ms.size() / 2];
  state.counters[prefix + "p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters[prefix + "worst_ms"] = ms.back();
  state.counters[prefix + "frames"] = static_cast<double>(ms.size());
}

void BM_StreamFollow(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Panel p;
    p.load(kLong, long_history());
    p.app->timeline_view.reveal_enabled = true;
    k7_engine::EngineMessage answer;
    answer.id = "msg_long99999";
    answer.type = k7_engine::MessageType::assistant;
    p.app->message_store.upsert_message(p.app->messages, answer);
    p.app->message_store.set_live_parts(p.app->live_parts, answer.id, {k7_engine::TextPart{""}});
    p.settle();
    const std::string piece =
        "The path bends at the third bed, where the `hedge` is lowest; **measure** it twice. ";
    std::vector<double> ms;
    std::size_t streamed = 0;
    state.ResumeTiming();
    while (streamed < 20'000) {
      // 600 characters a second arrive, in two deltas a frame.
      for (int d = 0; d < 2; ++d) {
        const std::string delta = piece.substr(0, 10);
        const auto& text = std::get<k7_engine::TextPart>(p.app->live_parts.at(answer.id)[0]).text;
        p.app->message_store.append_part_delta(p.app->messages, p.app->live_parts, answer.id, 0,
                                               k7_timeline::DeltaKind::Text, p.app->messages.back().text.size(),
                                               text.size(), streamed % 400 == 390 ? std::string("\n\n") : delta);
        streamed += 10;
      }
      ms.push_back(p.frame());
    }
    state.PauseTiming();
    frame_counters(state, ms);
    state.counters["following"] = p.app->timeline_view.timeline.follow_bottom ? 1 : 0;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StreamFollow)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ScrollUp(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Panel p;
    p.load(kLong, long_history());
    p.settle();
    p.driver.move_to({640, 300});
    const float step = 2000.0f * static_cast<float>(kFrameSeconds);
    const int frames = 150;  // about 10,000 points
    std::vector<double> cold, warm;
    std::uint64_t cold_builds = 0;
    double worst_building = 0.0;
    state.ResumeTiming();
    for (int i = 0; i < frames; ++i) {
      p.driver.push(k7_gui::WheelEvent{0, step});
      const std::uint64_t before = p.documents_built();
      const double ms = p.frame();
      cold.push_back(ms);
      if (p.documents_built() > before) {
        cold_builds += p.documents_built() - before;
        worst_building = std::max(worst_building, ms);
      }
    }
    // Back to the end, then the same stretch again.
    p.app->timeline_view.timeline.follow_latest();
    p.settle();
    const std::uint64_t before_warm = p.documents_built();
    for (int i = 0; i < frames; ++i) {
      p.driver.push(k7_gui::WheelEvent{0, step});
      warm.push_back(p.frame());
    }
    state.PauseTiming();
    frame_counters(state, cold, "cold_");
    frame_counters(state, warm);
    state.counters["cold_builds"] = static_cast<double>(cold_builds);
    state.counters["worst_building_ms"] = worst_building;
    state.counters["warm_builds"] = static_cast<double>(p.documents_built() - before_warm);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScrollUp)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SwitchCached(benchmark::State& state) {
  Panel p;
  const History other = history(kOther, 400);
  p.load(kLong, long_history());
  p.settle();
  p.load(kOther, other);
  p.settle();
  std::vector<double> ms;
  std::uint64_t built = 0;
  bool to_long = true;
  for (auto _ : state) {
    state.PauseTiming();
    // The switch as the App starts it: the open is in flight, the old
    // session's messages still held.
    p.app->opened_session = to_long ? kLong : kOther;
    p.app->session_load = k7_app::SessionLoad::opening(*p.app->opened_session);
    p.app->session_started_at = p.app->now();
    const std::uint64_t before = p.documents_built();
    state.ResumeTiming();
    ms.push_back(p.frame());
    state.PauseTiming();
    built += p.documents_built() - before;
    // Its history arrives and is shown.
    p.app->session_load = k7_app::SessionLoad{};
    p.load(*p.app->opened_session, to_long ? long_history() : other);
    p.settle();
    to_long = !to_long;
    state.ResumeTiming();
  }
  frame_counters(state, ms);
  state.counters["built"] = static_cast<double>(built);
}
BENCHMARK(BM_SwitchCached)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_WholeSession(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Panel p;
    p.load(kLong, long_history());
    p.settle();
    const double before = rss_mib();
    state.ResumeTiming();
    const std::size_t rows = p.app->timeline_view.timeline.messages.size();
    for (std::size_t row = 0; row < rows; row += 10) {
      p.app->timeline_view.timeline.pending_jump = row;
      p.frame();
    }
    state.PauseTiming();
    std::uint64_t bytes = 0;
    for (const auto& d : p.app->timeline_view.timeline.document_cache) bytes += d.heap_bytes;
    state.counters["rss_mib"] = rss_mib();
    state.counters["rss_growth_mib"] = rss_mib() - before;
    state.counters["cache_docs"] = static_cast<double>(p.app->timeline_view.timeline.document_cache.size());
    state.counters["cache_mib"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WholeSession)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
