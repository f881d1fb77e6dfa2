// The usage page's loads through the settings window's one door, and the
// composer's context-usage input, on an App with a fake worker and clock.
#include <gtest/gtest.h>

#include <variant>

#include "desktop/k7_app/context_indicator.hpp"
#include "desktop/k7_app/settings.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"

namespace k7_app {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// The day counts of the usage loads sent since the last call.
std::vector<std::optional<std::uint32_t>> usage_loads(Harness& h) {
  std::vector<std::optional<std::uint32_t>> out;
  for (const EngineCommand& c : h.worker.take_commands())
    if (const auto* load = std::get_if<EngineCommand::LoadUsage>(&c)) out.push_back(load->days);
  return out;
}

using Loads = std::vector<std::optional<std::uint32_t>>;

TEST(UsageSettings, OpeningTheUsagePageLoadsWhatIsMissingOrOld) {
  Harness h;
  App& app = *h.app;
  app.usage.time_zone = "UTC";
  choose_settings_page(app, kUsagePage);
  EXPECT_EQ(usage_loads(h), (Loads{30}));
  // Opened again while it loads: nothing more.
  choose_settings_page(app, kUsagePage);
  EXPECT_TRUE(usage_loads(h).empty());
  apply_engine_events(app, EngineUpdate::Usage{30u, k7_engine::SessionStats{}});
  EXPECT_FALSE(app.usage.in_flight);
  h.clock->advance(119'900ms);
  choose_settings_page(app, kUsagePage);
  EXPECT_TRUE(usage_loads(h).empty()) << "119.9 s: fresh";
  h.clock->advance(100ms);
  choose_settings_page(app, kUsagePage);
  EXPECT_EQ(usage_loads(h), (Loads{30})) << "120 s: stale";
  // Another period chosen while that load runs waits for it.
  app.usage.period = k7_usage::UsagePeriod::Last7Days;
  choose_settings_page(app, kUsagePage);
  EXPECT_TRUE(usage_loads(h).empty());
  // An answer for another key leaves the load in flight.
  apply_engine_events(app, EngineUpdate::Usage{90u, std::unexpected(std::string("late"))});
  EXPECT_EQ(app.usage.in_flight, std::optional<k7_usage::PeriodKey>(30));
  // Unanswered for 60 s: lost, and the selected period loads.
  h.clock->advance(60s);
  choose_settings_page(app, kUsagePage);
  EXPECT_EQ(usage_loads(h), (Loads{7}));
}

TEST(UsageSettings, ARefusedSendLeavesNothingInFlight) {
  Harness h;
  h.worker.close_commands();
  choose_settings_page(*h.app, kUsagePage);
  EXPECT_FALSE(h.app->usage.in_flight);
  EXPECT_EQ(h.app->settings_page, kUsagePage);
}

TEST(UsageSettings, TheComposerInputFromTheIndicatorData) {
  ContextIndicatorData d;
  d.model_limits.context = 0;
  d.project_name = "site";
  d.working = true;
  d.last_usage = k7_engine::TokenUsage{1, 2, 3, 4, 5};
  k7_usage_page::ContextUsageInput in = context_usage_input(d);
  EXPECT_FALSE(in.context_limit) << "a window of 0 is unknown";
  EXPECT_FALSE(in.reply_estimate);
  EXPECT_FALSE(in.chat_totals);
  EXPECT_FALSE(in.project_totals) << "still loading";
  EXPECT_EQ(in.project_name, "site");
  EXPECT_TRUE(in.busy);
  ASSERT_TRUE(in.last_usage);
  EXPECT_EQ(in.last_usage->cache_write, 5u);

  d.model_limits.context = 200'000;
  d.estimate_present = true;
  d.estimate_tokens = 12;
  d.settings = k7_engine::SessionSettingsValue{"prj", std::nullopt, k7_engine::MessageCost{70, {9, 8, 7, 6, 5}}};
  d.stats = k7_engine::StatsSummary{1, {}, 2, {3, 0, 0, 0, 0}, 4};
  in = context_usage_input(d);
  EXPECT_EQ(in.context_limit, 200'000u);
  EXPECT_EQ(in.reply_estimate, 12u);
  ASSERT_TRUE(in.chat_totals);
  EXPECT_EQ(in.chat_totals->cost, 70u);
  EXPECT_EQ(in.chat_totals->tokens.input, 9u);
  ASSERT_TRUE(in.project_totals);
  EXPECT_FALSE(in.project_totals->unavailable);
  EXPECT_EQ(in.project_totals->total_cost, 2u);
  EXPECT_EQ(in.project_totals->sessions, 4u);

  d.stats.reset();
  d.stats_failed = true;
  in = context_usage_input(d);
  ASSERT_TRUE(in.project_totals);
  EXPECT_TRUE(in.project_totals->unavailable);
}

TEST(UsageSettings, FailedProjectTotalsAreMarkedForTheCard) {
  Harness h;
  App& app = *h.app;
  app.context_usage = k7_engine::SessionSettingsValue{"prj", std::nullopt, std::nullopt};
  app.stats = std::make_pair(app.project_directory, std::expected<k7_engine::StatsSummary, std::string>(
                                                        std::unexpected(std::string("HTTP 500"))));
  ContextIndicatorData d = context_indicator_data(app);
  EXPECT_TRUE(d.stats_failed);
  EXPECT_FALSE(d.stats);
  app.stats->first = "/elsewhere";  // another project's answer says nothing
  EXPECT_FALSE(context_indicator_data(app).stats_failed);
}

}  // namespace
}  // namespace k7_app
