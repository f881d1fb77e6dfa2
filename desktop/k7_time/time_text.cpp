/*
 * Turns a start and an end timestamp into a short Italian label. Both label functions follow one
 * path: they reject unusable inputs, settle an offset for each instant, split the instants into
 * local fields with calendar_time, and pass everything to relative_time_text, which picks the
 * wording. Elapsed time is measured on the raw timestamps, while clock times and dates come from
 * the local fields, so a daylight-saving change affects only the latter.
 */
#include "desktop/k7_time/time_text.hpp"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <limits>

#include <fmt/format.h>

namespace k7_time {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int32_t kMinYear = -32767;
constexpr std::int32_t kMaxYear = 32767;

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// days-to-civil, valid over the whole int64 range we feed it).
Civil civil_from_days(std::int64_t z) {
  // Moves day 0 to 1 March of year 0, so a leap day falls at the end of its counting year. Day 0
  // becomes 719468: era 4, day 135080 of that era, year 369 within it, day 306 of that year and
  // month index 10, which comes out as 1 January 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a March-based year, so they belong to the next civil year: 1969
  // becomes 1970 in the example above.
  return {y + (m <= 2), m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division truncates toward zero: -3600 / 86400 gives 0, and this step makes it -1, the day
  // before the epoch.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool year_in_range(std::int64_t y) { return y >= kMinYear && y <= kMaxYear; }

// The day before (y, m, d), across month and year ends.
Civil day_before(Civil c) {
  if (c.day > 1) return {c.year, c.month, c.day - 1};
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // January leaves here, so m below is at least 1 and kDays[m - 1] stays in bounds.
  if (c.month == 1) return {c.year - 1, 12, 31};
  const unsigned m = c.month - 1;
  const bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
  return {c.year, m, (m == 2 && leap) ? 29u : kDays[m - 1]};
}

}  // namespace

// --- zones ----------------------------------------------------------------------

TimeZone::TimeZone(std::unique_ptr<icu::TimeZone> zone) : zone_(std::move(zone)) {}
// Defined here because the header only forward-declares icu::TimeZone, and unique_ptr needs the
// full type to delete it.
TimeZone::~TimeZone() = default;

std::shared_ptr<const TimeZone> TimeZone::host() {
  // Looked up once: asking ICU for the host zone reads the system's zone
  // settings, far too slow for a label drawn every frame.
  static const std::shared_ptr<const TimeZone> zone = [] {
    std::unique_ptr<icu::TimeZone> z(icu::TimeZone::detectHostTimeZone());
    // getGMT returns an instance that ICU owns, so the unique_ptr takes a clone.
    if (!z || *z == icu::TimeZone::getUnknown()) z.reset(icu::TimeZone::getGMT()->clone());
    return std::make_shared<const TimeZone>(std::move(z));
  }();
  return zone;
}

std::shared_ptr<const TimeZone> TimeZone::named(std::string_view iana_name) {
  const auto id =
      icu::UnicodeString::fromUTF8(icu::StringPiece(iana_name.data(), static_cast<std::int32_t>(iana_name.size())));
  std::unique_ptr<icu::TimeZone> z(icu::TimeZone::createTimeZone(id));
  // createTimeZone answers an unrecognised ID with the unknown zone rather than null.
  if (!z || *z == icu::TimeZone::getUnknown()) return nullptr;
  return std::make_shared<const TimeZone>(std::move(z));
}

std::int32_t TimeZone::offset_seconds_at(std::int64_t unix_ms) const {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t raw = 0;
  std::int32_t dst = 0;
  // The false marks unix_ms as UTC rather than wall time, so the repeated autumn hour is
  // unambiguous. Both parts come back in milliseconds: 3,600,000 + 3,600,000 gives 7200 seconds.
  zone_->getOffset(static_cast<UDate>(unix_ms), false, raw, dst, status);
  if (U_FAILURE(status)) return 0;
  return (raw + dst) / 1000;
}

std::string TimeZone::name() const {
  icu::UnicodeString id;
  zone_->getID(id);
  std::string out;
  id.toUTF8String(out);
  return out;
}

// --- conversion ------------------------------------------------------------------

std::uint64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would wrap to a huge value in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::optional<CalendarTime> calendar_time(std::uint64_t unix_ms, std::int32_t offset_seconds) {
  if (unix_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  const auto ms = static_cast<std::int64_t>(unix_ms);
  // The UTC date must be one the calendar holds, and so must the local one.
  if (!year_in_range(civil_from_days(ms / kMsPerDay).year)) return std::nullopt;
  const std::int64_t local_seconds = ms / 1000 + offset_seconds;
  const std::int64_t local_days = floor_div(local_seconds, 86'400);
  const Civil c = civil_from_days(local_days);
  // The offset can carry the date past the bound: 23:00 UTC on 31 December 32767 at +3600 lands in
  // 32768.
  if (!year_in_range(c.year)) return std::nullopt;
  const std::int64_t of_day = local_seconds - local_days * 86'400;
  CalendarTime t;
  t.year = static_cast<std::int32_t>(c.year);
  t.month = static_cast<std::uint8_t>(c.month);
  t.day = static_cast<std::uint8_t>(c.day);
  t.hour = static_cast<std::uint8_t>(of_day / 3600);
  t.minute = static_cast<std::uint8_t>(of_day / 60 % 60);
  t.second = static_cast<std::uint8_t>(of_day % 60);
  t.nanosecond = static_cast<std::uint32_t>(ms % 1000) * 1'000'000u;
  t.offset_seconds = offset_seconds;
  return t;
}

std::optional<std::string> local_time_range_text(std::uint64_t start_ms, std::uint64_t end_ms,
                                                 const TimeZone* zone) {
  if (start_ms == 0) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Tested before the zone lookups, whose signed casts would turn larger values negative.
  if (start_ms > kMax || end_ms > kMax) return std::nullopt;
  std::shared_ptr<const TimeZone> host;
  if (!zone) {
    host = TimeZone::host();
    zone = host.get();
  }
  const auto start = calendar_time(start_ms, zone->offset_seconds_at(static_cast<std::int64_t>(start_ms)));
  const auto end = calendar_time(end_ms, zone->offset_seconds_at(static_cast<std::int64_t>(end_ms)));
  if (!start || !end) return std::nullopt;
  return relative_time_text(start_ms, end_ms, *start, *end);
}

std::optional<std::string> time_range_text_with_offset(std::uint64_t start_ms, std::uint64_t end_ms,
                                                       std::int32_t offset_seconds) {
  if (start_ms == 0 || offset_seconds < -86'399 || offset_seconds > 86'399) return std::nullopt;
  const auto start = calendar_time(start_ms, offset_seconds);
  const auto end = calendar_time(end_ms, offset_seconds);
  if (!start || !end) return std::nullopt;
  return relative_time_text(start_ms, end_ms, *start, *end);
}

std::string relative_time_text(std::uint64_t start_ms, std::uint64_t end_ms, const CalendarTime& start,
                               const CalendarTime& end) {
  const std::uint64_t elapsed = end_ms > start_ms ? end_ms - start_ms : 0;
  if (elapsed < 60'000) return "adesso";
  if (elapsed < 3'600'000) return fmt::format("{} {} fa", elapsed / 60'000, elapsed < 120'000 ? "minuto" : "minuti");
  if (elapsed < 21'600'000) return fmt::format("{} {} fa", elapsed / 3'600'000, elapsed < 7'200'000 ? "ora" : "ore");
  if (elapsed < 86'400'000) return fmt::format("{:02}:{:02}", start.hour, start.minute);
  // Reached only from 24 hours up. A start at 23:50 on 31 December plus 25 hours ends at 00:50 on
  // 2 January; the day before that is 1 January, so the date is shown.
  const Civil yesterday = day_before(Civil{end.year, end.month, end.day});
  if (yesterday.year == start.year && yesterday.month == start.month && yesterday.day == start.day) return "ieri";
  return fmt::format("{:02}/{:02}/{:04}", start.day, start.month, start.year);
}

}  // namespace k7_time
