// Buckets, dates and labels of one answer, read in three zones: one with
// summer time, one fourteen hours ahead of UTC and one whose spring
// change skips midnight.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "client/k7_engine/queries.hpp"
#include "client/k7_usage/usage.hpp"

namespace k7_usage {
namespace {

using k7_engine::days_from_civil;

// Checks how one answer's dated records and range bounds become chart buckets: their size, number,
// labels and sums. Most tests build a SessionStats by hand, set the state's time zone and pass
// both through applied(), which stores the summary under the 30-day key and returns it. The index
// and date rules are called directly. Civil days are handled as day counts from 1 January 1970,
// and this constant turns such a count into UTC milliseconds.
constexpr std::int64_t kBucketDayMs = 86'400'000;

struct ZoneCase {
  const char* zone;
  int offset_hours;  // about the zone's offset: local noon is 12 − offset UTC
};
constexpr ZoneCase kZones[] = {{"Europe/Rome", 1}, {"Pacific/Kiritimati", 14}, {"America/Havana", -5}};

// An instant near local noon of the civil day `day` in `zone`.
std::int64_t local_noon(const ZoneCase& zone, std::int64_t day) {
  // Rome's noon becomes 11:00 UTC, Havana's 17:00 UTC, and Kiritimati's 12 − 14 = −2 hours, which
  // is 22:00 UTC of the day before. Summer time moves the result by one hour, too little to leave
  // the civil day.
  return day * kBucketDayMs + (12 - zone.offset_hours) * 3'600'000;
}

// The five token counts differ and add up to 15, the figure max_tokens is checked against. The
// steps are what a bucket counts as requests.
k7_engine::ActivityDay activity(std::string date, std::uint64_t steps = 1) {
  k7_engine::ActivityDay d;
  d.date = std::move(date);
  d.steps = steps;
  d.cost = 1000;
  d.tokens = {1, 2, 3, 4, 5};
  return d;
}

platform::FakeClock clock_at(std::int64_t wall_ms) {
  return platform::FakeClock(platform::SteadyTime{} + std::chrono::milliseconds(wall_ms));
}

// The result refers to the entry inside `state`, so the state must outlive it, and a second call
// on the same state stores its answer under the same key 30. Finish reading one result before
// asking for the next.
const UsageSummary& applied(UsageState& state, const k7_engine::SessionStats& stats, std::int64_t now) {
  const platform::FakeClock clock = clock_at(now);
  state.apply_usage(30, stats, {}, clock);
  const UsageEntry* e = state.entry(30);
  EXPECT_TRUE(e && e->result.has_value());
  return *e->result;
}

TEST(UsageBuckets, SizesSpansAndLabelsInEveryZone) {
  const std::int64_t today = days_from_civil(2025, 2, 2);
  struct Case {
    const char* name;
    std::vector<std::string> dates;
    // Range bounds: a civil day whose local midnight is the bound, "now",
    // or nothing (0).
    std::optional<std::int64_t> from_day;
    // When false, range_to stays unset and the last record ends the chart, even if `now` is later.
    bool to_now = true;
    BucketSize size;
    std::size_t count;
    std::string first_label, last_label;
  };
  // Starting on a Monday keeps week alignment out of the threshold cases. A span of 120 days
  // reaches index 120 / 7 = 17, hence 18 weeks, and the last one starts on day 17 × 7 = 119, which
  // is 29 April.
  const std::int64_t jan1 = days_from_civil(2024, 1, 1);  // a Monday
  // The span is the last day minus the first: up to 119 gives days, 120 to 839 weeks, and 840 or
  // more months. Weeks start on the Monday on or before the first day, so Wednesday 6 March is
  // labelled 4 March. The skipped midnight, 10 March, is a Sunday: read one day late, it would
  // move the first label to 11 March.
  const Case cases[] = {
      {"span 119: days", {usage_date_text(jan1), usage_date_text(jan1 + 119)}, {}, false, BucketSize::Day, 120, "1 gen", "29 apr"},
      {"span 120: weeks from a Monday", {usage_date_text(jan1), usage_date_text(jan1 + 120)}, {}, false, BucketSize::Week, 18,
       "sett. 1 gen", "sett. 29 apr"},
      {"span 839: weeks", {usage_date_text(jan1), usage_date_text(jan1 + 839)}, {}, false, BucketSize::Week, 120, "sett. 1 gen",
       "sett. 13 apr"},
      {"span 840: months", {usage_date_text(jan1), usage_date_text(jan1 + 840)}, {}, false, BucketSize::Month, 28, "gen 2024",
       "apr 2026"},
      {"15 Nov 2021 to 2 Feb 2025", {"2021-11-15", "2025-02-02"}, {}, false, BucketSize::Month, 40, "nov 2021",
       "feb 2025"},
      {"Wed 6 Mar 2024 to 30 Jan 2025", {"2024-03-06", "2025-01-30"}, {}, false, BucketSize::Week, 48, "sett. 4 mar",
       "sett. 27 gen"},
      {"from 89 days back to now", {}, today - 89, true, BucketSize::Day, 90, "5 nov", "2 feb"},
      {"from a day whose midnight Havana skips", {}, days_from_civil(2024, 3, 10), true, BucketSize::Week, 48,
       "sett. 4 mar", "sett. 27 gen"},
      {"nothing and no from", {}, {}, true, BucketSize::Day, 1, "2 feb", "2 feb"},
      {"a record after to stretches the chart", {usage_date_text(today + 10)}, today - 6, true, BucketSize::Day, 17,
       "27 gen", "12 feb"},
      {"unparsable dates are left out", {"2024-02-30", "2024-2-3", "+2024-01-01", "2025-01-31", "2025-1-1x"}, {},
       true, BucketSize::Day, 3, "31 gen", "2 feb"},
  };
  // The expected values are the same in all three zones, because record dates are already civil
  // dates. Only the range bounds are instants that have to be converted.
  for (const ZoneCase& zone : kZones) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} in {}", c.name, zone.zone));
      k7_engine::SessionStats stats;
      for (const std::string& d : c.dates) stats.days.push_back(activity(d));
      const std::int64_t now = local_noon(zone, today);
      if (c.from_day) {
        // Local midnight of that day (the first instant of the day where
        // midnight is skipped: one hour later).
        const auto midnight = k7_engine::usage_range_start_date(1, zone.zone, local_noon(zone, *c.from_day));
        stats.range_from = midnight.value_or(static_cast<std::uint64_t>(local_noon(zone, *c.from_day) - 11 * 3'600'000));
      }
      if (c.to_now) stats.range_to = static_cast<std::uint64_t>(now);
      UsageState state;
      state.time_zone = zone.zone;
      const UsageSummary& s = applied(state, stats, now);
      EXPECT_EQ(s.bucket_size, c.size);
      // This stops the case on a wrong count, since the label below is taken at size() - 1.
      ASSERT_EQ(s.buckets.size(), c.count);
      EXPECT_EQ(bucket_label(s, 0), c.first_label);
      EXPECT_EQ(bucket_label(s, s.buckets.size() - 1), c.last_label);
      // Every parsable record lands in a bucket.
      std::uint64_t requests = 0;
      for (const UsageBucket& b : s.buckets) requests += b.requests;
      std::uint64_t parsable = 0;
      // Adding the bool counts 1 for each date that parses, which matches the single step
      // activity() gives each record. No two parsable dates of a case share a bucket, so the
      // maxima below are those of one record.
      for (const std::string& d : c.dates) parsable += parse_usage_date(d).has_value();
      EXPECT_EQ(requests, parsable);
      EXPECT_EQ(s.max_tokens, parsable == 0 ? 0u : 15u);
      EXPECT_EQ(s.max_cost, parsable == 0 ? 0u : 1000u);
    }
  }
}

