// The Italian time labels: the elapsed-time table, clock times and dates in
// a pinned zone (Europe/Rome, across both daylight-saving changes) and with
// fixed offsets, and the inputs that cannot be shown.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/k7_time/time_text.hpp"

namespace k7_time {
namespace {

using namespace std::chrono;

// Milliseconds of a UTC date and time.
std::uint64_t utc_ms(int y, unsigned mo, unsigned d, unsigned h, unsigned mi) {
  const sys_days day{year{y} / month{mo} / std::chrono::day{d}};
  return static_cast<std::uint64_t>((day + hours{h} + minutes{mi}).time_since_epoch() / milliseconds{1});
}

constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kHour = 3'600'000;

TEST(TimeText, ElapsedTable) {
  const std::uint64_t start = utc_ms(2025, 6, 10, 9, 5);
  struct Row {
    std::uint64_t elapsed;
    const char* text;
  };
  const Row rows[] = {
      {0, "adesso"},
      {59'999, "adesso"},
      {60'000, "1 minuto fa"},
      {119'999, "1 minuto fa"},
      {120'000, "2 minuti fa"},
      {3'599'999, "59 minuti fa"},
      {3'600'000, "1 ora fa"},
      {7'199'999, "1 ora fa"},
      {7'200'000, "2 ore fa"},
      {21'599'999, "5 ore fa"},
      {21'600'000, "09:05"},
      {86'399'999, "09:05"},
      {25 * kHour, "ieri"},
      {48 * kHour, "10/06/2025"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.elapsed);
    EXPECT_EQ(time_range_text_with_offset(start, start + r.elapsed, 0), r.text);
  }
  // An end before the start: nothing elapsed.
  EXPECT_EQ(time_range_text_with_offset(start, start - 5 * kHour, 0), "adesso");
  // The end may be 0.
  EXPECT_EQ(time_range_text_with_offset(start, 0, 0), "adesso");
}

TEST(TimeText, ClockTimeBetweenSixAndTwentyFourHoursEvenAcrossMidnight) {
  // 22:30 and an end at 06:00 the next day: the clock time, not "ieri".
  const std::uint64_t start = utc_ms(2025, 6, 10, 22, 30);
  EXPECT_EQ(time_range_text_with_offset(start, start + 7 * kHour + 30 * kMinute, 0), "22:30");
}

TEST(TimeText, YesterdayAndDatesInRome) {
  auto rome = TimeZone::named("Europe/Rome");
  ASSERT_TRUE(rome);
  // 10:00 local (CET, +1) and 25 hours later: "ieri".
  const std::uint64_t ten = utc_ms(2025, 12, 31, 9, 0);
  EXPECT_EQ(local_time_range_text(ten, ten + 25 * kHour, rome.get()), "ieri");
  // 23:50 local and 25 hours later (00:50 two days on): the start's date.
  const std::uint64_t late = utc_ms(2025, 12, 31, 22, 50);
  EXPECT_EQ(local_time_range_text(late, late + 25 * kHour, rome.get()), "31/12/2025");
  // In UTC the same instants are one day apart: the zone decides.
  EXPECT_EQ(time_range_text_with_offset(late, late + 25 * kHour, 0), "ieri");
  // Leap years: 29 February is the day before 1 March in 2024.
  const std::uint64_t leap = utc_ms(2024, 2, 29, 10, 0);
  EXPECT_EQ(local_time_range_text(leap, leap + 25 * kHour, rome.get()), "ieri");
  const std::uint64_t feb28 = utc_ms(2024, 2, 28, 10, 0);
  EXPECT_EQ(local_time_range_text(feb28, feb28 + 49 * kHour, rome.get()), "28/02/2024");
}

TEST(TimeText, RomeAcrossDaylightSavingChanges) {
  auto rome = TimeZone::named("Europe/Rome");
  ASSERT_TRUE(rome);
  struct Row {
    std::uint64_t start;
    const char* clock;
    std::int32_t offset;
  };
  const Row rows[] = {
      // 30 March 2025: 02:00 CET becomes 03:00 CEST at 01:00 UTC.
      {utc_ms(2025, 3, 30, 0, 59), "01:59", 3600},
      {utc_ms(2025, 3, 30, 1, 0), "03:00", 7200},
      // 26 October 2025: 03:00 CEST becomes 02:00 CET at 01:00 UTC, so
      // 02:30 comes twice, an hour apart.
      {utc_ms(2025, 10, 26, 0, 30), "02:30", 7200},
      {utc_ms(2025, 10, 26, 1, 30), "02:30", 3600},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.clock);
    EXPECT_EQ(rome->offset_seconds_at(static_cast<std::int64_t>(r.start)), r.offset);
    EXPECT_EQ(local_time_range_text(r.start, r.start + 7 * kHour, rome.get()), r.clock);
  }
  // "ieri" is decided on local dates: 23:30 CET on the 29th, ended 24.5
  // hours later at 01:00 CEST on the 31st (the spring day has 23 hours).
  const std::uint64_t before = utc_ms(2025, 3, 29, 22, 30);
  EXPECT_EQ(local_time_range_text(before, before + 24 * kHour + 30 * kMinute, rome.get()), "29/03/2025");
}

TEST(TimeText, FixedOffsets) {
  const std::uint64_t start = utc_ms(2025, 6, 10, 9, 5);
  EXPECT_EQ(time_range_text_with_offset(start, start + 7 * kHour, 2 * 3600), "11:05");
  EXPECT_EQ(time_range_text_with_offset(start, start + 7 * kHour, -(9 * 3600 + 30 * 60)), "23:35");
  EXPECT_EQ(time_range_text_with_offset(start, start + 7 * kHour, 86'399), "09:04");
  EXPECT_EQ(time_range_text_with_offset(start, start + 7 * kHour, -86'399), "09:05");
  EXPECT_EQ(time_range_text_with_offset(start, start + 7 * kHour, 86'400), std::nullopt);
  EXPECT_EQ(time_range_text_with_offset(start, start + 7 * kHour, -86'400), std::nullopt);
  // The first millisecond, shown a day earlier in a western offset.
  EXPECT_EQ(time_range_text_with_offset(1, 3 * 24 * kHour, -3600), "31/12/1969");
}

TEST(TimeText, InputsThatCannotBeShown) {
  auto rome = TimeZone::named("Europe/Rome");
  ASSERT_TRUE(rome);
  const std::uint64_t now = utc_ms(2025, 6, 10, 9, 5);
  const std::uint64_t two63 = std::uint64_t{1} << 63;
  EXPECT_EQ(time_range_text_with_offset(0, now, 0), std::nullopt);
  EXPECT_EQ(local_time_range_text(0, now, rome.get()), std::nullopt);
  for (std::uint64_t big : {two63, two63 + 1, ~std::uint64_t{0}}) {
    EXPECT_EQ(time_range_text_with_offset(big, now, 0), std::nullopt);
    EXPECT_EQ(time_range_text_with_offset(now, big, 0), std::nullopt);
    EXPECT_EQ(local_time_range_text(big, now, rome.get()), std::nullopt);
    EXPECT_EQ(local_time_range_text(now, big, rome.get()), std::nullopt);
  }
  // Fits in 64 bits but lies millions of years ahead: no calendar date.
  EXPECT_EQ(time_range_text_with_offset(now, two63 - 1, 0), std::nullopt);
  EXPECT_EQ(calendar_time(two63 - 1, 0), std::nullopt);
  // The last representable year still works.
  EXPECT_EQ(time_range_text_with_offset(utc_ms(32767, 12, 29, 12, 0), utc_ms(32767, 12, 31, 12, 0), 0),
            "29/12/32767");
  EXPECT_EQ(calendar_time(utc_ms(32767, 12, 31, 23, 0), 3600), std::nullopt);
}

TEST(TimeText, CalendarFieldsAndHostZone) {
  const auto t = calendar_time(utc_ms(2025, 6, 10, 9, 5) + 7'123, -7200);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (CalendarTime{2025, 6, 10, 7, 5, 7, 123'000'000u, -7200}));
  // The host zone is kept for the run and gives some label.
  EXPECT_EQ(TimeZone::host(), TimeZone::host());
  EXPECT_EQ(local_time_range_text(1'000, 2'000), "adesso");
  EXPECT_EQ(TimeZone::named("Not/A_Zone"), nullptr);
  EXPECT_GT(now_unix_ms(), utc_ms(2020, 1, 1, 0, 0));
}

}  // namespace
}  // namespace k7_time
