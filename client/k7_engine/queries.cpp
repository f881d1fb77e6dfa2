/*
 * Answers the file-find, project-search, stats and usage queries on detached threads, so that the
 * worker does not wait for them. start_query hands the command to spawn, which starts a thread
 * body; the body builds its paths, sends GET requests, decodes the answers and sends one update
 * that repeats the command's own fields, with the password redacted from the failure text. If the
 * thread cannot start, the same kind of update goes out with an error. The date functions turn a
 * number of days into the local midnight from which usage is asked.
 */
#include "client/k7_engine/queries.hpp"

#include <fmt/format.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "client/k7_engine/percent_encode.hpp"
#include "client/k7_engine/worker.hpp"

namespace k7_engine {

namespace {

constexpr std::string_view kQueryFailedText = "Engine query failed";
constexpr std::string_view kNotStartedText = "Engine query could not be started";
constexpr std::string_view kUsageFailedText = "Usage breakdown failed";

// Collects the digits from the lowest up and then reverses them: 120 gives 0, 2, 1. Zero needs its
// own case, since the loop would leave the text empty.
std::string decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

const char* word(bool b) { return b ? "true" : "false"; }

template <class Update>
void deliver(QueryContext& c, Update update) {
  if (c.updates.send(EngineUpdate{std::move(update)}) && c.repaint) c.repaint();
}

// Touches only the failure text. Error text carried inside a successful value must be redacted
// separately, as usage_query_thread does.
template <class T>
std::expected<T, std::string> redacted(std::expected<T, std::string> r, const std::string& password) {
  if (!r) return std::unexpected(redact_password(r.error(), password));
  return r;
}

std::expected<k7_json::JsonValue, std::string> get(const QueryContext& c, const std::string& path) {
  auto answer = engine_request(c.config, "GET", path, std::nullopt, c.client);
  if (!answer) return std::unexpected(std::move(answer.error().message));
  return std::move(*answer);
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths

std::string find_query_path(std::string_view directory, std::string_view query) {
  return fmt::format("/api/fs/find?query={}&limit={}&location%5Bdirectory%5D={}", percent_encode(query), 30,
                     percent_encode(directory));
}

std::string grep_query_path(std::string_view directory, const SearchQuery& search) {
  const std::string include =
      search.include.empty() ? std::string() : fmt::format("&include={}", percent_encode(search.include));
  // Asks for one match more than kGrepMatchLimit, so that an answer over the limit shows that
  // there are more matches than the limit allows.
  return fmt::format(
      "/api/experimental/fs/grep?pattern={}&literal={}&caseSensitive={}&limit={}{}&location%5Bdirectory%5D={}",
      percent_encode(search.pattern), word(search.literal), word(search.case_sensitive), kGrepMatchLimit + 1,
      include, percent_encode(directory));
}

std::string stats_query_path(std::string_view directory, std::optional<unsigned __int128> start) {
  const std::string from = start ? fmt::format("&from={}", decimal(*start)) : std::string();
  return fmt::format("/api/experimental/session/stats?project={}&tools=none{}", percent_encode(directory), from);
}

// The start of the last 24 hours, held at the epoch: 100'000'000 gives 13'600'000, while 5'000
// gives 0. A clock before the epoch gives no start.
std::optional<unsigned __int128> stats_window_start(std::int64_t wall_ms) {
  constexpr std::int64_t kDay = 86'400'000;
  if (wall_ms < 0) return std::nullopt;
  return static_cast<unsigned __int128>(wall_ms < kDay ? 0 : wall_ms - kDay);
}

std::string host_time_zone_name() {
  // The caller owns the detected zone. Etc/Unknown is ICU's id for a zone it could not determine;
  // it falls back to UTC like a missing zone or an empty name.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  if (!zone) return "UTC";
  icu::UnicodeString id;
  zone->getID(id);
  std::string name;
  id.toUTF8String(name);
  if (name.empty() || name == "Etc/Unknown") return "UTC";
  return name;
}

// Days since 1970-01-01 in the proleptic Gregorian calendar. Years start on 1 March, which puts
// the leap day last, and are grouped in eras of 400 years or 146097 days. For 1970-01-01 the year
// is 1969, era 4, year of era 369, day of year 306 and day of era 135080; 584388 + 135080 - 719468
// is 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 falls in
  // era -1 as year 399 of it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March as 0 to February as 11, and 153 days per five months gives the start of
  // each: April is 1 and starts at day 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil. Day 0 becomes 719468, which is era 4, day of era 135080, year of
// era 369 and day of year 306. That makes mp 10, so the date is 1 January, and the year goes up by
// one to 1970.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// The date an instant has in the zone, as a day number of days_from_civil: 84'600'000 ms is day 0
// in UTC but day 1 in a zone one hour ahead.
std::optional<std::int64_t> local_date(std::string_view zone, std::int64_t unix_ms) {
  // Instants a whole year outside the years 1 to 9999 never reach the
  // calendar (offsets stay below a day).
  constexpr std::int64_t kDayMs = 86'400'000;
  if (unix_ms < days_from_civil(0, 1, 1) * kDayMs || unix_ms >= days_from_civil(10001, 1, 1) * kDayMs)
    return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // For an id it does not know, ICU returns a zone that behaves as GMT, so a bad name leads to GMT
  // dates and not to a failure.
  icu::TimeZone* tz = icu::TimeZone::createTimeZone(
      icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), static_cast<std::int32_t>(zone.size()))));
  icu::GregorianCalendar cal(tz, status);  // adopts tz
  if (U_FAILURE(status)) return std::nullopt;
  // Proleptic Gregorian throughout, as days_from_civil counts.
  cal.setGregorianChange(-std::numeric_limits<UDate>::max(), status);
  cal.setTime(static_cast<UDate>(unix_ms), status);
  const std::int32_t year = cal.get(UCAL_EXTENDED_YEAR, status);
  const std::int32_t month = cal.get(UCAL_MONTH, status);
  const std::int32_t day = cal.get(UCAL_DATE, status);
  if (U_FAILURE(status) || year < 1 || year > 9999) return std::nullopt;
  return days_from_civil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day));
}

