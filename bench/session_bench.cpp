// The session view's state without drawing, over a generated session of
// 10,000 messages (user prompts; assistant answers in markdown with
// reasoning and, every third one, a tool call):
//   BM_SnapshotRebuild   the snapshot applied to the store and the timeline
//                        built by the sync (goal: 30 ms);
//   BM_SwitchCached      showing a cached session again (goal: 0.1 ms,
//                        nothing built);
//   BM_SnapshotOnCached  the snapshot of a cached session merged into its
//                        reinstalled timeline (nothing built);
//   BM_StreamingFrame    one frame at 60 frames/s of a stream of 200 deltas a
//                        second of 1-20 characters into the last message:
//                        store appends, sync, reveal step (goal: 0.3 ms median
//                        and worst, no rebuild);
//   BM_FindFirst         the first query over the 10,000 messages (goal
//                        30 ms); BM_FindChanged a changed query with warm
//                        search texts (goal 3 ms);
//   BM_FindStreaming     find with a query set while one message streams to
//                        10 MB in 64 KB deltas (reveal off): CPU ms per
//                        frame (append, sync, matches) in the first and the
//                        last tenth and their ratio (goal: <= 1.5);
//   BM_HostFrame/0,1,2   Timeline::show with 10,000 measured rows at the top,
//                        middle and end, a row renderer that only reserves
//                        its height (goal 0.2 ms a frame).
// Counters "median_ms", "p99_ms" and "worst_ms" are per frame (thread CPU time); "built" counts
// timelines built during the measured part.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "desktop/k7_timeline/message_store.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "timeline/document/scroll_host.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

using k7_engine::AssistantPart;
using k7_engine::EngineMessage;
using k7_timeline::LiveParts;
using k7_timeline::MessageList;
using k7_timeline::MessageStore;
using k7_timeline::TimelineView;

constexpr std::size_t kMessages = 10000;

// CPU time of the calling thread in milliseconds: on a loaded machine the
// wall time of one short frame includes waits for a core, this does not.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

std::string answer_text(std::size_t i) {
  return "## Step " + std::to_string(i) +
         "\n\nThe **garden path** runs from the east gate along the hedge. Check `notes.md` first:\n\n"
         "- measure the bed\n- move the bench\n\n```python\nprint('path', " +
         std::to_string(i) + ")\n```\n";
}

struct Session {
  MessageList list;
  LiveParts live;
};

Session make_session(const std::string& prefix, std::size_t n) {
  Session s;
  for (std::size_t i = 0; i < n; ++i) {
    EngineMessage m;
    m.id = prefix + std::to_string(i);
    m.created = 1700000000000 + i;
    if (i % 2 == 0) {
      m.type = k7_engine::MessageType::user;
      m.text = "Where should the path go, step " + std::to_string(i) + "?";
    } else {
      m.type = k7_engine::MessageType::assistant;
      m.text = answer_text(i);
      std::vector<AssistantPart> parts;
      parts.emplace_back(k7_engine::ReasoningPart{"The gate faces east; the bench is west.", true});
      parts.emplace_back(k7_engine::TextPart{m.text});
      if (i % 3 == 0) {
        k7_engine::ToolCall call;
        call.id = "call_" + std::to_string(i);
        call.name = "read";
        call.state.status = k7_engine::ToolCallStatus::completed;
        call.state.input = k7_json::JsonValue::object({{"path", k7_json::JsonValue::of_string("notes.md")}});
        call.state.metadata = k7_json::JsonValue::object({{"output", k7_json::JsonValue::of_string("beds: 3")}});
        parts.emplace_back(k7_engine::ToolPart{k7_engine::Boxed<k7_engine::ToolCall>(std::move(call))});
      }
      s.live.emplace(m.id, std::move(parts));
    }
    s.list.push_back(std::move(m));
  }
  return s;
}

const Session& big() {
  static const Session s = make_session("msg_", kMessages);
  return s;
}

// The store holds `s` as the application core leaves it after a snapshot and
// the projections of its answers.
void load(MessageStore& store, MessageList& messages, LiveParts& live, const Session& s) {
  store.replace_all(messages, live, s.list);
  for (const auto& [id, parts] : s.live) store.set_live_parts(live, id, parts);
}