TEST(UsageBuckets, TheLocalDayFollowsTheZone) {
  // 2025-02-01 12:00 UTC is already 2 February on Kiritimati.
  const std::int64_t now = days_from_civil(2025, 2, 1) * kBucketDayMs + 12 * 3'600'000;
  // At that instant it is 02:00 on 2 February in Kiritimati, 13:00 on 1 February in Rome and 07:00
  // on 1 February in Havana. With no records and no start, the only bucket is the day of range_to.
  for (const auto& [zone, label] : {std::pair{"Pacific/Kiritimati", "2 feb"}, std::pair{"Europe/Rome", "1 feb"},
                                    std::pair{"America/Havana", "1 feb"}}) {
    UsageState state;
    state.time_zone = zone;
    k7_engine::SessionStats stats;
    stats.range_to = static_cast<std::uint64_t>(now);
    EXPECT_EQ(bucket_label(applied(state, stats, now), 0), label) << zone;
  }
}

TEST(UsageBuckets, BoundsOutsideTheCalendarAreIgnored) {
  const std::int64_t today = days_from_civil(2025, 2, 2);
  const std::int64_t now = today * kBucketDayMs + 12 * 3'600'000;
  k7_engine::SessionStats stats;
  // The second record has no steps, yet its date still stretches the chart to December 9999.
  stats.days = {activity("2025-01-30"), activity("9999-12-31", 0)};
  stats.range_to = std::numeric_limits<std::uint64_t>::max();
  stats.range_from = std::numeric_limits<std::uint64_t>::max() - 5;  // far past year 9999
  UsageState state;
  state.time_zone = "UTC";
  const UsageSummary& s = applied(state, stats, now);
  // From 30 Jan 2025 to the last day of year 9999: months, bounded.
  EXPECT_EQ(s.bucket_size, BucketSize::Month);
  // January 2025 to December 9999 inclusive is 7974 × 12 + 12 = 95700 months.
  EXPECT_EQ(s.buckets.size(), (9999 - 2025) * 12 + 12u);
  EXPECT_EQ(bucket_label(s, 0), "gen 2025");
  EXPECT_EQ(bucket_label(s, s.buckets.size() - 1), "dic 9999");
  EXPECT_EQ(bucket_label(s, s.buckets.size() + 5), "gen 2025");  // past year 9999: the start's month

  // The earliest representable records and a range wholly before them.
  k7_engine::SessionStats early;
  early.days = {activity("0001-01-01")};
  // One millisecond after the epoch is a valid bound, but it lies after the record of year 1, so
  // the record sets the start.
  early.range_from = 1;
  early.range_to = 1;
  const UsageSummary& e = applied(state, early, now);
  EXPECT_EQ(e.bucket_size, BucketSize::Month);
  EXPECT_EQ(bucket_label(e, 0), "gen 1");
  EXPECT_EQ(e.buckets.size(), (1970 - 1) * 12 + 1u);  // the range's end, 1 Jan 1970, is the end
}