// The UTC milliseconds of local midnight on the first day of a range that ends today: 7 days on
// 2024-03-03 go back 6, to 2024-02-26. When there is no usable midnight the result is empty, and
// usage_query_thread then sends no from.
std::optional<std::uint64_t> usage_range_start_date(std::uint32_t days, std::string_view zone,
                                                    std::int64_t now_ms) {
  UErrorCode status = U_ZERO_ERROR;
  icu::TimeZone* tz = icu::TimeZone::createTimeZone(
      icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), static_cast<std::int32_t>(zone.size()))));
  icu::GregorianCalendar cal(tz, status);  // adopts tz
  if (U_FAILURE(status)) return std::nullopt;
  cal.setTime(static_cast<UDate>(now_ms), status);
  const std::int32_t year = cal.get(UCAL_EXTENDED_YEAR, status);
  const std::int32_t month = cal.get(UCAL_MONTH, status);
  const std::int32_t day = cal.get(UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;

  // The start date, counted back in whole calendar days.
  const std::int64_t back = static_cast<std::int64_t>(std::max<std::uint32_t>(days, 1)) - 1;
  // Zero days count as one, today alone. Counting dates and not blocks of 24 hours keeps the start
  // right when a clock change falls inside the range.
  const std::int64_t start = days_from_civil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day)) - back;
  // Midnight of any date before this one is before the epoch in every zone
  // (offsets stay below a day), so far-back dates never reach the calendar.
  if (start < days_from_civil(1969, 12, 30)) return std::nullopt;
  const CivilDate date = civil_from_days(start);
  if (date.year > 5'000'000) return std::nullopt;

  // Drops the current time and date, so that the fields set below alone decide the instant; the
  // zone stays.
  cal.clear();
  cal.setLenient(false);  // a skipped midnight is an error, not the next valid time
  // When clocks go back across midnight, 00:00 occurs twice; the earlier one is taken.
  cal.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  cal.set(static_cast<std::int32_t>(date.year), static_cast<std::int32_t>(date.month - 1),
          static_cast<std::int32_t>(date.day), 0, 0, 0);
  cal.set(UCAL_MILLISECOND, 0);
  const UDate instant = cal.getTime(status);
  // A zone ahead of UTC reaches midnight of 1970-01-01 before the epoch, at -3'600'000 for one
  // hour, which the unsigned result cannot hold.
  if (U_FAILURE(status) || instant < 0) return std::nullopt;
  return static_cast<std::uint64_t>(instant);
}

