// presentation: the language-server errors an edit or write call reports,
// as short lines ("Error [12:5] message"), and the number texts the
// presentations compute.
//
// Nothing here fails: malformed diagnostics are skipped one by one. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_json/json.hpp"
#include "timeline/policy/timeline_part.hpp"

namespace presentation {

// "Error [line:column] message" for a diagnostic of severity 1 (1 or 1.0)
// with numeric "range"."start"."line" and "character" (shown plus one) and a
// string "message"; none otherwise.
std::optional<std::string> parse_diagnostic(k7_json::JsonRef diagnostic);

// The first three lines that the diagnostics stored under exactly `path` in
// the metadata "diagnostics" object give.
std::vector<std::string> call_diagnostics(const policy::ToolPartState& state, std::string_view path);

// The shortest decimal that reads back as `value`, with no exponent and no
// ".0" (3 -> "3", 4.5 -> "4.5", 1e20 -> "100000000000000000000").
std::string shortest_decimal(double value);

}  // namespace presentation
