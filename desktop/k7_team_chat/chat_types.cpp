#include "desktop/k7_team_chat/chat_types.hpp"

#include <array>

#include <fmt/format.h>

#include "client/k7_json/unicode.hpp"

namespace k7_team_chat {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

constexpr std::array<std::string_view, 12> kMonths = {"gennaio", "febbraio", "marzo",     "aprile",  "maggio",   "giugno",
                                                      "luglio",  "agosto",   "settembre", "ottobre", "novembre", "dicembre"};

}  // namespace

std::string chat_day_label(std::int64_t day, std::int64_t today) {
  // today − day without overflow: only 0 and 1 matter.
  if (day == today) return "Oggi";
  if (today > INT64_MIN && day == today - 1) return "Ieri";
  // Civil date of a day count (days from 1970-01-01), in 400-year eras;
  // the shift by 719468 is taken in two steps so no value overflows.
  const std::int64_t era = floor_div(day, 146097) + floor_div(719468, 146097);
  const std::int64_t day_in_era = ((day % 146097) + 146097) % 146097;
  const std::int64_t rest = day_in_era + 719468 % 146097;
  const std::int64_t carry = floor_div(rest, 146097);
  const std::int64_t doe = rest - carry * 146097;  // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // |era| ≤ 2^63 / 146097, so era × 400 stays far inside 64 bits.
  const std::int64_t year = (era + carry) * 400 + yoe + (m <= 2 ? 1 : 0);
  return fmt::format("{} {} {}", d, kMonths[static_cast<std::size_t>(m - 1)], year);
}

std::uint32_t chat_avatar_color_index(std::string_view key) {
  if (key.empty()) return 1;
  std::uint32_t hash = 0x811C9DC5u;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x01000193u;
  }
  return hash % 5;
}

std::int64_t day_number(std::int64_t ms, std::int32_t utc_offset_minutes) {
  const std::int64_t seconds = floor_div(ms, 1000) + std::int64_t{utc_offset_minutes} * 60;
  return floor_div(seconds, 86400);
}

std::int64_t day_number(std::uint64_t ms, std::int32_t utc_offset_minutes) {
  // Whole seconds of any unsigned 64-bit time fit in a signed 64-bit value.
  const auto seconds = static_cast<std::int64_t>(ms / 1000) + std::int64_t{utc_offset_minutes} * 60;
  return floor_div(seconds, 86400);
}

bool is_plausible_email(std::string_view text) {
  const std::string_view t = k7_json::trim_white_space(text);
  if (t.find(' ') != std::string_view::npos) return false;
  const std::size_t at = t.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (t.substr(at + 1).find('.') == std::string_view::npos) return false;
  return !t.ends_with('.');
}

}  // namespace k7_team_chat