std::string usage_query_text(std::string_view zone, std::optional<std::uint64_t> from) {
  std::string text = fmt::format("timezone={}", percent_encode(zone));
  if (from) text += fmt::format("&from={}", *from);
  return text;
}

// ---------------------------------------------------------------------------
// Requests

std::expected<k7_json::JsonValue, EngineRequestError> usage_request(const EngineConfig& config,
                                                                   std::string_view query,
                                                                   const EngineHttpClient& client) {
  return engine_request(config, "GET", fmt::format("/api/experimental/session/usage?{}", query), std::nullopt,
                        client);
}

// Runs the usage request on a second thread and the stats request on the calling one, so the wait
// is about that of the slower request. Each has its own outcome, and one can fail without the
// other.
UsageOutcomes usage_breakdown(const EngineConfig& config, std::string_view query, const EngineHttpClient& client) {
  // The second thread writes `usage` and ends before join() returns; it
  // holds its own copies so that nothing it touches can go away under it.
  auto usage = std::make_shared<std::expected<k7_json::JsonValue, std::string>>(
      std::unexpected(std::string(kUsageFailedText)));
  std::thread second;
  try {
    second = std::thread([usage, config, q = std::string(query), client] {
      try {
        auto answer = usage_request(config, q, client);
        if (answer)
          *usage = std::move(*answer);
        else
          *usage = std::unexpected(std::move(answer.error().message));
      } catch (...) {
        *usage = std::unexpected(std::string(kUsageFailedText));
      }
    });
  } catch (const std::system_error&) {
    // No second thread: the usage outcome stays "Usage breakdown failed".
  }
  UsageOutcomes out{std::unexpected(std::string(kQueryFailedText)), std::unexpected(std::string(kUsageFailedText))};
  // Exceptions of this request are caught so that the join below still runs; destroying a joinable
  // thread would end the program.
  try {
    auto answer = engine_request(config, "GET", fmt::format("/api/experimental/session/stats?{}&tools=detail", query),
                                 std::nullopt, client);
    if (answer)
      out.stats = std::move(*answer);
    else
      out.stats = std::unexpected(std::move(answer.error().message));
  } catch (...) {
    out.stats = std::unexpected(std::string(kQueryFailedText));
  }
  // The join must come before usage is read, as the other thread may still be writing it. A thread
  // that could not start is not joinable.
  if (second.joinable()) second.join();
  out.usage = std::move(*usage);
  return out;
}

// ---------------------------------------------------------------------------
// Thread bodies

void find_query_thread(QueryContext c, command::FindFiles command) {
  // Exceptions from the request or the decoding end in this same text; one that left the detached
  // thread would end the program.
  std::expected<std::vector<FindEntry>, std::string> result = std::unexpected(std::string(kQueryFailedText));
  try {
    auto answer = get(c, find_query_path(command.directory, command.query));
    if (!answer) {
      result = std::unexpected(std::move(answer.error()));
    } else {
      auto data = json_array_field(*answer, "data");
      if (!data)
        result = std::unexpected(std::move(data.error()));
      else
        result = decode_find_entries(*data);
    }
  } catch (...) {
    result = std::unexpected(std::string(kQueryFailedText));
  }
  deliver(c, EngineUpdate::FindResults{std::move(command.directory), std::move(command.query),
                                       redacted(std::move(result), c.config.password)});
}

void grep_query_thread(QueryContext c, command::SearchProject command) {
  std::expected<GrepResult, std::string> result = std::unexpected(std::string(kQueryFailedText));
  try {
    auto answer = get(c, grep_query_path(command.directory, command.search));
    if (!answer) {
      const std::string& text = answer.error();
      // The status is looked up in the message text, since get passes on nothing else. This
      // depends on the wording of engine_request's errors.
      if (text.find("HTTP 400") != std::string::npos)
        result = std::unexpected(std::string("Invalid regular expression"));
      else if (text.find("HTTP 404") != std::string::npos)
        result = std::unexpected(std::string("This Engine has no project search yet; restart it on the current build"));
      else
        result = std::unexpected(text);
    } else {
      result = decode_grep_response(*answer);
    }
  } catch (...) {
    result = std::unexpected(std::string(kQueryFailedText));
  }
  deliver(c, EngineUpdate::SearchResults{std::move(command.directory), std::move(command.search),
                                         redacted(std::move(result), c.config.password)});
}

