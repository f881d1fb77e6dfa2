// The fake engine's usage statistics: days of model use generated from a
// seed, with the models (one not in the catalogue, one with a variant),
// projects (named, by folder only, a Windows folder, "global" at "/"),
// tools (some failing) and files (under the projects' folders and HOME)
// the statistics and usage routes answer with.
//
//   UsageData d{.seed = 7, .days = 400};                // the demo's
//   JsonValue stats = usage_stats_data(d, {.now_ms = now, .zone = "Europe/Rome", .from = from}, true);
//   JsonValue usage = usage_breakdown_data(d, {.now_ms = now, .zone = "Europe/Rome", .from = from});
//
// Every answer is the same for the same seed, day count, day and query;
// the days end on the request's local today and "from" keeps only the days
// on or after its local date. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "client/k7_json/json.hpp"

namespace k7_fake_engine {

struct UsageData {
  std::uint64_t seed = 1;
  std::uint32_t days = 400;  // ending today; at most 20000
};

struct UsageQuery {
  std::int64_t now_ms = 0;
  std::string zone = "UTC";              // the request's "timezone"
  std::optional<std::uint64_t> from;     // the request's "from"
  std::string home = "/home/demo";       // the folder files and projects live under
};

// The "data" of GET /api/experimental/session/stats: with `detail`
// ("tools=detail") the period statistics (activity, models, range, totals,
// tools); without it the project summary ("cost", "tokens", "sessions").
k7_json::JsonValue usage_stats_data(const UsageData& data, const UsageQuery& query, bool detail);

// The "data" of GET /api/experimental/session/usage: days, projects, files.
k7_json::JsonValue usage_breakdown_data(const UsageData& data, const UsageQuery& query);

// A scenario file's "usage": {"seed": N, "days": D} (both optional whole
// numbers; days 1..20000).
std::expected<UsageData, std::string> parse_usage_member(k7_json::JsonRef member);

}  // namespace k7_fake_engine
