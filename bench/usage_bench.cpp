// Usage statistics benchmarks: what one answer costs to turn into the page's
// data (against decoding the same answers), a page frame with everything
// shown, and the composer's context-usage ring and card.
//
//   BM_DecodeYear            decode_session_stats of a year: 365 days, 200
//                            models, 500 projects, 100 tools, 5,000 files
//   BM_ApplyYear             apply_usage of the decoded year (goal: <= 2 ms and
//                            <= 0.5 x BM_DecodeYear)
//   BM_ApplyTenYears         apply_usage of ten years on "Tutto" (120 month
//                            buckets; goal <= 3 ms)
//   BM_PageFrame/0|1         a page frame of the year, the chart hovered, every
//                            table expanded, tokens (0) or cost (1) (goal <= 1 ms)
//   BM_PageSwitchFrame       the frame that switches between "Costo" and
//                            "Token" (goal <= 2 ms)
//   BM_RingFrame, BM_EmptyFrame, BM_CardFrame
//                            the ring alone, the same frame without it, the
//                            open card (goals: the ring adds <= 20 us, the
//                            card <= 0.1 ms); the "causes" counter is the
//                            repaint requests of a settled frame (goal 0)
//
// Frames run headless (layout only, no rendering).
//
// Measured here (Debian 12, g++ 12, Release, a shared 8-core machine at load
// 15; the medians of a few runs):
//   BM_DecodeYear         4.4 ms
//   BM_ApplyYear          1.2 ms   (0.27 x decoding)
//   BM_ApplyTenYears      1.2 ms   (121 month buckets)
//   BM_PageFrame/0|1      0.24 ms | 0.17 ms
//   BM_PageSwitchFrame    0.22 ms
//   BM_EmptyFrame 3.7 us, BM_RingFrame 6.0 us (the ring: 2.3 us), BM_CardFrame 41 us;
//   causes 0 once settled
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "client/k7_engine/stats.hpp"
#include "client/k7_usage/usage.hpp"
#include "desktop/k7_usage_page/context_usage.hpp"
#include "desktop/k7_usage_page/usage_page.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

using k7_json::JsonValue;

// 2025-02-02 12:00 UTC.
constexpr std::int64_t kBenchNow = 1'738'497'600'000;

JsonValue tokens(std::uint64_t n) {
  return JsonValue::object({{"input", JsonValue::of_unsigned(n)},
                            {"output", JsonValue::of_unsigned(n / 4)},
                            {"reasoning", JsonValue::of_unsigned(n / 10)},
                            {"cache", JsonValue::object({{"read", JsonValue::of_unsigned(n * 3)},
                                                         {"write", JsonValue::of_unsigned(n / 3)}})}});
}

struct Answers {
  JsonValue stats, usage;
};

