// Background queries: FindFiles, SearchProject, LoadStats and LoadUsage run
// each on a short-lived detached thread of its own, so a slow search or a
// large statistics read never holds up the worker. Each thread owns copies
// of what it needs (configuration, a share of the HTTP client, an update
// sender, the repaint callback, the command's fields), sends exactly one
// result update and ends. Nothing of the worker is read after the start.
//
//   start_query(worker, EngineCommand::FindFiles{dir, "main"});  // returns at once
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/k7_engine/engine_types.hpp"
#include "client/k7_engine/request.hpp"
#include "platform/channel.hpp"

namespace k7_engine {

struct EngineWorker;

// What a query thread owns.
struct QueryContext {
  EngineConfig config;  // as it was when the command ran
  EngineHttpClient client;
  platform::Sender<EngineUpdate> updates;
  std::function<void()> repaint;  // after a delivered update; may be empty
};

// ---------------------------------------------------------------------------
// Paths (pure)

// "/api/fs/find?query={}&limit=30&location%5Bdirectory%5D={}".
std::string find_query_path(std::string_view directory, std::string_view query);

// "/api/experimental/fs/grep?pattern={}&literal={}&caseSensitive={}&limit=501"
// then "&include={}" only for a non-empty include, then
// "&location%5Bdirectory%5D={}". Booleans as "true"/"false".
std::string grep_query_path(std::string_view directory, const SearchQuery& search);

// "/api/experimental/session/stats?project={}&tools=none" and, with a start
// (milliseconds), "&from={}" in decimal.
std::string stats_query_path(std::string_view directory, std::optional<unsigned __int128> start);

// Start of the 24-hour window for a wall clock reading `wall_ms` (since the
// Unix epoch): wall_ms - 86,400,000, or 0 when the clock reads less; none
// when the clock reads before the epoch.
std::optional<unsigned __int128> stats_window_start(std::int64_t wall_ms);

// The IANA name of the host's time zone; "UTC" when it cannot be determined.
std::string host_time_zone_name();

// Civil dates: days since 1970-01-01 of a proleptic Gregorian date (month
// 1..12), and back. Pure; exact for every 64-bit day count that fits a year.
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
CivilDate civil_from_days(std::int64_t days);

// The local calendar date (days since 1970-01-01) of the instant `unix_ms`
// in the zone `zone` (an IANA name; an unknown name reads as UTC), with the
// same calendar usage_range_start_date counts in. None outside the years 1
// to 9999.
std::optional<std::int64_t> local_date(std::string_view zone, std::int64_t unix_ms);

// Local midnight, `days` calendar days back including today (0 and 1: today;
// 7: six days before today), in the zone `zone` (an IANA name; an unknown
// name reads as UTC) at the instant `now_ms`, as milliseconds since the Unix
// epoch. A repeated midnight gives the earlier instant; a skipped midnight,
// a negative instant or a date outside the calendar's range give none.
std::optional<std::uint64_t> usage_range_start_date(std::uint32_t days, std::string_view zone,
                                                    std::int64_t now_ms);

// "timezone={}" with the encoded zone name, and "&from={}" when `from` is set.
std::string usage_query_text(std::string_view zone, std::optional<std::uint64_t> from);

// ---------------------------------------------------------------------------
// Requests

// GET "/api/experimental/session/usage?" + query, unchanged.
std::expected<k7_json::JsonValue, EngineRequestError> usage_request(const EngineConfig& config,
                                                                   std::string_view query,
                                                                   const EngineHttpClient& client);

struct UsageOutcomes {
  std::expected<k7_json::JsonValue, std::string> stats;  // the detailed statistics answer
  std::expected<k7_json::JsonValue, std::string> usage;  // the usage answer
};

// Runs usage_request on a second thread while this thread reads
// "/api/experimental/session/stats?" + query + "&tools=detail"; waits for
// both. A usage thread that throws or cannot start gives the usage outcome
// "Usage breakdown failed". Texts are not yet redacted.
UsageOutcomes usage_breakdown(const EngineConfig& config, std::string_view query,
                              const EngineHttpClient& client);

// ---------------------------------------------------------------------------
// Thread bodies: each sends its one update (error texts redacted with the
// configuration's password) and returns. Any exception inside becomes the
// result text "Engine query failed". Blocking; called on the query thread.

void find_query_thread(QueryContext context, command::FindFiles command);
void grep_query_thread(QueryContext context, command::SearchProject command);
// Reads the wall clock from the client's options.
void stats_query_thread(QueryContext context, command::LoadStats command);
// Reads the wall clock and the time zone from the client's options.
void usage_query_thread(QueryContext context, command::LoadUsage command);

// The executor arm of the four queries: copies the context from the worker,
// starts the thread detached and returns at once. A thread that cannot be
// started sends its result as "Engine query could not be started". Worker
// thread only.
void start_query(EngineWorker& worker, const EngineCommand& command);

}  // namespace k7_engine
