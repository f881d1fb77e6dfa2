/*
 * Generates repeatable usage answers as JSON from a seed and a query. Both public builders call
 * active_days for the list of days and totals_of for their sums, and derive every row from these,
 * so two answers for the same data and query agree without any shared state. Model and project
 * rows are per mille shares of the totals, rounded down. The order of the random draws is part of
 * the result: moving, adding or removing one changes the data for every seed.
 */
#include "testing/k7_fake_engine/usage_data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "client/k7_engine/queries.hpp"

namespace k7_fake_engine {

using k7_json::JsonValue;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

struct Tokens {
  std::uint64_t input = 0, output = 0, reasoning = 0, cache_read = 0, cache_write = 0;
  void add(const Tokens& t) {
    input += t.input, output += t.output, reasoning += t.reasoning, cache_read += t.cache_read,
        cache_write += t.cache_write;
  }
  // Multiplies before dividing, so small counts keep their precision, and rounds each count down:
  // 1001 input tokens at 450 per mille give 450. Rows whose shares add up to 1000 can therefore
  // sum to slightly less than the total.
  Tokens share(std::uint64_t per_mille) const {
    return {input * per_mille / 1000, output * per_mille / 1000, reasoning * per_mille / 1000,
            cache_read * per_mille / 1000, cache_write * per_mille / 1000};
  }
  // The factors are prices per single token, so a million input tokens cost 3.0 and a million
  // output tokens 15.0. Reasoning is priced like output.
  double cost() const {
    return static_cast<double>(input) * 3e-6 + static_cast<double>(output) * 15e-6 +
           static_cast<double>(reasoning) * 15e-6 + static_cast<double>(cache_read) * 0.3e-6 +
           static_cast<double>(cache_write) * 3.75e-6;
  }
  JsonValue json() const {
    return JsonValue::object({{"input", JsonValue::of_unsigned(input)},
                              {"output", JsonValue::of_unsigned(output)},
                              {"reasoning", JsonValue::of_unsigned(reasoning)},
                              {"cache", JsonValue::object({{"read", JsonValue::of_unsigned(cache_read)},
                                                           {"write", JsonValue::of_unsigned(cache_write)}})}});
  }
};

struct Day {
  // Counted from 1970-01-01, so consecutive days differ by exactly 1; the streak relies on that.
  std::int64_t date = 0;  // civil day
  std::uint64_t steps = 0;
  Tokens tokens;
};

// splitmix64: the same sequence for the same seed everywhere.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must not be 0, as the remainder would then be undefined.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// The zero padding makes four-digit years sort as text in date order, so the dates can be compared
// as strings.
std::string date_text(std::int64_t day) {
  const k7_engine::CivilDate c = k7_engine::civil_from_days(day);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

// The active days of the period: the data's days ending on the local
// today, each drawn from the seed and the date itself (so the days do not
// move when today does), from `from`'s local date on.
std::vector<Day> active_days(const UsageData& data, const UsageQuery& q) {
  // Without a local date for the zone, the UTC day is used: 1'738'497'600'000 / 86'400'000 gives
  // day 20121, which is 2025-02-02.
  const std::int64_t today = k7_engine::local_date(q.zone, q.now_ms).value_or(q.now_ms / kDayMs);
  // Today counts as one of the days, hence the + 1: 400 days start at today - 399.
  std::int64_t first = today - static_cast<std::int64_t>(data.days) + 1;
  // A "from" too large for a signed number would turn negative in the cast, so it is ignored and
  // the whole period stays. A valid one can only shorten the period, and one after today leaves no
  // days.
  if (q.from && *q.from <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    if (const auto f = k7_engine::local_date(q.zone, static_cast<std::int64_t>(*q.from))) first = std::max(first, *f);
  std::vector<Day> out;
  for (std::int64_t d = first; d <= today; ++d) {
    // Each day has its own generator, so its values do not depend on where the period starts.
    // Neighbouring seeds lie 1'000'003 apart, more than the day numbers in use, which keeps them
    // from sharing a day's start state. Seed 7 on day 20121 starts at 7'020'142.
    Rng rng{data.seed * 1'000'003 + static_cast<std::uint64_t>(d)};
    if (rng.below(5) == 0) continue;  // a day off
    Day day;
    day.date = d;
    // From 1 to 40, so an active day has at least one step and its input, output and cache reads
    // are above zero.
    day.steps = 1 + rng.below(40);
    // The draw is the amount per step, here 2000 to 4999: 10 steps with a draw of 500 make 25'000
    // input tokens.
    day.tokens.input = day.steps * (2000 + rng.below(3000));
    day.tokens.output = day.steps * (300 + rng.below(500));
    day.tokens.reasoning = day.steps * rng.below(200);
    day.tokens.cache_read = day.steps * (5000 + rng.below(20000));
    day.tokens.cache_write = day.steps * rng.below(3000);
    out.push_back(day);
  }
  return out;
}

struct Totals {
  Tokens tokens;
  std::uint64_t steps = 0;
  std::uint64_t streak = 0;
};

// Expects the days in ascending order without duplicates, as active_days returns them. The streak
// is the longest run in the period, not necessarily the one that ends today.
Totals totals_of(const std::vector<Day>& days) {
  Totals t;
  std::uint64_t run = 0;
  std::int64_t last = 0;
  for (const Day& d : days) {
    t.tokens.add(d.tokens);
    t.steps += d.steps;
    // Dates 10, 11 and 13 give runs of 1, 2 and 1, so the streak is 2.
    run = (run > 0 && d.date == last + 1) ? run + 1 : 1;
    last = d.date;
    t.streak = std::max(t.streak, run);
  }
  return t;
}

// Without a variant the key is left out altogether, not written as null.
JsonValue model_ref(std::string_view provider, std::string_view id, std::optional<std::string_view> variant = {}) {
  std::vector<std::pair<std::string, JsonValue>> m{{"id", JsonValue::of_string(id)},
                                                   {"providerID", JsonValue::of_string(provider)}};
  if (variant) m.emplace_back("variant", JsonValue::of_string(*variant));
  return JsonValue::object(std::move(m));
}

// The projects, with their share of the use in per mille.
struct Project {
  const char* id;
  const char* name;      // "" for none
  std::string worktree;  // "" for none
  std::uint64_t share;
};
// The shares add up to 1000, so the projects together cover the whole use apart from rounding.
// Folders come both with and without a closing separator.
std::vector<Project> projects_of(const UsageQuery& q) {
  return {{"prj_demo", "Quillmarsh demo", q.home + "/src/quillmarsh", 450},
          {"prj_lantern", "", q.home + "/src/lantern/", 250},
          {"prj_site", "", "C:\\work\\site\\", 150},
          {"global", "", "/", 150}};
}

}  // namespace

JsonValue usage_stats_data(const UsageData& data, const UsageQuery& q, bool detail) {
  const std::vector<Day> days = active_days(data, q);
  const Totals t = totals_of(days);
  // Two sessions for each active day; the project rows divide this same number.
  const std::uint64_t sessions = days.size() * 2;
  if (!detail) {
    return JsonValue::object({{"cost", JsonValue::of_double(t.tokens.cost())},
                              {"tokens", t.tokens.json()},
                              {"sessions", JsonValue::of_unsigned(sessions)}});
  }
  std::vector<JsonValue> activity;
  activity.reserve(days.size());
  for (const Day& d : days) {
    activity.push_back(
        JsonValue::object({{"date", JsonValue::of_string(date_text(d.date))}, {"steps", JsonValue::of_unsigned(d.steps)}}));
  }
  struct ModelShare {
    JsonValue ref;
    std::uint64_t share;
  };
  // The shares must add up to 1000 for the rows to cover the totals. With 101 steps the rows get
  // 45, 20, 25 and 10, and one step is lost to rounding.
  const ModelShare models[] = {{model_ref("heron", "heron-large"), 450},
                               {model_ref("heron", "heron-large", "fast"), 200},
                               {model_ref("heron", "heron-small"), 250},
                               {model_ref("heron", "heron-retired"), 100}};  // not in the catalogue
  std::vector<JsonValue> model_rows;
  for (const ModelShare& m : models) {
    const Tokens part = t.tokens.share(m.share);
    model_rows.push_back(JsonValue::object({{"model", m.ref},
                                            {"steps", JsonValue::of_unsigned(t.steps * m.share / 1000)},
                                            {"cost", JsonValue::of_double(part.cost())},
                                            {"tokens", part.json()}}));
  }
  struct Tool {
    const char* name;
    // per_step counts half calls, so 4 stands for two calls a step.
    std::uint64_t per_step, failed_per_mille;
  };
  const Tool tools[] = {{"read", 4, 0}, {"bash", 3, 80}, {"edit", 2, 30}, {"grep", 2, 0},
                        {"write", 1, 50}, {"glob", 1, 0},  {"webfetch", 0, 0}};
  std::vector<JsonValue> tool_rows;
  for (const Tool& tool : tools) {
    // 100 steps give read 200 calls and bash 150, of which 150 * 80 / 1000 = 12 fail. A tool with
    // per_step 0 gets a fixed 3 calls, even when there are no active days.
    const std::uint64_t calls = t.steps * tool.per_step / 2 + (tool.per_step == 0 ? 3 : 0);
    tool_rows.push_back(JsonValue::object({{"name", JsonValue::of_string(tool.name)},
                                           {"calls", JsonValue::of_unsigned(calls)},
                                           {"failed", JsonValue::of_unsigned(calls * tool.failed_per_mille / 1000)}}));
  }
  // Without a "from" the range starts at UTC midnight of the first active day, or at 0 when there
  // is none. Negative dates are raised to 0 before the cast to unsigned.
  const std::uint64_t from_ms =
      q.from.value_or(days.empty() ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(days.front().date, 0) * kDayMs));
  return JsonValue::object({
      {"activity", JsonValue::array(std::move(activity))},
      {"models", JsonValue::array(std::move(model_rows))},
      {"range", JsonValue::object({{"from", JsonValue::of_unsigned(from_ms)},
                                   {"to", JsonValue::of_unsigned(static_cast<std::uint64_t>(std::max<std::int64_t>(q.now_ms, 0)))}})},
      {"cost", JsonValue::of_double(t.tokens.cost())},
      {"tokens", t.tokens.json()},
      {"sessions", JsonValue::of_unsigned(sessions)},
      {"subagents", JsonValue::of_unsigned(days.size() / 7)},
      {"prompts", JsonValue::of_unsigned(t.steps / 3)},
      {"steps", JsonValue::of_unsigned(t.steps)},
      {"activeDays", JsonValue::of_unsigned(days.size())},
      {"streak", JsonValue::of_unsigned(t.streak)},
      {"tools", JsonValue::object({{"usage", JsonValue::array(std::move(tool_rows))}})},
  });
}

JsonValue usage_breakdown_data(const UsageData& data, const UsageQuery& q) {
  const std::vector<Day> days = active_days(data, q);
  const Totals t = totals_of(days);
  std::vector<JsonValue> day_rows;
  day_rows.reserve(days.size());
  for (const Day& d : days) {
    day_rows.push_back(JsonValue::object({{"date", JsonValue::of_string(date_text(d.date))},
                                          {"cost", JsonValue::of_double(d.tokens.cost())},
                                          {"tokens", d.tokens.json()}}));
  }
  std::vector<JsonValue> project_rows;
  for (const Project& p : projects_of(q)) {
    const Tokens part = t.tokens.share(p.share);
    std::vector<std::pair<std::string, JsonValue>> m{{"id", JsonValue::of_string(p.id)}};
    // Tests the first character, so an empty name leaves the key out and the client has to fall
    // back on the folder.
    if (*p.name) m.emplace_back("name", JsonValue::of_string(p.name));
    if (!p.worktree.empty()) m.emplace_back("worktree", JsonValue::of_string(p.worktree));
    // Ten active days make 20 sessions, split into 9, 5, 3 and 3. Eleven make 22, but rounding
    // down leaves 9, 5, 3 and 3 again.
    m.emplace_back("sessions", JsonValue::of_unsigned(days.size() * 2 * p.share / 1000));
    m.emplace_back("cost", JsonValue::of_double(part.cost()));
    m.emplace_back("tokens", part.json());
    project_rows.push_back(JsonValue::object(std::move(m)));
  }
  // Files under the projects' folders and HOME, most used first.
  const std::string demo = q.home + "/src/quillmarsh/", lantern = q.home + "/src/lantern/";
  const std::string paths[] = {demo + "src/main.cpp",      demo + "src/usage/chart.cpp", demo + "README.md",
                               lantern + "lantern.py",     lantern + "tests/test_lantern.py",
                               q.home + "/notes/todo.md",  q.home + "/.config/heron/settings.json",
                               demo + "src/usage/table.cpp", demo + "CMakeLists.txt", lantern + "docs/guide.md",
                               q.home + "/notes/ideas.md", demo + "src/app.cpp",    "/etc/hosts",
                               lantern + "setup.cfg"};
  std::vector<JsonValue> file_rows;
  // Seeded from the seed alone, so the small variation in the reads is the same for every period.
  Rng rng{data.seed};
  std::uint64_t weight = t.steps;
  for (const std::string& path : paths) {
    // The weight shrinks by a quarter from file to file. 100 steps give the first file 25 to 27
    // reads and 11 edits, and the second, at weight 75, 18 to 20 reads and 8 edits. Without steps
    // there are no edits and at most 2 reads.
    const std::uint64_t reads = weight / 4 + rng.below(3), edits = weight / 9;
    file_rows.push_back(JsonValue::object({{"path", JsonValue::of_string(path)},
                                           {"reads", JsonValue::of_unsigned(reads)},
                                           {"edits", JsonValue::of_unsigned(edits)}}));
    weight = weight * 3 / 4;
  }
  return JsonValue::object({{"days", JsonValue::array(std::move(day_rows))},
                            {"projects", JsonValue::array(std::move(project_rows))},
                            {"files", JsonValue::array(std::move(file_rows))}});
}

// A missing key keeps the default of UsageData, and other keys are ignored. The first bad value
// ends the parsing with its message.
std::expected<UsageData, std::string> parse_usage_member(k7_json::JsonRef member) {
  if (!member.is_object()) return std::unexpected(std::string("usage must be an object"));
  UsageData d;
  if (auto v = member.find("seed")) {
    const auto seed = v->as_unsigned();
    if (!seed) return std::unexpected(std::string("usage.seed must be a whole number"));
    d.seed = *seed;
  }
  if (auto v = member.find("days")) {
    const auto days = v->as_unsigned();
    // Checked before the cast to 32 bits, so no value is cut short, and the upper bound limits how
    // many days active_days has to walk through.
    if (!days || *days < 1 || *days > 20'000) return std::unexpected(std::string("usage.days must be 1..20000"));
    d.days = static_cast<std::uint32_t>(*days);
  }
  return d;
}

}  // namespace k7_fake_engine