void stats_query_thread(QueryContext c, command::LoadStats command) {
  std::expected<StatsSummary, std::string> result = std::unexpected(std::string(kQueryFailedText));
  try {
    // Read once, before either request. A clock before the epoch gives no start, and the second
    // request then equals the first.
    const auto start = stats_window_start(c.client.options().clock->wall_ms());
    auto all_time = get(c, stats_query_path(command.directory, std::nullopt));
    if (!all_time) {
      result = std::unexpected(std::move(all_time.error()));
    } else {
      auto day = get(c, stats_query_path(command.directory, start));
      if (!day)
        result = std::unexpected(std::move(day.error()));
      else
        result = decode_stats_summary(all_time->get("data"), day->get("data"));
    }
  } catch (...) {
    result = std::unexpected(std::string(kQueryFailedText));
  }
  deliver(c, EngineUpdate::Stats{std::move(command.directory), redacted(std::move(result), c.config.password)});
}

void usage_query_thread(QueryContext c, command::LoadUsage command) {
  std::expected<SessionStats, std::string> result = std::unexpected(std::string(kQueryFailedText));
  try {
    const EngineOptions& options = c.client.options();
    // A configured zone wins over the host's. The same name computes the start and goes into the
    // query, so both refer to the same calendar.
    const std::string zone = options.time_zone.empty() ? host_time_zone_name() : options.time_zone;
    std::optional<std::uint64_t> from;
    if (command.days) from = usage_range_start_date(*command.days, zone, options.clock->wall_ms());
    const std::string query = usage_query_text(zone, from);
    UsageOutcomes outcomes = usage_breakdown(c.config, query, c.client);
    // Failed stats fail the whole update, while a usage failure is handed to decode_session_stats
    // together with the good stats.
    if (!outcomes.stats) {
      result = std::unexpected(std::move(outcomes.stats.error()));
    } else {
      std::expected<k7_json::JsonRef, std::string> usage = std::unexpected(std::string());
      if (outcomes.usage)
        usage = outcomes.usage->get("data");
      else
        usage = std::unexpected(std::move(outcomes.usage.error()));
      result = decode_session_stats(outcomes.stats->get("data"), std::move(usage));
      // This text sits inside a successful value, where redacted does not look.
      if (result && result->usage_error)
        result->usage_error = redact_password(*result->usage_error, c.config.password);
    }
  } catch (...) {
    result = std::unexpected(std::string(kQueryFailedText));
  }
  deliver(c, EngineUpdate::Usage{command.days, redacted(std::move(result), c.config.password)});
}

// ---------------------------------------------------------------------------
// Executor arm

namespace {

// std::thread copies the body, the context and the command, so the detached thread does not rely
// on arguments that end with this call. The context is not moved, because the catch still needs
// it.
template <class Command, class Update, class Body>
void spawn(EngineWorker& w, const Command& command, Body body, Update if_not_started) {
  QueryContext context{w.config, w.client, w.updates, w.repaint_callback};
  try {
    std::thread(body, context, command).detach();
  } catch (const std::system_error&) {
    deliver(context, std::move(if_not_started));
  }
}

}  // namespace

// Each failure update is built beforehand with the command's own fields and is used only if its
// thread cannot start. Other commands do nothing here.
void start_query(EngineWorker& w, const EngineCommand& command) {
  const std::unexpected<std::string> failed{std::string(kNotStartedText)};
  if (const auto* c = std::get_if<command::FindFiles>(&command)) {
    spawn(w, *c, find_query_thread, EngineUpdate::FindResults{c->directory, c->query, failed});
  } else if (const auto* c = std::get_if<command::SearchProject>(&command)) {
    spawn(w, *c, grep_query_thread, EngineUpdate::SearchResults{c->directory, c->search, failed});
  } else if (const auto* c = std::get_if<command::LoadStats>(&command)) {
    spawn(w, *c, stats_query_thread, EngineUpdate::Stats{c->directory, failed});
  } else if (const auto* c = std::get_if<command::LoadUsage>(&command)) {
    spawn(w, *c, usage_query_thread, EngineUpdate::Usage{c->days, failed});
  }
}

}  // namespace k7_engine