TEST(UsageBuckets, IndexAndDateRules) {
  const std::int64_t start = days_from_civil(2024, 3, 4);
  // A day before the start goes to bucket 0 instead of wrapping round as an unsigned number.
  EXPECT_EQ(bucket_index(BucketSize::Day, start, start - 3), 0u);
  EXPECT_EQ(bucket_index(BucketSize::Day, start, start + 3), 3u);
  EXPECT_EQ(bucket_index(BucketSize::Week, start, start + 13), 1u);
  EXPECT_EQ(bucket_index(BucketSize::Week, start, start + 14), 2u);
  // Months are counted by calendar, not by length: (2025 − 2021) × 12 + (2 − 11) = 39.
  EXPECT_EQ(bucket_index(BucketSize::Month, days_from_civil(2021, 11, 1), days_from_civil(2025, 2, 2)), 39u);
  EXPECT_EQ(bucket_index(BucketSize::Month, start, days_from_civil(2023, 1, 1)), 0u);

  EXPECT_EQ(parse_usage_date("2024-02-29"), days_from_civil(2024, 2, 29));
  // Only ten ASCII characters in the form YYYY-MM-DD that name a real day pass. Signs, missing
  // zeros, trailing text, full-width digits and year 0 are refused.
  for (const char* bad : {"2023-02-29", "2024-02-30", "2024-2-3", "+2024-01-01", "0000-01-01", "2024-13-01",
                          "2024-01-00", "2024-01-01T", " 2024-01-01", "２０２４-01-01", ""}) {
    EXPECT_FALSE(parse_usage_date(bad)) << bad;
  }
}

TEST(UsageBuckets, SumsSaturate) {
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  k7_engine::SessionStats stats;
  // Three records on one date have to be added in the same bucket. Wrapping would give 2^64 − 3,
  // close to the top value but not equal to it, so the checks compare exactly.
  for (int i = 0; i < 3; ++i) {
    k7_engine::ActivityDay d = activity("2025-01-30", kTop);
    d.cost = kTop;
    d.tokens = {kTop, kTop, kTop, kTop, kTop};
    stats.days.push_back(d);
  }
  UsageState state;
  state.time_zone = "UTC";
  const UsageSummary& s =
      applied(state, stats, days_from_civil(2025, 2, 2) * kBucketDayMs);
  EXPECT_EQ(s.buckets.front().input, kTop);
  EXPECT_EQ(s.buckets.front().requests, kTop);
  // The total adds five fields that are each at the top already, so it needs its own saturation.
  EXPECT_EQ(s.buckets.front().token_total(), kTop);
  EXPECT_EQ(s.max_tokens, kTop);
  EXPECT_EQ(s.max_cost, kTop);
}

}  // namespace
}  // namespace k7_usage
