/*
 * Checks the decoding of session statistics, the usage breakdown and the cost summary by printing
 * the decoded value as JSON and comparing the text. Helper strings supply valid input and its
 * printed form, so a table row spells out little more than what differs. Statistics and usage data
 * meet in decode_session_stats: an error in the statistics fails the call, while an error in the
 * usage data only adds a usage_error and leaves its rows out. Decoded alone, the same usage data
 * reports that error as its result.
 */
#include "client/k7_engine/stats.hpp"

#include <gtest/gtest.h>

#include "client/k7_engine/tests/json_fixture.hpp"

#include <string>

#include "client/k7_json/json.hpp"

namespace k7_engine {
namespace {

using fixture::parse;

using k7_json::JsonValue;

// Token counts as the engine sends them and as to_json prints them.
const std::string kTok = R"({"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":5}})";
const std::string kTokOut = R"({"input":1,"output":2,"reasoning":3,"cache_read":4,"cache_write":5})";
// Printed for a day known from its activity alone, which has steps but no usage tokens.
const std::string kZeroOut = R"({"input":0,"output":0,"reasoning":0,"cache_read":0,"cache_write":0})";

// Valid statistics data; `extra` members come last and, for repeated keys,
// replace the earlier ones.
std::string stats(const std::string& extra = "") {
  // The cost 0.5 is the 500000000 in kTotalsOut, as costs are printed in whole billionths. A row
  // that passes a second cost of -0.01 relies on the parser letting the last of two equal keys
  // win.
  return R"({"activity":[],"models":[],"range":{"from":1,"to":2},"cost":0.5,"tokens":)" + kTok +
         R"(,"sessions":1,"subagents":2,"prompts":3,"steps":4,"activeDays":5,"streak":6)" + extra + "}";
}
// The printed totals of stats().
const std::string kTotalsOut = R"("range_from":1,"range_to":2,"cost":500000000,"tokens":)" + kTokOut +
                               R"(,"sessions":1,"subagents":2,"prompts":3,"steps":4,"active_days":5,"streak":6)";

// Cost, tokens and steps are given in their printed form, so a cost of 2 is handed over as
// 2000000000.
std::string day_out(const std::string& date, const std::string& cost, const std::string& tokens,
                    const std::string& steps) {
  return R"({"date":")" + date + R"(","cost":)" + cost + R"(,"tokens":)" + tokens + R"(,"steps":)" + steps + "}";
}

// Activity and models must be arrays, and counts must be non-negative and written without a
// fraction, so 3.0 and -1 fail; tools of the wrong shape are just an empty list. The arrays are
// looked at before the totals: with activity alone the error names models, though cost and tokens
// are missing as well. Two entries for 2024-01-02 with 3 and 5 steps give 5, not 8, and the days
// come out sorted by date.
TEST(DecodeSessionStats, StatisticsPart) {
  struct Row {
    const char* name;
    std::string stats;
    std::string expected;  // the members before the totals, or the error text
    bool ok;
  };
  const std::string no_usage_lists = R"("models":[],"projects":[],"files":[],"tools":[])";
  const Row rows[] = {
      {"empty activity", stats(), R"("days":[],)" + no_usage_lists, true},
      {"same date twice: later steps replace",
       stats(R"(,"activity":[{"date":"2024-01-02","steps":3},{"date":"2024-01-01","steps":1},{"date":"2024-01-02","steps":5}])"),
       R"("days":[)" + day_out("2024-01-01", "0", kZeroOut, "1") + "," + day_out("2024-01-02", "0", kZeroOut, "5") +
           "]," + no_usage_lists,
       true},
      {"models and tools",
       stats(R"(,"models":[{"model":{"id":"m","providerID":"p"},"steps":2,"cost":0.25,"tokens":)" + kTok +
             R"(}],"tools":{"usage":[{"name":"bash","calls":3,"failed":1}]})"),
       R"("days":[],"models":[{"model":{"id":"m","provider_id":"p"},"steps":2,"cost":250000000,"tokens":)" + kTokOut +
           R"(}],"projects":[],"files":[],"tools":[{"name":"bash","calls":3,"failed":1}])",
       true},
      {"tools without an array usage is empty", stats(R"(,"tools":{"usage":{}})"), R"("days":[],)" + no_usage_lists,
       true},
      {"tools not an object is empty", stats(R"(,"tools":[{"name":"x"}])"), R"("days":[],)" + no_usage_lists, true},
      {"null data", "null", "Engine JSON missing array activity", false},
      {"activity not an array", stats(R"(,"activity":{})"), "Engine JSON missing array activity", false},
      {"activity without date", stats(R"(,"activity":[{"steps":1}])"), "Engine JSON missing string date", false},
      {"activity steps 3.0", stats(R"(,"activity":[{"date":"d","steps":3.0}])"), "Invalid Engine stats response",
       false},
      {"activity without steps", stats(R"(,"activity":[{"date":"d"}])"), "Invalid Engine stats response", false},
      {"no models", R"({"activity":[]})", "Engine JSON missing array models", false},
      {"model row without model",
       stats(R"(,"models":[{"steps":1,"cost":0,"tokens":)" + kTok + "}]"), "Engine JSON missing string id", false},
      {"model row with bad steps",
       stats(R"(,"models":[{"model":{"id":"m","providerID":"p"},"steps":-1,"cost":0,"tokens":)" + kTok + "}]"),
       "Invalid Engine stats response", false},
      {"model row with bad tokens",
       stats(R"(,"models":[{"model":{"id":"m","providerID":"p"},"steps":1,"cost":0,"tokens":{}}])"),
       "Invalid Engine stats response", false},
      {"tool row without name", stats(R"(,"tools":{"usage":[{"calls":1,"failed":0}]})"),
       "Engine JSON missing string name", false},
      {"tool row with text count", stats(R"(,"tools":{"usage":[{"name":"t","calls":"1","failed":0}]})"),
       "Invalid Engine stats response", false},
      {"negative cost", stats(R"(,"cost":-0.01)"), "Invalid Engine stats response", false},
      {"missing tokens", stats(R"(,"tokens":null)"), "Invalid Engine stats response", false},
      {"sessions as 1.0", stats(R"(,"sessions":1.0)"), "Invalid Engine stats response", false},
      {"streak negative", stats(R"(,"streak":-1)"), "Invalid Engine stats response", false},
      {"activeDays missing", R"({"activity":[],"models":[],"cost":0,"tokens":)" + kTok +
                                 R"(,"sessions":1,"subagents":2,"prompts":3,"steps":4,"streak":6})",
       "Invalid Engine stats response", false},
  };
  for (const auto& row : rows) {
    const JsonValue data = parse(row.stats);
    // Valid but empty usage data keeps usage_error out of the printed text and leaves the
    // statistics data as the sole cause of a failure.
    const JsonValue usage = parse(R"({"days":[],"projects":[],"files":[]})");
    auto decoded = decode_session_stats(data, usage);
    // A mismatch must end the test here, since the code below would otherwise read a value or an
    // error that is not there.
    ASSERT_EQ(decoded.has_value(), row.ok) << row.name << ": " << (decoded ? "" : decoded.error());
    if (row.ok) {
      EXPECT_EQ(k7_json::to_json_text(to_json(*decoded)), "{" + row.expected + "," + kTotalsOut + "}") << row.name;
    } else {
      EXPECT_EQ(decoded.error(), row.expected) << row.name;
    }
  }
}

// Unlike the counts, odd bounds are not refused but made to fit an unsigned 64-bit number: -5
// becomes 0, the .9 is cut off, a null range or a bound given as text reads as 0, and 1e30 stops
// at the largest value, 18446744073709551615.
TEST(DecodeSessionStats, RangeBounds) {
  struct Row {
    const char* range;
    const char* from_to;
  };
  const Row rows[] = {
      {R"(,"range":{"from":-5,"to":1700000000000.9})", R"("range_from":0,"range_to":1700000000000)"},
      {R"(,"range":null)", R"("range_from":0,"range_to":0)"},
      {R"(,"range":{"from":"1","to":1e30})", R"("range_from":0,"range_to":18446744073709551615)"},
      {R"(,"range":{"from":-0,"to":7})", R"("range_from":0,"range_to":7)"},
  };
  for (const auto& row : rows) {
    // The failed usage request must not disturb the range. The parsed input ends with this
    // statement, so the decoded value printed below has to stand without it.
    auto decoded = decode_session_stats(parse(stats(row.range)), std::unexpected(std::string("x")));
    ASSERT_TRUE(decoded.has_value()) << row.range;
    const std::string text = k7_json::to_json_text(to_json(*decoded));
    EXPECT_NE(text.find(row.from_to), std::string::npos) << row.range << " -> " << text;
  }
}

// Activity supplies the steps and usage the cost and tokens, joined by date. 2024-01-01 is known
// to activity alone and gets zero cost, 2024-01-02 to usage alone and gets 0 steps, and 2024-01-03
// has both. Its two usage rows cost 1 and 2, and the later one wins with 2000000000 instead of the
// sum. An empty project name is left out of the output.
TEST(DecodeSessionStats, UsagePartMergesOrFailsSoftly) {
  struct Row {
    const char* name;
    std::optional<std::string> usage;  // the usage data, or nullopt for a failed request
    std::string expected;              // members before the totals
  };
  const std::string activity =
      R"(,"activity":[{"date":"2024-01-03","steps":7},{"date":"2024-01-01","steps":2}])";
  // The activity arrives with the 3rd before the 1st, and the days are printed in date order. This
  // is also what remains of the days when the usage data fails.
  const std::string steps_only = R"("days":[)" + day_out("2024-01-01", "0", kZeroOut, "2") + "," +
                                 day_out("2024-01-03", "0", kZeroOut, "7") + "]";
  const std::string empty_lists = R"("models":[],"projects":[],"files":[],"tools":[])";
  // One bad usage row throws out the whole usage part: a file whose reads are given as 1.0 also
  // costs the valid day 2024-01-02 and the project p, so no half-merged usage appears beside the
  // usage_error.
  const Row rows[] = {
      {"usage days merge by date",
       R"({"days":[{"date":"2024-01-02","cost":0.000000001,"tokens":)" + kTok +
           R"(},{"date":"2024-01-03","cost":1,"tokens":)" + kTok + R"(},{"date":"2024-01-03","cost":2,"tokens":)" +
           kTok +
           R"(}],"projects":[{"id":"p1","name":"","sessions":2,"cost":0,"tokens":)" + kTok +
           R"(}],"files":[{"path":"C:\\a.txt","reads":1,"edits":0}]})",
       R"("days":[)" + day_out("2024-01-01", "0", kZeroOut, "2") + "," + day_out("2024-01-02", "1", kTokOut, "0") +
           "," + day_out("2024-01-03", "2000000000", kTokOut, "7") +
           R"(],"models":[],"projects":[{"id":"p1","sessions":2,"cost":0,"tokens":)" + kTokOut +
           R"(}],"files":[{"path":"C:\\a.txt","reads":1,"edits":0}],"tools":[])"},
      {"failed usage request", std::nullopt,
       steps_only + R"(,"models":[],"projects":[],"files":[],"tools":[],"usage_error":"Engine request failed")"},
      {"usage without files",
       R"({"days":[{"date":"2024-01-02","cost":1,"tokens":)" + kTok + R"(}],"projects":[]})",
       steps_only + "," + empty_lists + R"(,"usage_error":"Engine JSON missing array files")"},
      {"usage null", "null", steps_only + "," + empty_lists + R"(,"usage_error":"Engine JSON missing array days")"},
      {"bad usage row leaves projects and days out",
       R"({"days":[{"date":"2024-01-02","cost":1,"tokens":)" + kTok +
           R"(}],"projects":[{"id":"p","sessions":1,"cost":0,"tokens":)" + kTok +
           R"(}],"files":[{"path":"f","reads":1.0,"edits":0}]})",
       steps_only + "," + empty_lists + R"(,"usage_error":"Invalid Engine usage response")"},
      {"project without id", R"({"days":[],"projects":[{"name":"x"}],"files":[]})",
       steps_only + "," + empty_lists + R"(,"usage_error":"Engine JSON missing string id")"},
  };
  for (const auto& row : rows) {
    const JsonValue data = parse(stats(activity));
    // Declared outside the if, because usage still refers to it when decode_session_stats runs.
    JsonValue usage_value;
    // Starts as a failed request; the row without usage data finds this text again, unchanged, in
    // usage_error.
    std::expected<k7_json::JsonRef, std::string> usage = std::unexpected(std::string("Engine request failed"));
    if (row.usage) {
      usage_value = parse(*row.usage);
      usage = usage_value;
    }
    auto decoded = decode_session_stats(data, usage);
    ASSERT_TRUE(decoded.has_value()) << row.name << ": " << decoded.error();
    EXPECT_EQ(k7_json::to_json_text(to_json(*decoded)), "{" + row.expected + "," + kTotalsOut + "}") << row.name;
  }
}

// Here the days keep their received order b, a, c instead of being sorted. Costs are rounded to
// the nearest billionth: 0.1234567894 is 123456789.4 billionths and becomes 123456789, while
// 0.0000000025 is 2.5 and becomes 3. A cost of -0 is accepted as 0, but -1 is an error. A missing
// name or a worktree that is not a string is left out of the output and does not fail the row.
TEST(DecodeUsageBreakdown, RowsAndTexts) {
  struct Row {
    const char* name;
    std::string usage;
    std::string expected;
    bool ok;
  };
  // The order of the checks decides the error text. A file with path 1 and reads of -1 is wrong
  // twice and reports the path, because the text member is read before the counts.
  const Row rows[] = {
      {"empty", R"({"days":[],"projects":[],"files":[]})", R"({"days":[],"projects":[],"files":[]})", true},
      {"cost rounding and rows in order",
       R"({"days":[{"date":"b","cost":0.1234567894,"tokens":)" + kTok + R"(},{"date":"a","cost":0.0000000025,"tokens":)" +
           kTok + R"(},{"date":"c","cost":-0,"tokens":)" + kTok +
           R"(}],"projects":[{"id":"p","name":"N","worktree":"/w","sessions":0,"cost":3,"tokens":)" + kTok +
           R"(},{"id":"q","worktree":5,"sessions":1,"cost":0,"tokens":)" + kTok +
           R"(}],"files":[{"path":"","reads":0,"edits":18446744073709551615}]})",
       R"({"days":[{"date":"b","cost":123456789,"tokens":)" + kTokOut + R"(},{"date":"a","cost":3,"tokens":)" +
           kTokOut + R"(},{"date":"c","cost":0,"tokens":)" + kTokOut +
           R"(}],"projects":[{"id":"p","name":"N","worktree":"/w","sessions":0,"cost":3000000000,"tokens":)" +
           kTokOut + R"(},{"id":"q","sessions":1,"cost":0,"tokens":)" + kTokOut +
           R"(}],"files":[{"path":"","reads":0,"edits":18446744073709551615}]})",
       true},
      {"arrays checked in order", R"({"files":[],"projects":[]})", "Engine JSON missing array days", false},
      {"no projects", R"({"days":[],"files":[]})", "Engine JSON missing array projects", false},
      {"no files", R"({"days":[],"projects":[]})", "Engine JSON missing array files", false},
      {"day without date", R"({"days":[{"cost":1}],"projects":[],"files":[]})", "Engine JSON missing string date",
       false},
      {"negative day cost", R"({"days":[{"date":"d","cost":-1,"tokens":)" + kTok + R"(}],"projects":[],"files":[]})",
       "Invalid Engine usage response", false},
      {"day cost as text", R"({"days":[{"date":"d","cost":"1","tokens":)" + kTok + R"(}],"projects":[],"files":[]})",
       "Invalid Engine usage response", false},
      {"project sessions 3.0",
       R"({"days":[],"projects":[{"id":"p","sessions":3.0,"cost":0,"tokens":)" + kTok + R"(}],"files":[]})",
       "Invalid Engine usage response", false},
      {"file without path", R"({"days":[],"projects":[],"files":[{"reads":1,"edits":1}]})",
       "Engine JSON missing string path", false},
      {"file path read before counts", R"({"days":[],"projects":[],"files":[{"path":1,"reads":-1}]})",
       "Engine JSON missing string path", false},
  };
  for (const auto& row : rows) {
    auto decoded = decode_usage_breakdown(parse(row.usage));
    ASSERT_EQ(decoded.has_value(), row.ok) << row.name << ": " << (decoded ? "" : decoded.error());
    // One column serves both outcomes: the printed JSON for a valid row, the error text for the
    // others.
    EXPECT_EQ(row.ok ? k7_json::to_json_text(to_json(*decoded)) : decoded.error(), row.expected) << row.name;
  }
}

TEST(DecodeStatsSummary, DayThenAllTime) {
  struct Row {
    const char* name;
    std::string all_time, day;
    std::string expected;
    bool ok;
  };
  const std::string all = R"({"cost":1.5,"tokens":)" + kTok + R"(,"sessions":9})";
  const std::string day = R"({"cost":0.25,"tokens":)" + kTok + "}";
  const Row rows[] = {
      {"valid", all, day,
       R"({"day_cost":250000000,"day_tokens":)" + kTokOut + R"(,"total_cost":1500000000,"total_tokens":)" + kTokOut +
           R"(,"sessions":9})",
       true},
      {"day data null", all, "null", "Invalid Engine stats response", false},
      {"all-time sessions negative", R"({"cost":1.5,"tokens":)" + kTok + R"(,"sessions":-9})", day,
       "Invalid Engine stats response", false},
      {"all-time cost missing", R"({"tokens":)" + kTok + R"(,"sessions":9})", day, "Invalid Engine stats response",
       false},
  };
  for (const auto& row : rows) {
    auto decoded = decode_stats_summary(parse(row.all_time), parse(row.day));
    ASSERT_EQ(decoded.has_value(), row.ok) << row.name;
    EXPECT_EQ(row.ok ? k7_json::to_json_text(to_json(*decoded)) : decoded.error(), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace k7_engine
