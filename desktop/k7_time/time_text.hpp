// k7_time: the short Italian label that says how long ago something happened,
// shown beside timeline messages and team chat messages.
//
//   auto text = k7_time::local_time_range_text(message.created, k7_time::now_unix_ms());
//   auto chat = k7_time::time_range_text_with_offset(sent_ms, now_ms, minutes * 60);
//   if (text) draw(*text);                 // none: nothing can be shown
//
// Timestamps are milliseconds since 1970-01-01 00:00:00 UTC. Labels, by the
// time elapsed from start to end: under a minute "adesso"; "1 minuto fa",
// "N minuti fa"; "1 ora fa", "N ore fa" (under 6 hours); the start's clock
// time "HH:MM" (under 24 hours, even when that was yesterday); then "ieri"
// when the start's local date is the day before the end's, else the start's
// date "DD/MM/YYYY".
//
// The local zone comes from ICU (which carries its own zone data); the host
// zone is looked up once and kept for the run. Nothing here fails on any
// input: what cannot be shown gives no text. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace k7_time {

// A calendar time: a proleptic Gregorian local date and time of day, and the
// UTC offset that turned the instant into it.
struct CalendarTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;  // 1..12
  std::uint8_t day = 1;    // 1..31
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;
  friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

// A time zone: its UTC offset (standard plus daylight saving) at any instant.
class TimeZone {
 public:
  // The computer's zone, looked up on first use and kept for the run (UTC
  // when the host names none ICU knows).
  static std::shared_ptr<const TimeZone> host();
  // A zone by its IANA name ("Europe/Rome"); none when ICU does not know it.
  static std::shared_ptr<const TimeZone> named(std::string_view iana_name);
  ~TimeZone();

  // The offset in seconds at the instant `unix_ms`.
  std::int32_t offset_seconds_at(std::int64_t unix_ms) const;
  std::string name() const;

  explicit TimeZone(std::unique_ptr<icu::TimeZone> zone);

 private:
  std::unique_ptr<icu::TimeZone> zone_;
};

// The current system time in milliseconds since the epoch (truncated); 0
// when the system clock lies before the epoch.
std::uint64_t now_unix_ms();

// The calendar time of `unix_ms` with a fixed offset; none when the
// timestamp does not fit in a signed 64-bit count or the date lies outside
// the years -32767..32767.
std::optional<CalendarTime> calendar_time(std::uint64_t unix_ms, std::int32_t offset_seconds);

// The label of start..end, both turned into calendar times in `zone` (its
// offset at each instant); the host zone when none is given. None when the
// start is 0 or either time cannot be shown.
std::optional<std::string> local_time_range_text(std::uint64_t start_ms, std::uint64_t end_ms,
                                                 const TimeZone* zone = nullptr);

// Like local_time_range_text with one fixed offset for both instants; the
// offset must lie within -86,399..86,399 seconds, else none.
std::optional<std::string> time_range_text_with_offset(std::uint64_t start_ms, std::uint64_t end_ms,
                                                       std::int32_t offset_seconds);

// The label itself, from both timestamps and their calendar times. An end
// before the start counts as no time elapsed.
std::string relative_time_text(std::uint64_t start_ms, std::uint64_t end_ms, const CalendarTime& start,
                               const CalendarTime& end);

}  // namespace k7_time