// `days` days ending on the bench's today, with the year's tables.
Answers make_answers(int days) {
  const std::int64_t today = kBenchNow / 86'400'000;
  std::vector<JsonValue> activity, day_rows, models, projects, tools, files;
  for (int i = 0; i < days; ++i) {
    const std::string date = k7_usage::usage_date_text(today - days + 1 + i);
    activity.push_back(JsonValue::object({{"date", JsonValue::of_string(date)}, {"steps", JsonValue::of_unsigned(7 + i % 13)}}));
    day_rows.push_back(JsonValue::object(
        {{"date", JsonValue::of_string(date)}, {"cost", JsonValue::of_double(0.5 + i % 7)}, {"tokens", tokens(1000 + i)}}));
  }
  for (int i = 0; i < 200; ++i)
    models.push_back(JsonValue::object({{"model", JsonValue::object({{"id", JsonValue::of_string(fmt::format("model-{}", i))},
                                                                     {"providerID", JsonValue::of_string("heron")}})},
                                        {"steps", JsonValue::of_unsigned(static_cast<std::uint64_t>(i))},
                                        {"cost", JsonValue::of_double(i * 0.37)},
                                        {"tokens", tokens(static_cast<std::uint64_t>(500 * i))}}));
  for (int i = 0; i < 500; ++i)
    projects.push_back(JsonValue::object({{"id", JsonValue::of_string(fmt::format("prj_{}", i))},
                                          {"worktree", JsonValue::of_string(fmt::format("/home/ada/src/p{}", i))},
                                          {"sessions", JsonValue::of_unsigned(static_cast<std::uint64_t>(i % 40))},
                                          {"cost", JsonValue::of_double(i * 0.11)},
                                          {"tokens", tokens(static_cast<std::uint64_t>(97 * i))}}));
  for (int i = 0; i < 100; ++i)
    tools.push_back(JsonValue::object({{"name", JsonValue::of_string(fmt::format("tool-{}", i))},
                                       {"calls", JsonValue::of_unsigned(static_cast<std::uint64_t>(1000 - i))},
                                       {"failed", JsonValue::of_unsigned(static_cast<std::uint64_t>(i % 5))}}));
  for (int i = 0; i < 5000; ++i)
    files.push_back(JsonValue::object({{"path", JsonValue::of_string(fmt::format("/home/ada/src/p{}/src/dir{}/file{}.cpp", i % 500, i % 17, i))},
                                       {"reads", JsonValue::of_unsigned(static_cast<std::uint64_t>(5000 - i))},
                                       {"edits", JsonValue::of_unsigned(static_cast<std::uint64_t>(i % 3))}}));
  Answers a;
  a.stats = JsonValue::object({{"activity", JsonValue::array(std::move(activity))},
                               {"models", JsonValue::array(std::move(models))},
                               {"range", JsonValue::object({{"from", JsonValue::of_unsigned(0)},
                                                            {"to", JsonValue::of_unsigned(kBenchNow)}})},
                               {"cost", JsonValue::of_double(1234.5)},
                               {"tokens", tokens(9'000'000)},
                               {"sessions", JsonValue::of_unsigned(900)},
                               {"subagents", JsonValue::of_unsigned(40)},
                               {"prompts", JsonValue::of_unsigned(3000)},
                               {"steps", JsonValue::of_unsigned(4000)},
                               {"activeDays", JsonValue::of_unsigned(static_cast<std::uint64_t>(days))},
                               {"streak", JsonValue::of_unsigned(30)},
                               {"tools", JsonValue::object({{"usage", JsonValue::array(std::move(tools))}})}});
  a.usage = JsonValue::object({{"days", JsonValue::array(std::move(day_rows))},
                               {"projects", JsonValue::array(std::move(projects))},
                               {"files", JsonValue::array(std::move(files))}});
  return a;
}

k7_engine::SessionStats decoded(const Answers& a) {
  return *k7_engine::decode_session_stats(a.stats, k7_json::JsonRef(a.usage));
}

const Answers& year() {
  static const Answers a = make_answers(365);
  return a;
}

void BM_DecodeYear(benchmark::State& state) {
  const Answers& a = year();
  for (auto _ : state) benchmark::DoNotOptimize(k7_engine::decode_session_stats(a.stats, k7_json::JsonRef(a.usage)));
}
BENCHMARK(BM_DecodeYear)->Unit(benchmark::kMillisecond);

void apply_bench(benchmark::State& state, const Answers& a, std::optional<std::uint32_t> key) {
  const k7_engine::SessionStats stats = decoded(a);
  const platform::FakeClock clock(platform::SteadyTime{} + std::chrono::milliseconds(kBenchNow));
  k7_usage::UsageState u;
  u.time_zone = "UTC";
  std::size_t buckets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    k7_engine::SessionStats copy = stats;  // apply_usage takes the answer over
    state.ResumeTiming();
    u.apply_usage(key, std::move(copy), {}, clock);
    buckets = u.entry(key)->result->buckets.size();
  }
  state.counters["buckets"] = static_cast<double>(buckets);
}

void BM_ApplyYear(benchmark::State& state) { apply_bench(state, year(), 365); }
BENCHMARK(BM_ApplyYear)->Unit(benchmark::kMillisecond);

