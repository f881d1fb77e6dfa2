/*
 * Turns an engine answer about activity into what a page can draw: chart buckets with their
 * maxima, row texts and sort orders. UsageState has a single load slot shared by the periods:
 * load_now and load_if_stale claim it and return a command for the caller to send, and apply_usage
 * or drop_in_flight frees it when the key matches. apply_usage passes a good answer through
 * summarize_usage, which places days in buckets, builds the four row lists and only then moves the
 * raw answer into the summary. The formats and saturating sums near the end serve the row builders
 * and the context numbers.
 */
#include "client/k7_usage/usage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "client/k7_engine/queries.hpp"
#include "client/k7_json/json.hpp"

namespace k7_usage {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Needed only when no local date can be computed and apply_usage counts days from the wall clock.
constexpr std::int64_t kDayMs = 86'400'000;

// Indexed by month - 1, since civil months run from 1 to 12.
constexpr std::string_view kMonths[] = {"gen", "feb", "mar", "apr", "mag", "giu",
                                        "lug", "ago", "set", "ott", "nov", "dic"};

// The tables' texts are built by hand: thousands of rows are formatted per
// answer, and fmt's general path costs more than the rest of the work.
std::string joined(std::string_view a, std::string_view b) {
  constexpr std::string_view kDot = " \u00b7 ";
  std::string out;
  out.reserve(a.size() + kDot.size() + b.size());
  out.append(a).append(kDot).append(b);
  return out;
}

// Monday = 0 (1970-01-01 was a Thursday).
std::int64_t weekday(std::int64_t day) { return ((day + 3) % 7 + 7) % 7; }

// Drops the milliseconds first, so 1999 becomes 1000. None when the value does not fit a signed
// integer or when local_date yields no date; summarize_usage has a fallback for both.
std::optional<std::int64_t> date_of_bound(std::uint64_t ms, std::string_view zone) {
  const std::uint64_t floored = ms / 1000 * 1000;
  if (floored > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return k7_engine::local_date(zone, static_cast<std::int64_t>(floored));
}

// Each sum stops at the maximum instead of wrapping, so a huge day cannot turn into a tiny bar.
// The day's steps are what a bucket counts as requests.
void add_to(UsageBucket& b, const k7_engine::ActivityDay& day) {
  b.input = saturating_add(b.input, day.tokens.input);
  b.output = saturating_add(b.output, day.tokens.output);
  b.reasoning = saturating_add(b.reasoning, day.tokens.reasoning);
  b.cache_read = saturating_add(b.cache_read, day.tokens.cache_read);
  b.cache_write = saturating_add(b.cache_write, day.tokens.cache_write);
  b.cost = saturating_add(b.cost, day.cost);
  b.requests = saturating_add(b.requests, day.steps);
}

// Row indices by a stable sort on the measure, largest first.
std::vector<std::uint32_t> order_by(const std::vector<UsageTableRow>& rows, std::uint64_t UsageTableRow::*metric) {
  std::vector<std::uint32_t> order(rows.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // The comparison must stay strict: std::stable_sort requires that equal rows compare false both
  // ways. Ties keep their input order, so measures 5, 9, 5 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return rows[a].*metric > rows[b].*metric; });
  return order;
}

// With one measure by_metric2 stays empty, so a reader of such a table must use by_metric1.
UsageTable sorted_table(std::vector<UsageTableRow> rows, bool two_measures) {
  UsageTable t;
  t.by_metric1 = order_by(rows, &UsageTableRow::metric1);
  if (two_measures) t.by_metric2 = order_by(rows, &UsageTableRow::metric2);
  // Moved last, because order_by reads the rows above. The orders hold indices, not pointers, so
  // they remain valid after the move.
  t.rows = std::move(rows);
  return t;
}

// A match needs both model id and provider id, so equal ids at two providers keep their own names.
// A model absent from the list shows its raw id, and a variant is appended in either case.
std::string model_display_name(const k7_engine::ModelUsageRow& row, const std::vector<k7_engine::ModelInfo>& models) {
  std::string name = row.model.id;
  for (const k7_engine::ModelInfo& info : models) {
    if (info.model.id == row.model.id && info.model.provider_id == row.model.provider_id) {
      name = info.name;
      break;
    }
  }
  if (row.model.variant) return joined(name, *row.model.variant);
  return name;
}

std::vector<UsageTableRow> model_rows(const k7_engine::SessionStats& s, const std::vector<k7_engine::ModelInfo>& models) {
  std::vector<UsageTableRow> rows;
  rows.reserve(s.models.size());
  for (const k7_engine::ModelUsageRow& m : s.models) {
    rows.push_back({model_display_name(m, models), joined(m.model.provider_id, count_text(m.steps, CountWord::Request)),
                    {}, token_total(m.tokens), m.cost});
  }
  return rows;
}

// Tries the given name, then the last folder of the worktree, then a fixed text. "/srv/site/"
// loses its trailing slash and gives "site"; a worktree of "/" is stripped to nothing and falls
// through to the fixed text.
std::string project_name(const k7_engine::ProjectUsageRow& p) {
  if (p.name) return *p.name;
  if (p.worktree) {
    std::string_view w = *p.worktree;
    while (!w.empty() && (w.back() == '/' || w.back() == '\\')) w.remove_suffix(1);
    // Both separators count, so a worktree written with backslashes is also cut to its last
    // folder.
    const std::size_t cut = w.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? w : w.substr(cut + 1);
    if (!last.empty()) return std::string(last);
  }
  return p.id == "global" ? "Senza progetto" : "Progetto";
}

std::vector<UsageTableRow> project_rows(const k7_engine::SessionStats& s, const std::optional<std::string>& home) {
  std::vector<UsageTableRow> rows;
  rows.reserve(s.projects.size());
  for (const k7_engine::ProjectUsageRow& p : s.projects) {
    std::string detail = count_text(p.sessions, CountWord::Session);
    // A root worktree names no useful folder, so the detail then stays the session count alone.
    if (p.worktree && *p.worktree != "/") detail = joined(detail, shorten_home(*p.worktree, home));
    rows.push_back({project_name(p), std::move(detail), {}, token_total(p.tokens), p.cost});
  }
  return rows;
}

std::vector<UsageTableRow> tool_rows(const k7_engine::SessionStats& s) {
  std::vector<UsageTableRow> rows;
  rows.reserve(s.tools.size());
  for (const k7_engine::ToolUsageRow& t : s.tools) {
    // Calls fill both metrics, which is why this table needs only one sort order. The detail is
    // empty unless some call failed.
    rows.push_back({t.name, t.failed > 0 ? count_text(t.failed, CountWord::Error) : std::string(),
                    count_text(t.calls, CountWord::Call), t.calls, t.calls});
  }
  return rows;
}

// Reads come before edits when both exist. A file with neither falls to the last line and shows "0
// letture".
std::string file_value(const k7_engine::FileActivityRow& f) {
  if (f.edits > 0 && f.reads > 0) return joined(count_text(f.reads, CountWord::Read), count_text(f.edits, CountWord::Edit));
  if (f.edits > 0) return count_text(f.edits, CountWord::Edit);
  return count_text(f.reads, CountWord::Read);
}

// Gives each file the label of the deepest project folder containing it, by testing its beginnings
// from the last "/" backwards. With prefixes "/a/" and "/a/b/", the path "/a/b/c/x.cpp" tries
// "/a/b/c/", then hits "/a/b/": the name is "x.cpp" and the detail joins that project's label with
// "c".
std::vector<UsageTableRow> file_rows(const k7_engine::SessionStats& s, const std::optional<std::string>& home) {
  // The projects' folder prefixes ("{worktree}/"), each with its label; a
  // later project of the same prefix wins. Every prefix ends in "/", so a
  // path's candidates are its own beginnings up to each "/".
  std::vector<std::pair<std::string, std::string>> prefixes;
  for (const k7_engine::ProjectUsageRow& p : s.projects) {
    if (!p.worktree) continue;
    std::string_view w = *p.worktree;
    while (!w.empty() && w.back() == '/') w.remove_suffix(1);
    // A worktree of "/" ends up empty here. Keeping it would make the prefix "/" claim every
    // absolute path that has no deeper project.
    if (w.empty()) continue;
    const std::size_t cut = w.rfind('/');
    std::string label = p.name ? *p.name : std::string(cut == std::string_view::npos ? w : w.substr(cut + 1));
    prefixes.emplace_back(std::string(w) + '/', std::move(label));
  }
  // The keys are views into the strings held by prefixes, so the map is filled only once that
  // vector is complete. Growing it afterwards could move short strings and leave the keys
  // dangling.
  std::unordered_map<std::string_view, std::size_t> by_prefix;
  by_prefix.reserve(prefixes.size());
  // Only beginnings as long as some prefix are looked up.
  std::vector<bool> lengths;
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    // Plain assignment makes a later project with the same prefix replace the earlier index.
    by_prefix[prefixes[i].first] = i;
    const std::size_t n = prefixes[i].first.size();
    if (lengths.size() <= n) lengths.resize(n + 1);
    lengths[n] = true;
  }

  std::vector<UsageTableRow> rows;
  rows.reserve(s.files.size());
  for (const k7_engine::FileActivityRow& f : s.files) {
    const std::string_view path = f.path;
    const std::string* label = nullptr;
    std::string relative;
    if (!by_prefix.empty()) {
      // Slash 0 must end the loop explicitly: slash - 1 would wrap to npos, and rfind would start
      // again from the end of the path without ever finishing.
      for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos;
           slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1)) {
        // The candidate includes its slash, hence slash + 1. This cheap length test spares hashing
        // for beginnings that cannot match.
        if (slash + 1 >= lengths.size() || !lengths[slash + 1]) continue;
        const auto hit = by_prefix.find(path.substr(0, slash + 1));
        if (hit == by_prefix.end()) continue;
        label = &prefixes[hit->second].second;
        relative = path.substr(slash + 1);
        break;
      }
    }
    // Outside the known projects the whole path is used, with the home folder shortened, and its
    // folder part becomes the detail.
    if (!label) relative = shorten_home(path, home);
    const std::size_t cut = relative.rfind('/');
    std::string folder = cut == std::string::npos ? std::string() : relative.substr(0, cut);
    std::string name = cut == std::string::npos ? relative : relative.substr(cut + 1);
    // A file directly in the project folder has no folder part, so the label stands alone without
    // a separator.
    std::string detail = label ? (folder.empty() ? *label : joined(*label, folder)) : std::move(folder);
    rows.push_back({std::move(name), std::move(detail), file_value(f), saturating_add(f.reads, f.edits), 0});
  }
  return rows;
}

