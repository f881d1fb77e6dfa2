// The usage statistics' data: the selected period and its loads, the cache
// of answers per period, and what each answer becomes for the usage page
// (chart buckets, maxima, four ready-made tables) and the context-usage card
// (derived numbers and texts). Draws nothing; links no GUI.
//
//   UsageState usage;                                    // 30 days selected, nothing cached
//   if (auto cmd = usage.load_if_stale(clock->now())) send(*cmd);   // else nothing to do
//   usage.apply_usage(update.days, std::move(update.result), app.models, *clock);
//   const UsageEntry* e = usage.entry(usage.key());      // what the page draws
//
// Contents: [periods and state] UsagePeriod, UsageState, load_if_stale,
// apply_usage, drop_in_flight; [summary] UsageSummary, UsageBucket,
// UsageTableRow, BucketSize, bucket_index, bucket_label, parse_usage_date;
// [formats] compact_count, cost_text, shorten_home, count_text; [context]
// the card's derived numbers and texts.
//
// Dates are civil day numbers (days since 1970-01-01) in the zone the loads
// name (`UsageState::time_zone`, empty: the host's), computed with the same
// calendar as the load's "from" (k7_engine::local_date), so "today" and the
// engine's range agree. Every sum saturates at 2^64 − 1. UsageState lives on
// the UI thread; the free functions are pure and may run on any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/k7_engine/engine_types.hpp"
#include "platform/clock.hpp"

namespace k7_usage {

// ---------------------------------------------------------------------------
// Periods

enum class UsagePeriod : std::uint8_t { Last7Days = 0, Last30Days = 1, Last90Days = 2, AllTime = 3 };
inline constexpr std::array<UsagePeriod, 4> kUsagePeriods{UsagePeriod::Last7Days, UsagePeriod::Last30Days,
                                                           UsagePeriod::Last90Days, UsagePeriod::AllTime};

// A period key: the day count a load carries, none for all time.
using PeriodKey = std::optional<std::uint32_t>;

PeriodKey period_key(UsagePeriod period);
// "7 giorni", "30 giorni", "90 giorni", "Tutto".
std::string_view period_label(UsagePeriod period);

// ---------------------------------------------------------------------------
// Summary

enum class BucketSize : std::uint8_t { Day, Week, Month };

// The seven sums of one chart bucket.
struct UsageBucket {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t reasoning = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t cost = 0;  // nano-dollars
  std::uint64_t requests = 0;
  // The sum of the five token counts (saturating).
  std::uint64_t token_total() const;
  friend bool operator==(const UsageBucket&, const UsageBucket&) = default;
};

// One table row. Models: display name, provider and requests, metric 1 the
// token total, metric 2 the cost. Projects: name, sessions and folder, the
// same metrics. Tools: name, errors, value the calls, both metrics the
// calls. Files: file name, project and folder, value reads and edits,
// metric 1 reads + edits.
struct UsageTableRow {
  std::string name;
  std::string detail;
  std::string value;
  std::uint64_t metric1 = 0;
  std::uint64_t metric2 = 0;
  friend bool operator==(const UsageTableRow&, const UsageTableRow&) = default;
};

// A table's rows as they came, and the order the page draws them in for
// each measure: row indices by a stable sort, largest measure first.
struct UsageTable {
  std::vector<UsageTableRow> rows;
  std::vector<std::uint32_t> by_metric1;
  std::vector<std::uint32_t> by_metric2;
};

struct UsageSummary {
  k7_engine::SessionStats stats;
  std::vector<UsageBucket> buckets;  // never empty
  UsageTable models, projects, tools;
  std::vector<UsageTableRow> files;  // not sorted: the engine's order
  std::uint64_t max_tokens = 0;      // largest bucket token total
  std::uint64_t max_cost = 0;        // largest bucket cost
  std::int64_t start = 0;            // civil day of the first bucket
  BucketSize bucket_size = BucketSize::Day;
};

// A load's outcome (an error text or a summary) and when it was stored.
struct UsageEntry {
  std::expected<UsageSummary, std::string> result;
  platform::SteadyTime fetched_at{};
};

// Parses "YYYY-MM-DD" (exactly four, two and two digits, a real date in
// the years 1 to 9999) to its civil day; none otherwise.
std::optional<std::int64_t> parse_usage_date(std::string_view text);

// "YYYY-MM-DD" of a civil day (the inverse of parse_usage_date).
std::string usage_date_text(std::int64_t day);

// The bucket of `date` for buckets starting at `start`: whole days (Day),
// whole weeks (Week) or calendar months (Month) between them; 0 when
// `date` lies before `start`.
std::uint64_t bucket_index(BucketSize size, std::int64_t start, std::int64_t date);

// The label of bucket `index`: "3 gen" (days), "sett. 3 gen" (weeks, the
// Monday), "gen 2025" (months; the start's own month when the month cannot
// be formed).
std::string bucket_label(const UsageSummary& summary, std::uint64_t index);

// Everything derived from one answer. `today` is the local civil date now,
// `zone` the zone dates are read in, `home` the HOME used to shorten paths.
UsageSummary summarize_usage(k7_engine::SessionStats stats, const std::vector<k7_engine::ModelInfo>& models,
                             std::int64_t today, std::string_view zone, const std::optional<std::string>& home);

// ---------------------------------------------------------------------------
// State

// How long an entry stays fresh, and how long a load may go unanswered
// before it counts as lost (the engine's own request time-out is 20 s).
inline constexpr std::chrono::seconds kUsageFreshFor{120};
inline constexpr std::chrono::seconds kUsageLostAfter{60};

// The tables' `expanded` flags.
enum class UsageTableKind : std::uint8_t { Models = 0, Projects = 1, Tools = 2, Files = 3 };

struct UsageState {
  // The key of the load sent and not yet answered (outer none: none).
  std::optional<PeriodKey> in_flight;
  std::unordered_map<PeriodKey, UsageEntry> entries;
  std::array<bool, 4> expanded{};  // Models, Projects, Tools, Files
  bool show_cost = false;
  UsagePeriod period = UsagePeriod::Last30Days;
  // When the load in flight was sent (for the lost-answer rule).
  platform::SteadyTime in_flight_since{};
  // The zone the loads name (the engine's configured one); empty: the host's.
  std::string time_zone;