void BM_ApplyTenYears(benchmark::State& state) {
  static const Answers ten = make_answers(3650);
  apply_bench(state, ten, std::nullopt);
}
BENCHMARK(BM_ApplyTenYears)->Unit(benchmark::kMillisecond);

struct PageBench {
  k7_gui::HeadlessDriver d{{.size = {760, 900}}};
  k7_usage::UsageState state;

  PageBench() {
    fonts::install_fonts(d.gui());
    widgets::install_default_palette(d.gui());
    state.time_zone = "UTC";
    state.expanded = {true, true, true, true};
    const platform::FakeClock clock(platform::SteadyTime{} + std::chrono::milliseconds(kBenchNow));
    state.apply_usage(state.key(), decoded(year()), {}, clock);
    for (int i = 0; i < 3; ++i) frame();
    d.move_to({380, 230});  // over the chart
    for (int i = 0; i < 3; ++i) frame();
  }
  k7_gui::FrameOutput frame() {
    return d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_default_palette(ctx);
      k7_gui::fullscreen_window("usage", [&] {
        k7_gui::Region region = k7_gui::current_region(ctx);
        benchmark::DoNotOptimize(k7_usage_page::usage_settings_page(region, state, {}));
      });
    });
  }
};

void BM_PageFrame(benchmark::State& state) {
  PageBench b;
  b.state.show_cost = state.range(0) != 0;
  for (int i = 0; i < 3; ++i) b.frame();
  for (auto _ : state) benchmark::DoNotOptimize(b.frame().passes);
}
BENCHMARK(BM_PageFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PageSwitchFrame(benchmark::State& state) {
  PageBench b;
  for (auto _ : state) {
    b.state.show_cost = !b.state.show_cost;
    benchmark::DoNotOptimize(b.frame().passes);
  }
}
BENCHMARK(BM_PageSwitchFrame)->Unit(benchmark::kMillisecond);

k7_usage_page::ContextUsageInput card_input() {
  k7_usage_page::ContextUsageInput in;
  in.context_limit = 200'000;
  in.last_usage = k7_engine::TokenUsage{120'000, 4'000, 2'000, 30'000, 1'000};
  in.chat_totals = k7_usage_page::ChatUsageTotals{50'000'000, {420'000, 18'000, 6'000, 1'300'000, 90'000}};
  in.project_name = "quillmarsh";
  in.project_totals = k7_usage_page::ProjectUsageTotals{false, 1'250'000'000, {}, 48'300'000'000, {9, 4, 0, 31, 8}, 214};
  return in;
}

// Frames of `body` once its values have settled; "causes" counts the
// repaint requests the last settled frame left behind.
template <class Body>
void settled_frames(benchmark::State& state, Body body) {
  k7_gui::HeadlessDriver d({.size = {400, 600}});
  fonts::install_fonts(d.gui());
  widgets::install_default_palette(d.gui());
  const auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_default_palette(ctx);
    k7_gui::fullscreen_window("ring", [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      body(region);
    });
  };
  for (int i = 0; i < 3; ++i) {
    d.advance(1.0);
    d.frame(layout);
  }
  std::size_t causes = 0;
  for (auto _ : state) {
    d.advance(1.0 / 60);
    causes = d.frame(layout).causes.size();
  }
  state.counters["causes"] = static_cast<double>(causes);
}

void BM_EmptyFrame(benchmark::State& state) {
  settled_frames(state, [](k7_gui::Region&) {});
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

void BM_RingFrame(benchmark::State& state) {
  const k7_usage_page::ContextUsageInput in = card_input();
  settled_frames(state, [&](k7_gui::Region& r) { k7_usage_page::context_usage_ring(r, in, false); });
}
BENCHMARK(BM_RingFrame)->Unit(benchmark::kMicrosecond);

void BM_CardFrame(benchmark::State& state) {
  const k7_usage_page::ContextUsageInput in = card_input();
  settled_frames(state, [&](k7_gui::Region& r) { k7_usage_page::context_usage_card(r, in); });
}
BENCHMARK(BM_CardFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