// The returned pointer refers to the process environment; home_directory copies the text at once
// instead of keeping it.
const char* home_env() { return std::getenv("HOME"); }  // NOLINT(concurrency-mt-unsafe): UI thread

}  // namespace

// ---------------------------------------------------------------------------
// Periods

PeriodKey period_key(UsagePeriod period) {
  // All time carries no day count, so it leaves the switch and returns none. The result is both
  // what a load carries and the cache key, so two periods must not share a value.
  switch (period) {
    case UsagePeriod::Last7Days: return 7;
    case UsagePeriod::Last30Days: return 30;
    case UsagePeriod::Last90Days: return 90;
    case UsagePeriod::AllTime: break;
  }
  return std::nullopt;
}

std::string_view period_label(UsagePeriod period) {
  switch (period) {
    case UsagePeriod::Last7Days: return "7 giorni";
    case UsagePeriod::Last30Days: return "30 giorni";
    case UsagePeriod::Last90Days: return "90 giorni";
    case UsagePeriod::AllTime: break;
  }
  return "Tutto";
}

// ---------------------------------------------------------------------------
// Summary

std::uint64_t UsageBucket::token_total() const {
  // Cost and requests are not part of this sum. Once a partial sum reaches the maximum it stays
  // there, so the grouping does not affect the result.
  return saturating_add(saturating_add(saturating_add(input, output), saturating_add(reasoning, cache_read)),
                        cache_write);
}

