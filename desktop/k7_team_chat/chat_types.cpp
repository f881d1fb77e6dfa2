/*
 * Turns millisecond times into local day numbers by rounding down at each step, and screens e-mail
 * text by the positions of a few characters.
 */
#include "desktop/k7_team_chat/chat_types.hpp"

#include "client/k7_json/unicode.hpp"

namespace k7_team_chat {

namespace {

// Integer division truncates toward zero, so an inexact quotient of operands with opposite signs
// is lowered by one: −1 / 86400 gives 0, then −1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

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
  // With "@" last, the substring is empty and the check fails.
  if (t.substr(at + 1).find('.') == std::string_view::npos) return false;
  return !t.ends_with('.');
}

}  // namespace k7_team_chat