  PeriodKey key() const { return period_key(period); }
  // The selected period's load is in flight.
  bool loading() const { return in_flight && *in_flight == key(); }
  const UsageEntry* entry(const PeriodKey& key) const;

  // The selected period's load when nothing is in flight and its entry is
  // missing or at least 120 s old (then `in_flight` is set to it). A load
  // unanswered for 60 s counts as lost first.
  std::optional<k7_engine::EngineCommand> load_if_stale(platform::SteadyTime now);
  // The selected period's load whatever its entry's age (refresh, retry);
  // none while a load is in flight.
  std::optional<k7_engine::EngineCommand> load_now(platform::SteadyTime now);
  // Stores an answer under `key` (clearing a matching `in_flight`).
  void apply_usage(PeriodKey key, std::expected<k7_engine::SessionStats, std::string> result,
                   const std::vector<k7_engine::ModelInfo>& models, const platform::Clock& clock);
  // An answer for `key` that will never be applied: clears a matching
  // `in_flight` so the period can load again.
  void drop_in_flight(const PeriodKey& key);
  // The zone dates are read in: `time_zone`, else the host's.
  std::string zone() const;
};

// ---------------------------------------------------------------------------
// Formats

// 0..999 as whole numbers; then one decimal with "K", "M" or "B" ("1.5K",
// "2K", "1000K"). Negative and NaN give "0".
std::string compact_count(double x);
// "$0.00", "$12.34", or "$0.0042" between 0 and 0.1 dollars.
std::string cost_text(std::uint64_t nano_dollars);
// The same rule for an amount in dollars (negative counts as 0).
std::string dollar_text(double dollars);
// "~" and the rest when `path` is `home` or lies under it ("/" follows);
// otherwise `path`. An unset, empty or non-UTF-8 home shortens nothing.
std::string shorten_home(std::string_view path, const std::optional<std::string>& home);
// shorten_home with the process's HOME.
std::string shorten_home(std::string_view path);
// HOME as the process has it (none when unset).
std::optional<std::string> home_directory();

enum class CountWord : std::uint8_t { Request, Session, Call, Error, Read, Edit };
// "{} {}": "1 richiesta", "0 richieste", "2 modifiche".
std::string count_text(std::uint64_t n, CountWord word);

// Saturating sums.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t token_total(const k7_engine::TokenUsage& t);

// ---------------------------------------------------------------------------
// The context-usage card's numbers and texts

// The percentage text of an occupancy (a fraction): "<1" between 0 and 1 %,
// "99" for every value below 100 % that rounds to 99 or 100, else rounded.
std::string percentage_text(double occupancy);
// "{}% of limit", "Context window unknown" (measured, no occupancy),
// "Awaiting measurement" (nothing measured).
std::string occupancy_text(std::optional<double> occupancy, bool measured);
// The header's summary: "~{} / {} tokens", "~{} tokens", "{} token window",
// or empty; counts written with compact_count.
std::string context_header_summary(std::optional<double> request_total, std::optional<std::uint64_t> window);

// The card's derived numbers (64-bit saturating sums, then floating point).
struct ContextNumbers {
  std::optional<double> request_total;  // the five counts of the last request
  std::optional<double> occupancy;      // request total / window, both known (window 0: unknown)
  double input_context = 0;             // input + cache read + cache write
  double reply_part = 0;                // output + reasoning
  std::optional<double> chat_processed; // chat's five counts + reply estimate; none without either
  double chat_output = 0;               // chat's output + reasoning + reply estimate
};
ContextNumbers context_numbers(const std::optional<k7_engine::TokenUsage>& last_usage,
                               std::optional<std::uint64_t> context_limit,
                               const std::optional<k7_engine::TokenUsage>& chat_tokens,
                               std::optional<std::uint64_t> reply_estimate);

}  // namespace k7_usage