void BM_SnapshotRebuild(benchmark::State& state) {
  std::uint64_t built = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto view = std::make_unique<TimelineView>();
    MessageStore store;
    MessageList messages;
    LiveParts live;
    const std::uint64_t before = k7_timeline::timelines_built();
    state.ResumeTiming();
    load(store, messages, live, big());
    view->sync("ses_big", messages, &live, store);
    state.PauseTiming();
    built += k7_timeline::timelines_built() - before;
    view.reset();
    state.ResumeTiming();
  }
  state.counters["built"] = static_cast<double>(built) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SnapshotRebuild)->Unit(benchmark::kMillisecond);

// Two sessions shown in turn; `a` holds the 10,000 messages.
struct TwoSessions {
  TimelineView view;
  MessageStore store;
  MessageList messages;
  LiveParts live;
  Session small = make_session("small_", 10);
  TwoSessions() {
    load(store, messages, live, big());
    view.sync("ses_a", messages, &live, store);
    load(store, messages, live, small);
    view.sync("ses_b", messages, &live, store);
  }
};

void BM_SwitchCached(benchmark::State& state) {
  TwoSessions s;
  const std::uint64_t before = k7_timeline::timelines_built();
  bool to_a = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.view.show_cached(to_a ? "ses_a" : "ses_b"));
    to_a = !to_a;
  }
  state.counters["built"] = static_cast<double>(k7_timeline::timelines_built() - before);
}
BENCHMARK(BM_SwitchCached)->Unit(benchmark::kMicrosecond);

void BM_SnapshotOnCached(benchmark::State& state) {
  TwoSessions s;
  const std::uint64_t before = k7_timeline::timelines_built();
  for (auto _ : state) {
    state.PauseTiming();
    s.view.show_cached("ses_b");
    load(s.store, s.messages, s.live, s.small);
    s.view.sync("ses_b", s.messages, &s.live, s.store);
    state.ResumeTiming();
    s.view.show_cached("ses_a");
    load(s.store, s.messages, s.live, big());
    s.view.sync("ses_a", s.messages, &s.live, s.store);
  }
  state.counters["built"] = static_cast<double>(k7_timeline::timelines_built() - before);
}
BENCHMARK(BM_SnapshotOnCached)->Unit(benchmark::kMillisecond);

void per_frame_counters(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  state.counters["worst_ms"] = ms.back();
}

void BM_StreamingFrame(benchmark::State& state) {
  TimelineView view;
  view.reveal_enabled = true;
  MessageStore store;
  MessageList messages;
  LiveParts live;
  load(store, messages, live, big());
  EngineMessage last;
  last.id = "msg_streaming";
  last.type = k7_engine::MessageType::assistant;
  store.upsert_message(messages, last);
  store.set_live_parts(live, last.id, {k7_engine::TextPart{""}});
  view.sync("ses_big", messages, &live, store);
  const std::uint64_t before = k7_timeline::timelines_built();

  std::mt19937 random(7);
  std::uniform_int_distribution<int> length(1, 20);
  const std::string letters = "the garden path runs along the hedge ";
  double now = 100.0, next_delta = now;
  std::vector<double> frame_ms;
  for (auto _ : state) {
    now += 1.0 / 60.0;
    const double start = thread_cpu_ms();
    while (next_delta <= now) {  // 200 deltas a second
      const std::string& text = std::get<k7_engine::TextPart>(live.at(last.id)[0]).text;
      std::string delta = letters.substr(0, static_cast<std::size_t>(length(random)));
      const std::size_t offset = text.size();
      store.append_part_delta(messages, live, last.id, 0, k7_timeline::DeltaKind::Text, messages.back().text.size(),
                              offset, delta);
      next_delta += 1.0 / 200.0;
    }
    view.sync("ses_big", messages, &live, store);
    view.reveal_step(now);
    frame_ms.push_back(thread_cpu_ms() - start);
  }
  per_frame_counters(state, frame_ms);
  state.counters["built"] = static_cast<double>(k7_timeline::timelines_built() - before);
  state.counters["queued_chars"] = static_cast<double>(view.queued_chars());
}
BENCHMARK(BM_StreamingFrame)->Unit(benchmark::kMicrosecond)->Iterations(3000);

struct FindSession {
  TimelineView view;
  MessageStore store;
  MessageList messages;
  LiveParts live;
  FindSession() {
    load(store, messages, live, big());
    view.sync("ses_big", messages, &live, store);
  }
};

