// Diagnostics lines and computed number texts.
#include "timeline/presentation/model/diagnostics.hpp"

#include <charconv>
#include <cmath>

namespace presentation {

// NaN and the infinities are named first, so to_chars sees finite values. Without a precision it
// writes the fewest digits that read back as the same double. It adds no terminator, so the string
// is built up to r.ptr.
std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[400];  // the longest fixed form of a double is 309 digits and a sign
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::optional<std::string> parse_diagnostic(k7_json::JsonRef diagnostic) {
  if (diagnostic.get("severity").as_double() != 1.0) return std::nullopt;
  const k7_json::JsonRef start = diagnostic.get("range").get("start");
  const auto line = start.get("line").as_double();
  const auto column = start.get("character").as_double();
  const auto message = diagnostic.get("message").as_string();
  if (!line || !column || !message) return std::nullopt;
  std::string out = "Error [";
  out += shortest_decimal(*line + 1.0);
  out += ':';
  out += shortest_decimal(*column + 1.0);
  out += "] ";
  out += *message;
  return out;
}

std::vector<std::string> call_diagnostics(const policy::ToolPartState& state, std::string_view path) {
  std::vector<std::string> out;
  const k7_json::JsonRef list = state.metadata.get("diagnostics").get(path);
  for (k7_json::JsonRef d : list.elements()) {
    // The limit counts lines kept, not entries read: two warnings ahead of three errors still
    // leave room for all three errors.
    if (out.size() == 3) break;
    if (auto line = parse_diagnostic(d)) out.push_back(std::move(*line));
  }
  return out;
}

}  // namespace presentation