std::optional<std::int64_t> parse_usage_date(std::string_view text) {
  // The exact length also keeps the fixed positions read below within the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Accepts digits only, so signs and spaces make the whole date invalid. At most four digits are
  // read, which cannot overflow.
  auto number = [&](std::size_t from, std::size_t n) -> std::optional<unsigned> {
    unsigned v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return v;
  };
  const auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d || *y < 1 || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
  const std::int64_t day = k7_engine::days_from_civil(*y, *m, *d);
  // A day beyond the month's end does not survive the conversion there and back: its month or day
  // comes out different. This spares a table of month lengths and leap years.
  const k7_engine::CivilDate back = k7_engine::civil_from_days(day);
  if (back.month != *m || back.day != *d) return std::nullopt;  // 30 February
  return day;
}

std::string usage_date_text(std::int64_t day) {
  const k7_engine::CivilDate c = k7_engine::civil_from_days(day);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::uint64_t bucket_index(BucketSize size, std::int64_t start, std::int64_t date) {
  std::int64_t index = 0;
  switch (size) {
    case BucketSize::Day: index = date - start; break;
    // Counts from start, not from calendar weeks; summarize_usage passes a Monday so that the two
    // agree. Differences of 7 to 13 days give 1, and 14 gives 2.
    case BucketSize::Week: index = (date - start) / 7; break;  // whole seconds / 604800, truncated
    case BucketSize::Month: {
      const k7_engine::CivilDate a = k7_engine::civil_from_days(start), b = k7_engine::civil_from_days(date);
      // Days of the month are ignored. From November 2024 to February 2025 this is 12 + 2 - 11 =
      // 3. The months are widened to signed values first because their difference can be negative.
      index = (b.year - a.year) * 12 + static_cast<std::int64_t>(b.month) - static_cast<std::int64_t>(a.month);
      break;
    }
  }
  // Clamped before the cast, since a negative index would otherwise become an enormous unsigned
  // one.
  return index < 0 ? 0 : static_cast<std::uint64_t>(index);
}

std::string bucket_label(const UsageSummary& summary, std::uint64_t index) {
  // Beyond a few million buckets no date is formed (the year limit keeps
  // real summaries far below).
  constexpr std::uint64_t kFar = 4'000'000;
  // Capping before the arithmetic keeps 7 * i and the resulting day numbers small. Day and week
  // labels beyond the cap show the date at the cap.
  const std::int64_t i = static_cast<std::int64_t>(std::min(index, kFar));
  switch (summary.bucket_size) {
    case BucketSize::Day: {
      const k7_engine::CivilDate d = k7_engine::civil_from_days(summary.start + i);
      return fmt::format("{} {}", d.day, kMonths[d.month - 1]);
    }
    case BucketSize::Week: {
      const k7_engine::CivilDate d = k7_engine::civil_from_days(summary.start + 7 * i);
      return fmt::format("sett. {} {}", d.day, kMonths[d.month - 1]);
    }
    case BucketSize::Month: break;
  }
  const k7_engine::CivilDate s = k7_engine::civil_from_days(summary.start);
  // Counts months from year 0 with January as 0, so year ends need no special case. November 2024
  // plus 3 is 24298 + 3 = 24301, which divides back to year 2025, remainder 1, "feb 2025".
  const std::int64_t months = s.year * 12 + (s.month - 1) + i;
  std::int64_t year = months / 12;
  unsigned month = static_cast<unsigned>(months % 12) + 1;
  if (index > kFar || year > 9999) {
    year = s.year;
    month = s.month;
  }
  return fmt::format("{} {}", kMonths[month - 1], year);
}

// Works in a fixed order: parse dates, settle the range, choose the bucket size, align the start,
// fill the buckets, then build the rows. With no usable dates it still yields at least one bucket.
UsageSummary summarize_usage(k7_engine::SessionStats stats, const std::vector<k7_engine::ModelInfo>& models,
                             std::int64_t today, std::string_view zone, const std::optional<std::string>& home) {
  UsageSummary out;
  // Dates in input order; unparsable ones are left out everywhere.
  std::vector<std::optional<std::int64_t>> dates;
  // Stays parallel to stats.days, with a none for each unparsable date, so the filling loop can
  // pair both by index.
  dates.reserve(stats.days.size());
  std::optional<std::int64_t> first, last;
  for (const k7_engine::ActivityDay& day : stats.days) {
    const auto d = parse_usage_date(day.date);
    dates.push_back(d);
    if (!d) continue;
    // Minimum and maximum are tracked because the days are not assumed to arrive sorted.
    first = first ? std::min(*first, *d) : *d;
    last = last ? std::max(*last, *d) : *d;
  }
  const std::int64_t to = date_of_bound(stats.range_to, zone).value_or(today);
  // The end covers the latest dated day even when it lies after the range's end. With no dated day
  // it is at least today.
  const std::int64_t end = std::max(to, last.value_or(today));
  std::optional<std::int64_t> candidate = first;
  // A range_from of 0 counts as no lower bound, so the first dated day decides. Otherwise the
  // chart begins at the requested bound even if the first days had no activity.
  if (stats.range_from != 0)
    if (const auto from = date_of_bound(stats.range_from, zone)) candidate = from;
  // A day earlier than the requested bound still widens the chart. Both fallbacks are the end, so
  // start cannot exceed end and the span is not negative.
  std::int64_t start = std::min(first.value_or(end), candidate.value_or(end));

  const std::int64_t span = end - start;
  // The span is the difference of the end days: 119 still gives days (120 buckets), 120 to 839
  // gives weeks, and 840 or more gives months. It is taken before aligning, so moving the start
  // back cannot change the choice.
  out.bucket_size = span < 120 ? BucketSize::Day : span < 840 ? BucketSize::Week : BucketSize::Month;
  // Moves back to the Monday on or before the start; a Wednesday start goes back 2 days. The first
  // bucket may therefore begin before the range.
  if (out.bucket_size == BucketSize::Week) start -= weekday(start);
  if (out.bucket_size == BucketSize::Month) {
    const k7_engine::CivilDate c = k7_engine::civil_from_days(start);
    // Month buckets begin on the first, so that bucket_index, which ignores the day, agrees with
    // the start.
    start = k7_engine::days_from_civil(c.year, c.month, 1);
  }
  out.start = start;
  // The end's own bucket is included, hence + 1. A Monday start and an end 9 days later give index
  // 1 and so 2 buckets.
  const std::uint64_t count = bucket_index(out.bucket_size, start, end) + 1;
  out.buckets.assign(count, UsageBucket{});
  for (std::size_t i = 0; i < stats.days.size(); ++i) {
    if (!dates[i]) continue;
    // No parsed date lies after the end, so the index already fits; the minimum ties the write to
    // the vector's size regardless.
    const std::uint64_t at = std::min(bucket_index(out.bucket_size, start, *dates[i]), count - 1);
    add_to(out.buckets[at], stats.days[i]);
  }
  // The two maxima are independent and may come from different buckets. Both stay 0 when there is
  // no activity.
  for (const UsageBucket& b : out.buckets) {
    out.max_tokens = std::max(out.max_tokens, b.token_total());
    out.max_cost = std::max(out.max_cost, b.cost);
  }

  out.models = sorted_table(model_rows(stats, models), true);
  out.projects = sorted_table(project_rows(stats, home), true);
  out.tools = sorted_table(tool_rows(stats), false);
  out.files = file_rows(stats, home);
  // Must follow the row builders, which read stats; moving it earlier would leave them with
  // emptied lists.
  out.stats = std::move(stats);
  return out;
}

// ---------------------------------------------------------------------------
// State

const UsageEntry* UsageState::entry(const PeriodKey& k) const {
  // The pointer stays valid when other keys are inserted, but the next answer for the same key
  // overwrites the entry it points to.
  const auto it = entries.find(k);
  return it == entries.end() ? nullptr : &it->second;
}

std::optional<k7_engine::EngineCommand> UsageState::load_now(platform::SteadyTime now) {
  // Expiry comes first, so a load that got no answer cannot block the slot forever.
  if (in_flight && now - in_flight_since >= kUsageLostAfter) in_flight.reset();
  // The slot is not per period: a 7-day load in flight also holds back the 30-day one.
  if (in_flight) return std::nullopt;
  // Claimed before the command is returned, so a caller that discards the command blocks loading
  // until the 60 seconds have passed.
  in_flight = key();
  in_flight_since = now;
  return k7_engine::EngineCommand::LoadUsage{key()};
}

std::optional<k7_engine::EngineCommand> UsageState::load_if_stale(platform::SteadyTime now) {
  if (in_flight && now - in_flight_since >= kUsageLostAfter) in_flight.reset();
  if (in_flight) return std::nullopt;
  // An entry holding an error counts as fresh too, so a failed load is not repeated on every call;
  // load_now bypasses this. At exactly 120 seconds the entry is stale.
  if (const UsageEntry* e = entry(key()); e && now - e->fetched_at < kUsageFreshFor) return std::nullopt;
  return load_now(now);
}

void UsageState::apply_usage(PeriodKey k, std::expected<k7_engine::SessionStats, std::string> result,
                             const std::vector<k7_engine::ModelInfo>& models, const platform::Clock& clock) {
  // An answer for another key leaves the slot alone but is still stored below, so switching
  // periods during a load does not waste it.
  drop_in_flight(k);
  // The error is a placeholder that either branch replaces. The fetch time is set for failures as
  // well, and load_if_stale relies on it.
  UsageEntry e{std::unexpected(std::string()), clock.now()};
  if (!result) {
    e.result = std::unexpected(std::move(result.error()));
  } else {
    const std::string z = zone();
    const std::int64_t wall = clock.wall_ms();
    // Without a local date the day is counted in UTC, rounding down for times before 1970. At -1
    // ms the second form gives -86400000 / 86400000 = -1, where plain division would give 0.
    const std::int64_t today =
        k7_engine::local_date(z, wall).value_or(wall >= 0 ? wall / kDayMs : (wall - kDayMs + 1) / kDayMs);
    e.result = summarize_usage(std::move(*result), models, today, z, home_directory());
  }
  // The newest answer wins even if it is an error, which then replaces an earlier good summary for
  // that period.
  entries.insert_or_assign(k, std::move(e));
}

// The key check keeps an answer for one period from releasing the slot held by another period's
// load.
void UsageState::drop_in_flight(const PeriodKey& k) {
  if (in_flight && *in_flight == k) in_flight.reset();
}

std::string UsageState::zone() const { return time_zone.empty() ? k7_engine::host_time_zone_name() : time_zone; }

// ---------------------------------------------------------------------------
// Formats

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

std::uint64_t token_total(const k7_engine::TokenUsage& t) {
  return saturating_add(saturating_add(saturating_add(t.input, t.output), saturating_add(t.reasoning, t.cache_read)),
                        t.cache_write);
}

std::string compact_count(double x) {
  if (std::isnan(x) || x < 0) x = 0;
  // Rounding precedes the choice of unit, so 999.6 becomes 1000 and prints "1K" instead of "1000".
  // The cap near 2^64 also turns infinity into a finite number.
  x = std::round(std::min(x, 1.8446744073709552e19));
  double divisor = 1;
  std::string_view suffix;
  if (x >= 1e9) {
    divisor = 1e9, suffix = "B";
  } else if (x >= 1e6) {
    divisor = 1e6, suffix = "M";
  } else if (x >= 1000) {
    divisor = 1000, suffix = "K";
  } else {
    return fmt::format("{}", static_cast<std::uint64_t>(x));
  }
  // The unit is not chosen again after this rounding: 999999 gives 999.999, then "1000.0", and
  // ends as "1000K".
  std::string text = fmt::format("{:.1f}", x / divisor);
  if (text.size() >= 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  return fmt::format("{}{}", text, suffix);
}

std::string dollar_text(double dollars) {
  if (std::isnan(dollars) || dollars < 0) dollars = 0;
  // Small amounts get four decimals so they do not all read as zero: 0.05 gives "$0.0500". Exact
  // zero keeps the short form.
  if (dollars == 0 || dollars >= 0.1) return fmt::format("${:.2f}", dollars);
  return fmt::format("${:.4f}", dollars);
}

std::string cost_text(std::uint64_t nano_dollars) { return dollar_text(static_cast<double>(nano_dollars) / 1e9); }

std::string shorten_home(std::string_view path, const std::optional<std::string>& home) {
  if (!home || home->empty() || !k7_json::is_valid_utf8(*home) || !path.starts_with(*home)) return std::string(path);
  const std::string_view rest = path.substr(home->size());
  // The match must end at a folder boundary: with home "/home/k", the path "/home/k7/x" leaves
  // "7/x" and is returned whole. A home that itself ends in "/" therefore shortens only its own
  // exact path.
  if (!rest.empty() && rest.front() != '/') return std::string(path);
  std::string out;
  out.reserve(rest.size() + 1);
  out.push_back('~');
  out.append(rest);
  return out;
}

std::optional<std::string> home_directory() {
  if (const char* h = home_env()) return std::string(h);
  return std::nullopt;
}

std::string shorten_home(std::string_view path) { return shorten_home(path, home_directory()); }

std::string count_text(std::uint64_t n, CountWord word) {
  // The rows follow the order of CountWord, whose value is the index; a new word needs its row at
  // the same position. Each row holds singular, then plural.
  static constexpr std::string_view kWords[][2] = {{"richiesta", "richieste"}, {"sessione", "sessioni"},
                                                   {"chiamata", "chiamate"},   {"errore", "errori"},
                                                   {"lettura", "letture"},     {"modifica", "modifiche"}};
  // Only exactly 1 takes the singular; 0 uses the plural.
  const std::string_view w = kWords[static_cast<std::size_t>(word)][n == 1 ? 0 : 1];
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
  // code is not checked.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  std::string out;
  out.reserve(static_cast<std::size_t>(end - digits) + 1 + w.size());
  out.append(digits, end).push_back(' ');
  out.append(w);
  return out;
}

// ---------------------------------------------------------------------------
// The context-usage card

std::string percentage_text(double occupancy) {
  double p = occupancy * 100.0;
  if (std::isnan(p) || p < 0) p = 0;
  // Anything above zero stays visible as "<1" instead of rounding to "0" or "1".
  if (p > 0 && p < 1) return "<1";
  const double r = std::round(p);
  // Keeps "100" for a window that is really full: 0.996 is 99.6, rounds to 100 and still shows
  // "99". Values above the limit are not capped, so 1.2 gives "120".
  if (p < 100 && r >= 99) return "99";
  return fmt::format("{:.0f}", r);
}

std::string occupancy_text(std::optional<double> occupancy, bool measured) {
  // A known occupancy wins whatever measured says; the flag only chooses between the two texts for
  // an unknown one.
  if (occupancy) return fmt::format("{}% of limit", percentage_text(*occupancy));
  return measured ? "Context window unknown" : "Awaiting measurement";
}

std::string context_header_summary(std::optional<double> request_total, std::optional<std::uint64_t> window) {
  if (request_total && window)
    return fmt::format("~{} / {} tokens", compact_count(*request_total), compact_count(static_cast<double>(*window)));
  if (request_total) return fmt::format("~{} tokens", compact_count(*request_total));
  if (window) return fmt::format("{} token window", compact_count(static_cast<double>(*window)));
  return {};
}

// Request numbers come only from last_usage, and chat numbers only from chat_tokens and the
// estimate, so either half can be present without the other.
ContextNumbers context_numbers(const std::optional<k7_engine::TokenUsage>& last_usage,
                               std::optional<std::uint64_t> context_limit,
                               const std::optional<k7_engine::TokenUsage>& chat_tokens,
                               std::optional<std::uint64_t> reply_estimate) {
  ContextNumbers n;
  if (last_usage) {
    const k7_engine::TokenUsage& u = *last_usage;
    const std::uint64_t total = token_total(u);
    n.request_total = static_cast<double>(total);
    // A limit of 0 leaves the occupancy unset, which avoids dividing by zero.
    if (context_limit && *context_limit > 0)
      n.occupancy = static_cast<double>(total) / static_cast<double>(*context_limit);
    // This and the reply part below split the five counts between them, so together they make up
    // the request total unless a sum saturates.
    n.input_context = static_cast<double>(saturating_add(saturating_add(u.input, u.cache_read), u.cache_write));
    n.reply_part = static_cast<double>(saturating_add(u.output, u.reasoning));
  }
  const std::uint64_t estimate = reply_estimate.value_or(0);
  const k7_engine::TokenUsage chat = chat_tokens.value_or(k7_engine::TokenUsage{});
  // Set when either source exists, even if the sum is 0, so a reader can tell "nothing known" from
  // "nothing processed". chat_output has no such distinction and is simply 0.
  if (chat_tokens || reply_estimate) n.chat_processed = static_cast<double>(saturating_add(token_total(chat), estimate));
  n.chat_output = static_cast<double>(saturating_add(saturating_add(chat.output, chat.reasoning), estimate));
  return n;
}

}  // namespace k7_usage