void BM_FindFirst(benchmark::State& state) {
  FindSession s;
  for (auto _ : state) {
    state.PauseTiming();
    s.view.find.query.clear();
    s.view.update_find_matches();  // an empty query frees the search texts
    s.view.find.query = "Bench";
    state.ResumeTiming();
    s.view.update_find_matches();
  }
  state.counters["matches"] = static_cast<double>(s.view.find.matches.size());
}
BENCHMARK(BM_FindFirst)->Unit(benchmark::kMillisecond);

void BM_FindChanged(benchmark::State& state) {
  FindSession s;
  s.view.find.query = "bench";
  s.view.update_find_matches();
  bool flip = false;
  for (auto _ : state) {
    s.view.find.query = flip ? "bench" : "hedge. c";
    flip = !flip;
    s.view.update_find_matches();
  }
  state.counters["matches"] = static_cast<double>(s.view.find.matches.size());
}
BENCHMARK(BM_FindChanged)->Unit(benchmark::kMillisecond);

void BM_FindStreaming(benchmark::State& state) {
  constexpr std::size_t kTotal = 10u << 20, kDelta = 64u << 10;
  FindSession s;
  EngineMessage last;
  last.id = "msg_streaming";
  last.type = k7_engine::MessageType::assistant;
  s.store.upsert_message(s.messages, last);
  s.store.set_live_parts(s.live, last.id, {k7_engine::TextPart{""}});
  s.view.sync("ses_big", s.messages, &s.live, s.store);
  s.view.find.query = "lantern";  // in no message: every frame looks in the new text
  s.view.update_find_matches();
  std::string delta;
  while (delta.size() < kDelta) delta += "the garden path runs along the hedge. ";
  delta.resize(kDelta);
  std::vector<double> ms;
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < kTotal; sent += kDelta) {
      const double start = thread_cpu_ms();
      const std::string& text = std::get<k7_engine::TextPart>(s.live.at(last.id)[0]).text;
      s.store.append_part_delta(s.messages, s.live, last.id, 0, k7_timeline::DeltaKind::Text,
                                s.messages.back().text.size(), text.size(), delta);
      s.view.sync("ses_big", s.messages, &s.live, s.store);
      ms.push_back(thread_cpu_ms() - start);
    }
  }
  const std::size_t tenth = ms.size() / 10;
  double first = 0, last_ms = 0;
  for (std::size_t i = 0; i < tenth; ++i) {
    first += ms[i];
    last_ms += ms[ms.size() - tenth + i];
  }
  state.counters["first_tenth_ms"] = first / static_cast<double>(tenth);
  state.counters["last_tenth_ms"] = last_ms / static_cast<double>(tenth);
  state.counters["ratio"] = first > 0 ? last_ms / first : 0;
  state.counters["matches"] = static_cast<double>(s.view.find.matches.size());
}
BENCHMARK(BM_FindStreaming)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HostFrame(benchmark::State& state) {
  std::vector<document::TimelineMessage> rows;
  for (std::size_t i = 0; i < kMessages; ++i) rows.push_back(document::TimelineMessage::Plain{"m" + std::to_string(i), "x"});
  document::Timeline t(std::move(rows));
  const auto height = [](std::size_t i) { return static_cast<float>(40 + i % 7 * 10); };
  for (std::size_t i = 0; i < kMessages; ++i) t.set_row_height(i, height(i) + (i == 0 ? 20.0f : 0.0f));
  const std::size_t where = state.range(0) == 0 ? 0 : state.range(0) == 1 ? kMessages / 2 : kMessages - 1;
  t.pending_jump = where;
  k7_gui::HeadlessDriver d({.size = {1000, 800}});
  const auto renderer = [&](k7_gui::Region&, document::RowContext& row) {
    ImGui::Dummy(ImVec2(row.width, height(row.row)));
  };
  std::vector<double> frame_ms;
  const auto frame = [&](bool record) {
    d.advance(1.0 / 60.0);
    d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeLight, 0);
      k7_gui::fullscreen_window("bench", [&] {
        const double start = thread_cpu_ms();
        t.show(ctx, renderer);
        if (record) frame_ms.push_back(thread_cpu_ms() - start);
      });
    });
  };
  for (int i = 0; i < 5; ++i) frame(false);
  for (auto _ : state) frame(true);
  per_frame_counters(state, frame_ms);
  state.counters["top_row"] = static_cast<double>(t.row_at_offset(t.viewport_top));
  state.counters["rows_laid_out"] = static_cast<double>(t.rendered_rows);
}
BENCHMARK(BM_HostFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
