// The fake engine's generated usage statistics: the client decodes them,
// "from" is read in the request's zone, and the summary agrees with the
// detail.
#include "testing/k7_fake_engine/usage_data.hpp"

#include <gtest/gtest.h>

#include "client/k7_engine/queries.hpp"
#include "client/k7_engine/stats.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_fake_engine {
namespace {

// 2025-02-02 12:00 UTC.
constexpr std::int64_t kUsageNoon = 1'738'497'600'000;

// Builds both answers for one query and lets the client's decoder merge them. A failed decoding is
// recorded as a test failure and gives empty statistics, so callers check that days is not empty
// before they use front() or back(). The error text is read only when the expectation fails.
k7_engine::SessionStats decoded(const UsageData& d, const UsageQuery& q) {
  const k7_json::JsonValue stats = usage_stats_data(d, q, true);
  const k7_json::JsonValue usage = usage_breakdown_data(d, q);
  auto s = k7_engine::decode_session_stats(stats, k7_json::JsonRef(usage));
  EXPECT_TRUE(s.has_value()) << s.error();
  return s ? *s : k7_engine::SessionStats{};
}

TEST(FakeUsage, DecodesWithTheRowsTheTablesNeed) {
  const UsageData d{.seed = 7, .days = 400};
  const k7_engine::SessionStats s = decoded(d, {.now_ms = kUsageNoon, .zone = "UTC", .home = "/home/ada"});
  ASSERT_FALSE(s.days.empty());
  // Fewer than 400 is normal, since about one day in five is drawn as a day off and gets no row.
  EXPECT_LE(s.days.size(), 400u);
  EXPECT_EQ(s.days.back().date <= "2025-02-02", true);
  EXPECT_GE(s.days.front().date, "2023-12-31");  // 400 days ending 2 Feb 2025
  EXPECT_GT(s.days.front().tokens.input, 0u);   // the usage answer's amounts are merged in
  bool variant = false, missing = false;
  for (const auto& m : s.models) {
    variant |= m.model.variant.has_value();
    missing |= m.model.id == "heron-retired";
  }
  EXPECT_TRUE(variant);
  EXPECT_TRUE(missing);
  bool named = false, folder_only = false, windows = false, global = false, failing = false;
  for (const auto& p : s.projects) {
    named |= p.name.has_value();
    // Only the lantern project fits here: the site project has no name either, but its folder is
    // not under HOME.
    folder_only |= !p.name && p.worktree && p.worktree->starts_with("/home/ada/");
    windows |= p.worktree == "C:\\work\\site\\";
    global |= p.id == "global" && p.worktree == "/";
  }
  // Failures are per mille of the calls, rounded down, so they need enough steps to show: bash at
  // 80 per mille has its first failure at 13 calls.
  for (const auto& t : s.tools) failing |= t.failed > 0;
  EXPECT_TRUE(named && folder_only && windows && global && failing);
  for (const auto& f : s.files) EXPECT_TRUE(f.path.starts_with("/home/ada/") || f.path == "/etc/hosts") << f.path;
  // The same seed gives the same answers; another seed others.
  EXPECT_EQ(k7_json::to_json_text(usage_stats_data(d, {.now_ms = kUsageNoon}, true)),
            k7_json::to_json_text(usage_stats_data(d, {.now_ms = kUsageNoon}, true)));
  // The day count left out here defaults to 400, the same as d's, so the seed alone makes the
  // difference.
  EXPECT_NE(k7_json::to_json_text(usage_breakdown_data({.seed = 8}, {.now_ms = kUsageNoon})),
            k7_json::to_json_text(usage_breakdown_data(d, {.now_ms = kUsageNoon})));
}

TEST(FakeUsage, FromIsReadInTheRequestedZone) {
  const UsageData d{.seed = 3, .days = 400};
  // It is already 3 February in Kiritimati (UTC+14): seven days back is
  // local midnight of 28 January, 27 January 10:00 UTC.
  const auto from = k7_engine::usage_range_start_date(7, "Pacific/Kiritimati", kUsageNoon);
  ASSERT_TRUE(from);
  const k7_engine::SessionStats s =
      decoded(d, {.now_ms = kUsageNoon, .zone = "Pacific/Kiritimati", .from = from});
  // The range holds at most seven days, 28 January to 3 February, so a seed could in principle
  // leave it empty.
  ASSERT_FALSE(s.days.empty());
  EXPECT_GE(s.days.front().date, "2025-01-28");
  EXPECT_LE(s.days.back().date, "2025-02-03");  // already 3 February there
  // This needs seed 3 to draw 3 February as an active day. Another seed, or a change in the order
  // of the draws, may make it a day off and end the list earlier.
  EXPECT_EQ(s.days.back().date, "2025-02-03");
  for (const auto& day : s.days) EXPECT_GE(day.date, "2025-01-28");
}

TEST(FakeUsage, TheSummaryAgreesWithTheDetail) {
  const UsageData d{.seed = 5, .days = 30};
  const UsageQuery q{.now_ms = kUsageNoon};
  const k7_engine::SessionStats detail = decoded(d, q);
  const k7_json::JsonValue summary = usage_stats_data(d, q, false);
  auto all = k7_engine::decode_stats_summary(summary, summary);
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->total_tokens, detail.tokens);
  // Comparing doubles exactly works because both answers compute the cost from the same token
  // totals with the same expression.
  EXPECT_EQ(all->total_cost, detail.cost);
  EXPECT_EQ(all->sessions, detail.sessions);
}

TEST(FakeUsage, ScenarioMember) {
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "u.json", R"({"usage": {"seed": 9, "days": 12}})");
  auto sc = load_scenario((dir / "u.json").string());
  ASSERT_TRUE(sc.has_value()) << sc.error();
  ASSERT_TRUE(sc->usage);
  EXPECT_EQ(sc->usage->seed, 9u);
  EXPECT_EQ(sc->usage->days, 12u);
  // A bare name is given here instead of a file's path.
  EXPECT_EQ(load_scenario("demo")->usage->days, 400u);
  // 0 is the nearest value below the allowed range; with no seed in the file, the message can only
  // be about the days.
  k7_testing::write_bytes(dir / "bad.json", R"({"usage": {"days": 0}})");
  auto bad = load_scenario((dir / "bad.json").string());
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("usage.days must be 1..20000"), std::string::npos);
}

}  // namespace
}  // namespace k7_fake_engine
