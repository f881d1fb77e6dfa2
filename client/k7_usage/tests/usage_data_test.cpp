// Formats, the four tables and the load state of the usage data.
#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "client/k7_usage/usage.hpp"

namespace k7_usage {
namespace {

using namespace std::chrono_literals;

// Checks the texts, tables and load bookkeeping behind the usage data. The format tests call the
// text functions directly, and the table tests pass hand-built stats through summarize_usage. The
// load tests drive a UsageState with a fake clock: load_if_stale or load_now returns a command and
// marks its period as in flight, and apply_usage stores the answer and clears the mark if the keys
// match. That single in-flight mark is shared by all periods, so the order of calls matters.
TEST(UsageFormats, CompactCount) {
  // Values round to a whole number before the unit is chosen, so 999.5 is already 1K. The scaled
  // value then gets one decimal, and ".0" is dropped: 1049 gives 1.0 and so "1K". B is the largest
  // unit, negatives and NaN count as 0, and huge values stop at the 64-bit maximum.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},           {-5, "0"},          {999.4, "999"},       {999.5, "1K"},
      {1049, "1K"},       {1250, "1.2K"},     {1500, "1.5K"},       {2000, "2K"},
      {1'234'567, "1.2M"}, {1'500'000, "1.5M"}, {999'950, "1000K"}, {3e9, "3B"},
      {std::numeric_limits<double>::quiet_NaN(), "0"}, {1e30, "18446744073.7B"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(compact_count(x), want) << x;
}

TEST(UsageFormats, CostText) {
  EXPECT_EQ(cost_text(0), "$0.00");
  // The amount is in billionths of a dollar, so this is 0.05. Amounts above zero and below $0.10
  // get four decimals, the others two.
  EXPECT_EQ(cost_text(50'000'000), "$0.0500");
  EXPECT_EQ(cost_text(100'000'000), "$0.10");
  EXPECT_EQ(cost_text(12'345'000'000), "$12.35");
  EXPECT_EQ(cost_text(4'200'000), "$0.0042");
  EXPECT_EQ(cost_text(std::numeric_limits<std::uint64_t>::max()), "$18446744073.71");
  // dollar_text takes dollars, not billionths, and shows a negative amount as zero.
  EXPECT_EQ(dollar_text(-1), "$0.00");
}

TEST(UsageFormats, ShortenHome) {
  const std::optional<std::string> ada = "/home/ada";
  EXPECT_EQ(shorten_home("/home/ada", ada), "~");
  EXPECT_EQ(shorten_home("/home/ada/x", ada), "~/x");
  // The home must end at a "/" or at the end of the path. Sharing the first letters of a longer
  // folder name is not enough, and the backslash in the next case does not count as a separator.
  EXPECT_EQ(shorten_home("/home/adam/x", ada), "/home/adam/x");
  EXPECT_EQ(shorten_home("/home/ada\\x", ada), "/home/ada\\x");
  EXPECT_EQ(shorten_home("/home/ada/x", std::nullopt), "/home/ada/x");
  EXPECT_EQ(shorten_home("/home/ada/x", std::string()), "/home/ada/x");
  // The byte 0xff cannot occur in UTF-8, and such a path is left as it is even though the home
  // matches it.
  EXPECT_EQ(shorten_home("/home/\xff/x", std::string("/home/\xff")), "/home/\xff/x");
}

TEST(UsageFormats, CountWords) {
  // Only a count of 1 takes the singular; zero uses the plural, as Italian does.
  const std::tuple<CountWord, const char*, const char*, const char*> words[] = {
      {CountWord::Request, "0 richieste", "1 richiesta", "2 richieste"},
      {CountWord::Session, "0 sessioni", "1 sessione", "2 sessioni"},
      {CountWord::Call, "0 chiamate", "1 chiamata", "2 chiamate"},
      {CountWord::Error, "0 errori", "1 errore", "2 errori"},
      {CountWord::Read, "0 letture", "1 lettura", "2 letture"},
      {CountWord::Edit, "0 modifiche", "1 modifica", "2 modifiche"},
  };
  for (const auto& [word, zero, one, two] : words) {
    EXPECT_EQ(count_text(0, word), zero);
    EXPECT_EQ(count_text(1, word), one);
    EXPECT_EQ(count_text(2, word), two);
  }
}

TEST(UsageFormats, ContextNumbersAndTexts) {
  // A share above zero but under one percent shows as "<1". 0.996 would round to 100 but is held
  // at 99, so that "100" appears only once the window is really full. Values over the limit are
  // not capped, and negative ones become 0.
  const std::pair<double, const char*> percents[] = {{0, "0"},       {0.004, "<1"},  {0.40, "40"},  {0.985, "99"},
                                                      {0.996, "99"}, {0.9999, "99"}, {1.0, "100"}, {1.3, "130"},
                                                      {-0.2, "0"}};
  for (const auto& [occupancy, want] : percents) EXPECT_EQ(percentage_text(occupancy), want) << occupancy;
  EXPECT_EQ(occupancy_text(0.5, true), "50% of limit");
  // The second argument tells the two unknown cases apart: a measurement without a usable window,
  // and no measurement yet.
  EXPECT_EQ(occupancy_text(std::nullopt, true), "Context window unknown");
  EXPECT_EQ(occupancy_text(std::nullopt, false), "Awaiting measurement");
  EXPECT_EQ(context_header_summary(51'000, 200'000), "~51K / 200K tokens");
  EXPECT_EQ(context_header_summary(51'000, std::nullopt), "~51K tokens");
  EXPECT_EQ(context_header_summary(std::nullopt, 0), "0 token window");
  EXPECT_EQ(context_header_summary(std::nullopt, std::nullopt), "");

  // The fields are input, output, reasoning, cache read and cache write. The request total is 100
  // + 20 + 5 + 300 + 75 = 500, half of the 1000 window. Input context is 100 + 300 + 75 = 475 and
  // the reply part is 20 + 5 = 25.
  const k7_engine::TokenUsage last{100, 20, 5, 300, 75};
  ContextNumbers n = context_numbers(last, 1000, std::nullopt, std::nullopt);
  EXPECT_EQ(n.request_total, 500.0);
  EXPECT_EQ(n.occupancy, 0.5);
  EXPECT_EQ(n.input_context, 475.0);
  EXPECT_EQ(n.reply_part, 25.0);
  EXPECT_FALSE(n.chat_processed);
  // A window of 0 is unknown; the chat's counts take the reply estimate.
  n = context_numbers(last, 0, k7_engine::TokenUsage{1, 2, 3, 4, 5}, 10);
  EXPECT_FALSE(n.occupancy);
  // The chat's 1 + 2 + 3 + 4 + 5 = 15 plus the estimate of 10 gives 25. Its output is 2 + 3 + 10 =
  // 15.
  EXPECT_EQ(n.chat_processed, 25.0);
  EXPECT_EQ(n.chat_output, 15.0);
  n = context_numbers(std::nullopt, 1000, std::nullopt, 7);
  EXPECT_FALSE(n.request_total);
  // Without any measured usage, the reply estimate alone is the processed count.
  EXPECT_EQ(n.chat_processed, 7.0);
}

k7_engine::ProjectUsageRow project(std::string id, std::optional<std::string> name,
                                   std::optional<std::string> worktree, std::uint64_t sessions = 1) {
  k7_engine::ProjectUsageRow p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.worktree = std::move(worktree);
  p.sessions = sessions;
  return p;
}

// Fixes the zone and the home directory, so the tables can be checked for "~" without reading the
// machine's own environment.
UsageSummary tables_of(const k7_engine::SessionStats& stats, const std::vector<k7_engine::ModelInfo>& models = {}) {
  return summarize_usage(stats, models, 20'000, "UTC", std::string("/home/ada"));
}

TEST(UsageTables, Models) {
  k7_engine::SessionStats stats;
  k7_engine::ModelUsageRow known;
  known.model = {"m1", "prov", std::nullopt};
  known.steps = 1;
  known.cost = 5;
  known.tokens = {1, 1, 1, 1, 1};
  // This id is not in the model list, so the row falls back to showing the id as its name.
  k7_engine::ModelUsageRow missing = known;
  missing.model = {"ghost", "prov", std::nullopt};
  missing.steps = 2;
  missing.cost = 9;
  missing.tokens = {1, 0, 0, 0, 0};
  k7_engine::ModelUsageRow variant = known;
  variant.model.variant = "high";
  variant.steps = 0;
  variant.cost = 5;
  stats.models = {known, missing, variant};
  k7_engine::ModelInfo info;
  info.model = {"m1", "prov", std::nullopt};
  info.name = "Model One";
  // Same id under another provider, and passed first in the list: a lookup by id alone would pick
  // "Wrong".
  k7_engine::ModelInfo other = info;
  other.model.provider_id = "elsewhere";
  other.name = "Wrong";
  const UsageSummary s = tables_of(stats, {other, info});
  // metric1 is the sum of the five token counts and metric2 the cost. The rows keep the order of
  // the stats.
  const std::vector<UsageTableRow> want = {
      {"Model One", "prov \u00b7 1 richiesta", "", 5, 5},
      {"ghost", "prov \u00b7 2 richieste", "", 1, 9},
      {"Model One \u00b7 high", "prov \u00b7 0 richieste", "", 5, 5},
  };
  EXPECT_EQ(s.models.rows, want);
  // Stable orders, largest first: equal measures keep the table's order.
  EXPECT_EQ(s.models.by_metric1, (std::vector<std::uint32_t>{0, 2, 1}));
  // The order lists are indexes into the rows. Costs of 5, 9 and 5 put row 1 first, then rows 0
  // and 2 in table order.
  EXPECT_EQ(s.models.by_metric2, (std::vector<std::uint32_t>{1, 0, 2}));
}

TEST(UsageTables, ProjectsAndTools) {
  k7_engine::SessionStats stats;
  // A project shows its name, else the last part of its worktree, split at either kind of slash
  // with trailing ones ignored, else "Progetto". The id "global" has its own text. A worktree of
  // "/" gives no name and is left out of the detail.
  stats.projects = {
      project("p1", "Named", "/home/ada/site", 2),
      project("p2", std::nullopt, "C:\\work\\site\\"),
      project("global", std::nullopt, "/", 0),
      project("p3", std::nullopt, "/"),
      project("p4", std::nullopt, std::nullopt),
      project("p5", std::nullopt, "/srv/app//"),
  };
  k7_engine::ToolUsageRow bash{"bash", 12, 0};
  k7_engine::ToolUsageRow edit{"edit", 1, 1};
  stats.tools = {edit, bash};
  const UsageSummary s = tables_of(stats);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Named", "2 sessioni \u00b7 ~/site"},
      {"site", "1 sessione \u00b7 C:\\work\\site\\"},
      {"Senza progetto", "0 sessioni"},
      {"Progetto", "1 sessione"},
      {"Progetto", "1 sessione"},
      {"app", "1 sessione \u00b7 /srv/app//"},
  };
  ASSERT_EQ(s.projects.rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(s.projects.rows[i].name, want[i].first) << i;
    EXPECT_EQ(s.projects.rows[i].detail, want[i].second) << i;
  }
  // The detail holds the error count and stays empty when nothing failed. Both metrics are the
  // number of calls.
  const std::vector<UsageTableRow> tools = {{"edit", "1 errore", "1 chiamata", 1, 1},
                                            {"bash", "", "12 chiamate", 12, 12}};
  EXPECT_EQ(s.tools.rows, tools);
  EXPECT_EQ(s.tools.by_metric1, (std::vector<std::uint32_t>{1, 0}));
}

TEST(UsageTables, Files) {
  k7_engine::SessionStats stats;
  // The longest worktree that contains the file gives the label. "/w/app" and "/w/app/" are the
  // same prefix, and the later project wins, hence "Later" and not "App". The root "/" is not used
  // as a prefix, or it would claim every absolute path.
  stats.projects = {project("w", std::nullopt, "/w/"), project("app", "App", "/w/app"),
                    project("root", std::nullopt, "/"), project("dup", "Later", "/w/app/")};
  struct FileCase {
    const char* path;
    std::uint64_t reads, edits;
    UsageTableRow want;
  };
  // metric1 is reads plus edits. A zero count is left out of the value unless both are zero, which
  // shows "0 letture". The path "/w/app" is not inside its own project, so it falls to "w". A path
  // with backslashes is not split and stays whole as the name.
  const FileCase files[] = {
      {"/w/app/src/notes.txt", 3, 1, {"notes.txt", "Later \u00b7 src", "3 letture \u00b7 1 modifica", 4, 0}},
      {"/w/app/README", 1, 0, {"README", "Later", "1 lettura", 1, 0}},
      {"/w/other/a.md", 0, 2, {"a.md", "w \u00b7 other", "2 modifiche", 2, 0}},
      {"/home/ada/x/y.txt", 0, 0, {"y.txt", "~/x", "0 letture", 0, 0}},
      {"plain", 1, 0, {"plain", "", "1 lettura", 1, 0}},
      {"C:\\w\\app\\f.txt", 1, 0, {"C:\\w\\app\\f.txt", "", "1 lettura", 1, 0}},
      {"/w/app", 1, 0, {"app", "w", "1 lettura", 1, 0}},
  };
  for (const FileCase& f : files) stats.files.push_back({f.path, f.reads, f.edits});
  const UsageSummary s = tables_of(stats);
  ASSERT_EQ(s.files.size(), std::size(files));
  for (std::size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(s.files[i], files[i].want) << files[i].path;

  // Two prefixes "/w/" and "/w/app/" (labels "w" and "App").
  k7_engine::SessionStats two;
  two.projects = {project("w", std::nullopt, "/w/"), project("app", "App", "/w/app/")};
  two.files = {{"/w/app/src/notes.txt", 1, 0}, {"/w/app/README", 1, 0}};
  const UsageSummary t = tables_of(two);
  EXPECT_EQ(t.files[0].name, "notes.txt");
  EXPECT_EQ(t.files[0].detail, "App \u00b7 src");
  EXPECT_EQ(t.files[1].detail, "App");
}

// --- load state -----------------------------------------------------------------

std::optional<std::uint32_t> load_key(const std::optional<k7_engine::EngineCommand>& cmd) {
  EXPECT_TRUE(cmd.has_value());
  const auto* load = cmd ? std::get_if<k7_engine::EngineCommand::LoadUsage>(&*cmd) : nullptr;
  EXPECT_NE(load, nullptr);
  // Empty is also the key for all time, so a missing command looks the same in the result; the two
  // checks above are what report it.
  return load ? load->days : std::nullopt;
}

TEST(UsageLoads, FreshnessAndOneLoadAtATime) {
  platform::FakeClock clock;
  UsageState u;
  u.time_zone = "UTC";
  EXPECT_EQ(load_key(u.load_if_stale(clock.now())), 30u);
  EXPECT_TRUE(u.loading());
  // Another period while 30 days load: nothing, and not loading itself.
  u.period = UsagePeriod::Last7Days;
  // One load in flight blocks every period, and load_now is held back as well. loading() is about
  // the selected period only, so it turns false here.
  EXPECT_FALSE(u.load_if_stale(clock.now()));
  EXPECT_FALSE(u.load_now(clock.now()));
  EXPECT_FALSE(u.loading());
  // An answer for another key leaves the load in flight.
  u.apply_usage(90, std::unexpected(std::string("x")), {}, clock);
  EXPECT_EQ(u.in_flight, std::optional<PeriodKey>(30));
  u.apply_usage(30, k7_engine::SessionStats{}, {}, clock);
  EXPECT_FALSE(u.in_flight);
  ASSERT_NE(u.entry(30), nullptr);
  EXPECT_TRUE(u.entry(30)->result.has_value());

  u.period = UsagePeriod::Last30Days;
  clock.advance(119'900ms);
  EXPECT_FALSE(u.load_if_stale(clock.now()));  // 119.9 s: fresh
  clock.advance(100ms);
  // Exactly 120 s counts as stale. This call also puts the 30-day load in flight again, which the
  // error answer below then completes.
  EXPECT_EQ(load_key(u.load_if_stale(clock.now())), 30u);  // 120 s: stale

  // An error entry is fresh for 120 s too; all time has no day count.
  u.apply_usage(30, std::unexpected(std::string("Engine down")), {}, clock);
  EXPECT_EQ(u.entry(30)->result.error(), "Engine down");
  EXPECT_FALSE(u.load_if_stale(clock.now()));
  EXPECT_EQ(load_key(u.load_now(clock.now())), 30u);  // refresh and retry ignore the age
  u.drop_in_flight(30);
  u.period = UsagePeriod::AllTime;
  EXPECT_EQ(load_key(u.load_if_stale(clock.now())), std::nullopt);
  // The key is itself optional, so there are two levels: an empty outer value means no load, and a
  // present but empty inner one means all time is loading.
  EXPECT_EQ(u.in_flight, std::optional<PeriodKey>(PeriodKey()));  // all time in flight
  u.drop_in_flight(7);  // another key: kept
  EXPECT_TRUE(u.in_flight);
  // Here the empty value is the all-time key, not a request to drop whatever is in flight.
  u.drop_in_flight(std::nullopt);
  EXPECT_FALSE(u.in_flight);
}

TEST(UsageLoads, AnUnansweredLoadIsLostAfterSixtySeconds) {
  platform::FakeClock clock;
  UsageState u;
  // The default 30-day load starts at the clock's first instant, and the 60 s are counted from
  // here.
  ASSERT_TRUE(u.load_if_stale(clock.now()));
  u.period = UsagePeriod::Last90Days;
  clock.advance(59'999ms);
  EXPECT_FALSE(u.load_if_stale(clock.now()));
  clock.advance(1ms);
  // At exactly 60,000 ms the old load no longer blocks, and the new one takes over the in-flight
  // mark with key 90.
  EXPECT_EQ(load_key(u.load_if_stale(clock.now())), 90u);
  // The lost answer arriving late is stored under its own key and leaves
  // the new load in flight.
  u.time_zone = "UTC";
  u.apply_usage(30, k7_engine::SessionStats{}, {}, clock);
  EXPECT_EQ(u.in_flight, std::optional<PeriodKey>(90));
  EXPECT_NE(u.entry(30), nullptr);
}

}  // namespace
}  // namespace k7_usage
