/*
 * Builds two demo scenes that draw the usage widgets from fixed data, so no running engine is
 * needed. The usage scene turns a JSON answer, from a fixture or the supplied callback, into
 * session stats, files their summary in a fresh UsageState and lets the page draw from it. The
 * context scene feeds hand-written token counts to the ring and the card. Both build a layout
 * closure, run it for several frames on one driver and finish with the last frame.
 */
#include "desktop/k7_usage_page/usage_scenes.hpp"

#include <ostream>

#include "client/k7_engine/queries.hpp"
#include "client/k7_engine/stats.hpp"
#include "client/k7_usage/usage.hpp"
#include "desktop/k7_usage_page/context_usage.hpp"
#include "desktop/k7_usage_page/usage_page.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "platform/files.hpp"
#include "timeline/ui/widgets/frames.hpp"

namespace k7_usage_page {

namespace {

// 2025-02-02 12:00 UTC: the scenes' "now".
constexpr std::int64_t kSceneNowMs = 1'738'497'600'000;

// A string in "usage_error" replaces whatever "usage" held. The error is handed on to the decoder
// inside the expected, not returned from here.
std::expected<k7_engine::SessionStats, std::string> decode_answers(const k7_json::JsonValue& v) {
  std::expected<k7_json::JsonRef, std::string> usage = v.get("usage");
  if (auto error = v.get("usage_error").as_string()) usage = std::unexpected(std::string(*error));
  return k7_engine::decode_session_stats(v.get("stats"), std::move(usage));
}

// Returns 1 after writing to run.err when the fixture can't be read or parsed, or when the stats
// don't decode; otherwise the result of run.finish.
int draw_usage(widgets::SceneRun& run, const SceneAnswers& default_answers) {
  k7_json::JsonValue answers;
  if (const auto fixture = run.flag("--fixture")) {
    const auto text = platform::read_file(*fixture, 256u << 20);
    if (!text) {
      *run.err << "Error: cannot read " << *fixture << "\n";
      return 1;
    }
    auto parsed = k7_json::parse_json(*text);
    if (!parsed) {
      *run.err << "Error: " << *fixture << ": " << parsed.error() << "\n";
      return 1;
    }
    answers = std::move(*parsed);
  } else {
    answers = default_answers(kSceneNowMs);
  }
  auto stats = decode_answers(answers);
  if (!stats) {
    *run.err << "Error: " << stats.error() << "\n";
    return 1;
  }
  k7_usage::UsageState state;
  state.time_zone = "UTC";
  state.period = k7_usage::UsagePeriod::AllTime;
  const std::int64_t today = k7_engine::local_date("UTC", kSceneNowMs).value_or(0);
  // The key is taken after the zone and period are set, so the entry lands under the selection the
  // page will look up. The same "UTC" goes into the state, the date and the summary, which keeps
  // the day boundaries independent of the machine.
  state.entries[state.key()] = {
      k7_usage::summarize_usage(std::move(*stats), {}, today, "UTC", std::string("/home/demo")), {}};
  auto d = run.driver();
  const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("usage", [&] {
      ImGui::SetCursorPos({20, 16});
      ImGui::BeginChild("##usage-page", {run.size.x - 40, run.size.y - 32}, false, ImGuiWindowFlags_NoBackground);
      k7_gui::Region region = k7_gui::current_region(ctx);
      // The returned command is dropped, as the scene has no engine to send it to.
      usage_settings_page(region, state, {});
      ImGui::EndChild();
    });
  });
  k7_gui::FrameOutput last;
  for (int i = 0; i < 3; ++i) last = d->frame(layout);  // the scroll area measures itself first
  return run.finish(*d, last);
}

// At 0.8 the four parts are about 120,000, 3,200, 4,800 and 32,000 tokens, together 160,000 of the
// 200,000 limit. The cast drops fractions.
ContextUsageInput ring_input(double occupancy) {
  ContextUsageInput in;
  in.context_limit = 200'000;
  // 200,000 tokens at 100 %: input, output, reasoning and cache reads.
  const auto part = [&](double n) { return static_cast<std::uint64_t>(occupancy * n); };
  in.last_usage = k7_engine::TokenUsage{part(150'000), part(4'000), part(6'000), part(40'000), 0};
  return in;
}

int draw_context_usage(widgets::SceneRun& run) {
  ContextUsageInput card = ring_input(0.8);
  // Dereferencing is valid because ring_input always fills last_usage.
  card.last_usage->cache_write = 1'200;
  card.chat_totals = ChatUsageTotals{50'000'000, {420'000, 18'000, 6'000, 1'300'000, 90'000}};
  card.reply_estimate = 350;
  card.project_name = "quillmarsh";
  card.project_totals = ProjectUsageTotals{false, 1'250'000'000, {}, 48'300'000'000, {9'000'000, 400'000, 90'000, 31'000'000, 800'000}, 214};
  auto d = run.driver();
  const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("context-usage", [&] {
      const double occupancies[] = {0.0, 0.4, 0.8, 0.95};
      for (int i = 0; i < 4; ++i) {
        // Steps of 40 put the rings at x = 16, 56, 96 and 136.
        ImGui::SetCursorScreenPos({16.0f + 40.0f * static_cast<float>(i), 16.0f});
        // The loop index keeps the ImGui ids of the four rings apart.
        ImGui::PushID(i);
        k7_gui::Region r = k7_gui::current_region(ctx);
        context_usage_ring(r, ring_input(occupancies[i]), i == 2);
        ImGui::PopID();
      }
      ImGui::SetCursorScreenPos({16, 60});
      ImGui::BeginChild("##card", {run.size.x - 32, run.size.y - 76}, false, ImGuiWindowFlags_NoBackground);
      {
        // The enclosing braces end this frame before EndChild closes the window it was opened in.
        widgets::FrameScope frame(widgets::popover_frame());
        k7_gui::Region r = k7_gui::current_region(ctx);
        context_usage_card(r, card);
      }
      ImGui::EndChild();
    });
  });
  k7_gui::FrameOutput last;
  for (int i = 0; i < 2; ++i) last = d->frame(layout);
  return run.finish(*d, last);
}

}  // namespace

// The callback is moved into the run closure, so the scene owns it; it is called only when no
// fixture is given.
widgets::Scene usage_scene(SceneAnswers default_answers) {
  return {.name = "usage",
          .summary = "the settings window's Usage page: a year of the fake engine's data on \"Tutto\"",
          .size = {720, 900},
          .flags = {{"--fixture", "ANSWERS.json",
                     "draw this {\"stats\": S, \"usage\": U} (or \"usage_error\") answer instead"}},
          .run = [answers = std::move(default_answers)](widgets::SceneRun& run) { return draw_usage(run, answers); }};
}

widgets::Scene context_usage_scene() {
  return {.name = "context-usage",
          .summary = "the composer's context-usage ring at 0, 40, 80 and 95 % and its card",
          .size = {360, 600},
          .flags = {},
          .run = draw_context_usage};
}

}  // namespace k7_usage_page
