// Statistics and usage: the project summary, the period statistics of the
// usage page (with the per-day merge of activity and usage) and the usage
// breakdown.
//
// Value rules: a count is the unsigned integer reading (5.0, -1 and texts do
// not read); a cost is the cost reading in billionths; tokens are a whole
// TokenUsage; a bound is the truncating, saturating count reading where a
// missing or unreadable member gives 0. Every decoder is pure, may be called
// from any thread and never throws.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "client/k7_engine/json_read.hpp"
#include "client/k7_json/json.hpp"

namespace k7_engine {

// The project summary: the last 24 hours and all time.
struct StatsSummary {
  std::uint64_t day_cost = 0;
  TokenUsage day_tokens;
  std::uint64_t total_cost = 0;
  TokenUsage total_tokens;
  std::uint64_t sessions = 0;
};

struct ActivityDay {
  std::string date;
  std::uint64_t cost = 0;
  TokenUsage tokens;
  std::uint64_t steps = 0;
};

struct ModelUsageRow {
  ModelRef model;           // "model"
  std::uint64_t steps = 0;  // "steps"
  std::uint64_t cost = 0;   // "cost"
  TokenUsage tokens;        // "tokens"
};

struct ToolUsageRow {
  std::string name;          // "name"
  std::uint64_t calls = 0;   // "calls"
  std::uint64_t failed = 0;  // "failed"
};

struct FileActivityRow {
  std::string path;         // "path", unchanged
  std::uint64_t reads = 0;  // "reads"
  std::uint64_t edits = 0;  // "edits"
};

struct ProjectUsageRow {
  std::string id;                       // "id"
  std::optional<std::string> name;      // "name" when a non-empty text
  std::optional<std::string> worktree;  // "worktree" when a non-empty text
  std::uint64_t sessions = 0;           // "sessions"
  std::uint64_t cost = 0;               // "cost"
  TokenUsage tokens;                    // "tokens"
};

struct DailyUsageRow {
  std::string date;        // "date"
  std::uint64_t cost = 0;  // "cost"
  TokenUsage tokens;       // "tokens"
};

struct UsageBreakdown {
  std::vector<DailyUsageRow> days;
  std::vector<ProjectUsageRow> projects;
  std::vector<FileActivityRow> files;
};

// The period statistics of the usage page.
struct SessionStats {
  std::vector<ActivityDay> days;  // ascending by date text (byte order)
  std::vector<ModelUsageRow> models;
  std::vector<ProjectUsageRow> projects;
  std::vector<FileActivityRow> files;
  std::vector<ToolUsageRow> tools;
  std::optional<std::string> usage_error;  // the usage part failed or did not decode
  std::uint64_t range_from = 0;
  std::uint64_t range_to = 0;
  std::uint64_t cost = 0;
  TokenUsage tokens;
  std::uint64_t sessions = 0;
  std::uint64_t subagents = 0;
  std::uint64_t prompts = 0;
  std::uint64_t steps = 0;
  std::uint64_t active_days = 0;
  std::uint64_t streak = 0;
};

// The project summary from the all-time data `all_time` and the 24-hour data
// `day` (each an answer's "data", null when absent): D "cost", D "tokens",
// A "cost", A "tokens", A "sessions" (count), in this order; the first that
// does not read fails with "Invalid Engine stats response".
std::expected<StatsSummary, std::string> decode_stats_summary(k7_json::JsonRef all_time,
                                                              k7_json::JsonRef day);

// Row lists: each element of `rows` (an array) in order; the first failing
// element's text is the result. Model and tool rows fail with "Invalid Engine
// stats response", the others with "Invalid Engine usage response"; a missing
// required text fails with its missing-string text; a bad model reference
// with decode_model_ref's text.
std::expected<std::vector<ModelUsageRow>, std::string> decode_model_usage_rows(k7_json::JsonRef rows);
std::expected<std::vector<ToolUsageRow>, std::string> decode_tool_usage_rows(k7_json::JsonRef rows);
std::expected<std::vector<FileActivityRow>, std::string> decode_file_activity_rows(k7_json::JsonRef rows);
std::expected<std::vector<ProjectUsageRow>, std::string> decode_project_usage_rows(k7_json::JsonRef rows);
std::expected<std::vector<DailyUsageRow>, std::string> decode_daily_usage_rows(k7_json::JsonRef rows);

// The usage data: arrays "days", "projects", "files", checked in this order
// ("Engine JSON missing array days" …), each decoded with its row decoder.
std::expected<UsageBreakdown, std::string> decode_usage_breakdown(k7_json::JsonRef usage);

// The period statistics from the detailed statistics data `stats` and the
// usage outcome (the usage answer's "data", or the usage request's failure).
// Statistics failures fail the whole call; a usage failure becomes
// `usage_error` and leaves projects, files and the usage amounts of the days
// out. Days are merged per date (a later element of the same date replaces
// the earlier values) and listed in ascending byte order of the date texts.
// Cost: O(n log n) in the number of days.
std::expected<SessionStats, std::string> decode_session_stats(
    k7_json::JsonRef stats, std::expected<k7_json::JsonRef, std::string> usage);

k7_json::JsonValue to_json(const StatsSummary& summary);
k7_json::JsonValue to_json(const ActivityDay& day);
k7_json::JsonValue to_json(const ModelUsageRow& row);
k7_json::JsonValue to_json(const ToolUsageRow& row);
k7_json::JsonValue to_json(const FileActivityRow& row);
k7_json::JsonValue to_json(const ProjectUsageRow& row);
k7_json::JsonValue to_json(const DailyUsageRow& row);
k7_json::JsonValue to_json(const UsageBreakdown& usage);
k7_json::JsonValue to_json(const SessionStats& stats);

}  // namespace k7_engine
