// k7-usage-summary: what the usage page would draw from one usage answer,
// as one JSON document, for reviewers and scripts.
//
//   k7-usage-summary [--zone IANA] [--now MS] [--home DIR] [--models FILE] FILE
//   k7-usage-summary --compact-count X | --cost-text N
//
// FILE holds {"stats": S, "usage": U} or {"stats": S, "usage_error": "…"}
// (what `k7-engine-decode session_stats` reads); it is decoded with the
// engine's own decoder and summarised as UsageState::apply_usage does.
// Exit codes: 0 printed; 1 not JSON or refused by the decoder (the text on
// stderr); 2 a usage error or a file that cannot be read.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "client/k7_usage/usage.hpp"

namespace k7_usage {

// The summary as the tool prints it: bucket_size, start, max_tokens,
// max_cost, buckets (label and the seven sums), models, projects, tools,
// files (name, detail, value, metric1, metric2; tables in the engine's
// order) and unavailable_notice (null when none).
k7_json::JsonValue summary_json(const UsageSummary& summary);

int run_usage_summary_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace k7_usage
