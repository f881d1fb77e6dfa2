/*
 * Checks the engine queries at two levels: plain functions that build request paths and compute
 * start times, then complete queries against a fake HTTP engine. For the second kind, a QueryRig
 * starts an engine and builds a context pointing at it. A test scripts answers first, runs a
 * query, takes the resulting update from the rig's channel, and may then compare the request log
 * and the repaint count. The wall clock is fixed, so time-dependent targets can be written as
 * exact strings. Table tests that send requests build a new rig for each row, so faults, log
 * entries and counts do not carry over.
 */
#include "client/k7_engine/queries.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "client/k7_engine/tests/event_wait.hpp"
#include "client/k7_engine/worker.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace {

using namespace k7_engine;
using namespace std::chrono_literals;
using k7_engine::testing::kEventWait;
using k7_fake_engine::Fault;
using k7_fake_engine::FakeEngine;

// A clock whose wall reading is fixed; the steady side is the real one.
class WallClock final : public platform::Clock {
 public:
  explicit WallClock(std::int64_t wall) : wall_(wall) {}
  // Deadlines are steady times, so this side has to keep moving: with a frozen reading, a wait for
  // a deadline computed from it would not match the real condition variable used below.
  platform::SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t wall_ms() const override { return wall_; }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, platform::SteadyTime deadline,
                  const std::function<bool()>& ready) const override {
    // The predicate form absorbs spurious wake-ups and returns the value of ready() at the end, so
    // false means the deadline passed with the condition still unmet.
    return cv.wait_until(lock, deadline, ready);
  }

 private:
  std::int64_t wall_;
};

// 24 * 3600 * 1000 milliseconds. It is a fixed length, so it only equals a local calendar day
// where the zone does not change its offset that day.
constexpr std::int64_t kDayMs = 86'400'000;

// Days since 1970-01-01 of a Gregorian date (month 1..12).
std::int64_t days_since_epoch_for_test(int y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so the shifted year must not be negative.
  const int era = y / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. For 5 November: (153 * 8 + 2) / 5 = 245 days before the
  // month, plus 4, gives 249.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 Gregorian years, and 719468 the days from 0000-03-01 to
  // 1970-01-01. For 2023-11-05: era 5 and doe 8649 give 730485 + 8649 - 719468 = 19666.
  return era * 146097LL + doe - 719468;
}
// 2024-05-15T13:00:00Z
constexpr std::int64_t kMay15 = 1'715'778'000'000;

// A fake engine and a query context against it; updates land in `updates`.
struct QueryRig {
  // The same password goes to the engine and to the context, so the two agree whichever one a test
  // picks. The repaint callback captures this, so a rig has to stay where it was built.
  explicit QueryRig(std::string password = "pw-secret", std::int64_t wall = kMay15, std::string zone = "UTC")
      : engine({password, k7_fake_engine::demo_scenario(), "", 0}) {
    // ASSERT_TRUE cannot be used in a constructor because it returns from the function. A failed
    // start is recorded here and the test body still runs.
    EXPECT_TRUE(engine.start().has_value());
    auto opt = std::make_shared<EngineOptions>();
    opt->clock = std::make_shared<WallClock>(wall);
    opt->time_zone = std::move(zone);
    options = opt;
    auto [tx, rx] = platform::make_channel<EngineUpdate>();
    updates = std::move(rx);
    context = QueryContext{{engine.origin(), password, "/proj"}, build_http_agent(*opt), std::move(tx),
                           [this] { ++repaints; }};
  }
  // Scripted 200 answer for every GET of `path`.
  void answer(std::string path, std::string body, int status = 200) {
    Fault f;
    f.method = "GET";
    f.path = std::move(path);
    f.status = status;
    f.body = std::move(body);
    engine.add_fault(std::move(f));
  }
  // Waits at most kEventWait. On a timeout the test is marked failed and an Error update is
  // returned, so a later get_if for the expected kind yields null and a std::get throws instead of
  // reading an empty optional.
  EngineUpdate next() {
    auto u = updates.recv_until(std::chrono::steady_clock::now() + kEventWait);
    EXPECT_TRUE(u.has_value());
    return u ? std::move(*u) : EngineUpdate{EngineUpdate::Error{"no update"}};
  }
  // Takes one target per log entry without filtering, so comparing the whole list also catches an
  // extra or repeated request.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& e : engine.log()) out.push_back(e.target);
    return out;
  }

  // Declared first, so it is constructed before the context that needs its origin and destroyed
  // after it.
  FakeEngine engine;
  std::shared_ptr<const EngineOptions> options;
  platform::Receiver<EngineUpdate> updates;
  QueryContext context;
  std::atomic<int> repaints{0};
};

std::string elements(std::size_t n) {
  std::string body = "{\"data\":[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) body += ',';
    body += fmt::format(R"({{"entry":{{"path":"f{}.txt"}},"line":{},"text":"hit\n"}})", i, i + 1);
  }
  return body + "]}";
}

// ---------------------------------------------------------------------------

TEST(EngineQueries, PathTable) {
  struct Row {
    std::string got;
    std::string want;
  };
  const std::string dir = "/home/u/my app";
  const std::string enc = "%2Fhome%2Fu%2Fmy%20app";
  // The rows fix the parameter order as well as the escaping. An empty include pattern leaves its
  // parameter out, and a missing start does the same, while a start of 0 is still sent. 1 << 70
  // does not fit in 64 bits and must come out in full. The search limit of 501 is one above the
  // 500 matches kept, so an extra match shows that there were more.
  const Row rows[] = {
      {find_query_path(dir, "ma in"), "/api/fs/find?query=ma%20in&limit=30&location%5Bdirectory%5D=" + enc},
      {grep_query_path(dir, {"a(b", "", false, false}),
       "/api/experimental/fs/grep?pattern=a%28b&literal=false&caseSensitive=false&limit=501&location%5Bdirectory%5D=" +
           enc},
      {grep_query_path(dir, {"x", "*.cpp", true, true}),
       "/api/experimental/fs/grep?pattern=x&literal=true&caseSensitive=true&limit=501&include=%2A.cpp"
       "&location%5Bdirectory%5D=" +
           enc},
      {grep_query_path(dir, {"x", "", true, false}),
       "/api/experimental/fs/grep?pattern=x&literal=true&caseSensitive=false&limit=501&location%5Bdirectory%5D=" +
           enc},
      {stats_query_path(dir, std::nullopt), "/api/experimental/session/stats?project=" + enc + "&tools=none"},
      {stats_query_path(dir, static_cast<unsigned __int128>(1) << 70),
       "/api/experimental/session/stats?project=" + enc + "&tools=none&from=1180591620717411303424"},
      {stats_query_path(dir, 0), "/api/experimental/session/stats?project=" + enc + "&tools=none&from=0"},
      {usage_query_text("America/Havana", std::nullopt), "timezone=America%2FHavana"},
      {usage_query_text("UTC", 1699156800000), "timezone=UTC&from=1699156800000"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.got, r.want);
  }
}

TEST(EngineQueries, StatsWindowStart) {
  struct Row {
    std::int64_t wall;
    std::optional<std::uint64_t> want;
  };
  // The start is the wall time minus 24 hours, held at 0 for times within the first day and absent
  // before 1970. One millisecond past the first day gives 1; kMay15 gives 1715691600000.
  const Row rows[] = {
      {-1, std::nullopt}, {0, 0}, {kDayMs - 1, 0}, {kDayMs, 0}, {kDayMs + 1, 1}, {kMay15, kMay15 - kDayMs},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.wall);
    auto got = stats_window_start(r.wall);
    // Must be an ASSERT: the code below dereferences want whenever got has a value.
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (got) {
      EXPECT_EQ(static_cast<std::uint64_t>(*got), *r.want);
    }
  }
}

TEST(EngineQueries, UsageStartDates) {
  // Removes the 13 hours since midnight: 1715778000000 - 46800000 = 1715731200000.
  const std::int64_t may15_midnight = kMay15 - kMay15 % kDayMs;
  // 2023-03-12T12:00Z and 2023-11-05T12:00Z: the days Havana skips and
  // repeats its midnight.
  const std::int64_t mar12_noon = days_since_epoch_for_test(2023, 3, 12) * kDayMs + kDayMs / 2;
  // Noon UTC is 07:00 in Havana, after the clocks went back, so the local date is still the 5th
  // while the offset in force differs from that of its first midnight.
  const std::int64_t nov05_noon = days_since_epoch_for_test(2023, 11, 5) * kDayMs + kDayMs / 2;
  struct Row {
    std::uint32_t days;
    std::string zone;
    std::int64_t now;
    std::optional<std::uint64_t> want;
  };
  // The day count includes today, so 7 goes back 6 midnights, and 0 acts like 1. Steps are
  // calendar days, not 24-hour spans: from 6 November in Havana, 2 days must reach 04:00Z on the
  // 5th, whereas taking 24 hours off the 6th's midnight (05:00Z) would land an hour late. A
  // skipped midnight or a date before the epoch gives no start.
  const Row rows[] = {
      {0, "UTC", kMay15, may15_midnight},
      {1, "UTC", kMay15, may15_midnight},
      {7, "UTC", kMay15, may15_midnight - 6 * kDayMs},
      {1, "UTC", may15_midnight, may15_midnight},
      {1, "UTC", may15_midnight - 1, may15_midnight - kDayMs},
      // Havana is UTC-4 in May: 01:00Z on the 15th is still the 14th there.
      {1, "America/Havana", may15_midnight + 3'600'000, may15_midnight - kDayMs + 4 * 3'600'000},
      {1, "America/Havana", mar12_noon, std::nullopt},  // midnight skipped
      {1, "America/Havana", nov05_noon, 1699156800000},  // repeated: the earlier one (UTC-4)
      {2, "America/Havana", nov05_noon + kDayMs, 1699156800000},
      {1, "UTC", 3 * 3'600'000, 0},              // the epoch's own midnight
      {2, "UTC", 3 * 3'600'000, std::nullopt},   // before the epoch
      {0xFFFFFFFFu, "UTC", kMay15, std::nullopt},  // far outside the calendar
      {1, "Not/AZone", kMay15, may15_midnight},   // unknown names read as UTC
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.zone + " " + std::to_string(r.days) + " " + std::to_string(r.now));
    EXPECT_EQ(usage_range_start_date(r.days, r.zone, r.now), r.want);
  }
}

// ---------------------------------------------------------------------------
// Threads against the fake engine

TEST(EngineQueries, SearchErrorMapping) {
  struct Row {
    bool literal;
    int status;
    std::string want;
  };
  // Status 400 reads as a bad pattern even for a literal search, and 404 has its own text. Other
  // failures keep the general text, which names the path without its query string.
  const Row rows[] = {
      {false, 400, "Invalid regular expression"},
      {true, 400, "Invalid regular expression"},
      {false, 404, "This Engine has no project search yet; restart it on the current build"},
      {false, 500, "Engine HTTP 500 for GET /api/experimental/fs/grep"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.status);
    QueryRig rig;
    rig.answer("/api/experimental/fs/grep", "{}", r.status);
    grep_query_thread(rig.context, {"/proj", {"(", "", r.literal, false}});
    auto u = rig.next();
    auto* s = std::get_if<EngineUpdate::SearchResults>(&u);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->search.pattern, "(");
    EXPECT_EQ(s->search.literal, r.literal);
    ASSERT_FALSE(s->result.has_value());
    EXPECT_EQ(s->result.error(), r.want);
    // One request and one repaint: a failure is reported once and not retried.
    EXPECT_EQ(rig.engine.request_count(), 1u);
    EXPECT_EQ(rig.repaints.load(), 1);
  }
}

TEST(EngineQueries, FindErrorsKeepTheirText) {
  struct Row {
    int status;
    std::string body;
    std::string want;
  };
  // Unlike the text search, a 404 here gets no special wording. The two 200 rows show that a
  // well-formed answer of the wrong shape also becomes an error, naming the missing key and its
  // type.
  const Row rows[] = {
      {404, "{}", "Engine HTTP 404 for GET /api/fs/find"},
      {200, R"({"data":{}})", "Engine JSON missing array data"},
      {200, R"({"data":[{"type":"file"}]})", "Engine JSON missing string path"},
  };
  for (const auto& r : rows) {
    QueryRig rig;
    rig.answer("/api/fs/find", r.body, r.status);
    find_query_thread(rig.context, {"/proj", "x"});
    auto u = rig.next();
    auto* f = std::get_if<EngineUpdate::FindResults>(&u);
    ASSERT_NE(f, nullptr);
    ASSERT_FALSE(f->result.has_value());
    EXPECT_EQ(f->result.error(), r.want);
  }
}

TEST(EngineQueries, SearchKeepsAtMostFiveHundredMatches) {
  // The two sides of the limit: 500 matches are all kept and not marked truncated; with 501 the
  // last is dropped and the mark is set.
  for (std::size_t n : {500u, 501u}) {
    SCOPED_TRACE(n);
    QueryRig rig;
    rig.answer("/api/experimental/fs/grep", elements(n));
    grep_query_thread(rig.context, {"/proj", {"hit", "", false, false}});
    auto u = rig.next();
    auto& r = std::get<EngineUpdate::SearchResults>(u).result;
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->matches.size(), 500u);
    EXPECT_EQ(r->truncated, n > 500);
    // The newline that elements() puts after each text must be gone.
    EXPECT_EQ(r->matches.back().text, "hit");
  }
}

TEST(EngineQueries, StatsWindowFollowsTheClock) {
  const std::string all = "/api/experimental/session/stats?project=%2Fproj&tools=none";
  struct Row {
    std::int64_t wall;
    std::string second;  // the second request's target
  };
  // The first request covers all time and the second adds the window start. Without a start, the
  // second repeats the first and is still sent.
  const Row rows[] = {
      {-5, all},               // before 1970: both identical
      {kDayMs - 1, all + "&from=0"},  // under 24 h after it
      {kMay15, all + "&from=" + std::to_string(kMay15 - kDayMs)},
  };
  const std::string data =
      R"({"data":{"cost":1.5,"tokens":{"input":1,"output":2,"reasoning":0,"cache":{"read":0,"write":0}},"sessions":3}})";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.wall);
    QueryRig rig("pw-secret", r.wall);
    rig.answer("/api/experimental/session/stats", data);
    stats_query_thread(rig.context, {"/proj"});
    auto u = rig.next();
    auto& s = std::get<EngineUpdate::Stats>(u);
    EXPECT_EQ(s.directory, "/proj");
    ASSERT_TRUE(s.result.has_value()) << s.result.error();
    EXPECT_EQ(s.result->sessions, 3u);
    // Compared unsorted, so the all-time request must come first.
    EXPECT_EQ(rig.targets(), (std::vector<std::string>{all, r.second}));
  }
}

TEST(EngineQueries, StatsStopsAtTheFirstFailure) {
  QueryRig rig;
  rig.answer("/api/experimental/session/stats", "{}", 500);
  stats_query_thread(rig.context, {"/proj"});
  auto u = rig.next();
  auto& s = std::get<EngineUpdate::Stats>(u);
  ASSERT_FALSE(s.result.has_value());
  EXPECT_EQ(s.result.error(), "Engine HTTP 500 for GET /api/experimental/session/stats");
  // The second request is not sent once the first has failed.
  EXPECT_EQ(rig.engine.request_count(), 1u);
}

TEST(EngineQueries, UsageQueryAndItsTwoRequests) {
  const std::int64_t may15_midnight = kMay15 - kMay15 % kDayMs;
  struct Row {
    std::optional<std::uint32_t> days;
    std::string query;
  };
  const Row rows[] = {
      {std::nullopt, "timezone=UTC"},
      {0, "timezone=UTC&from=" + std::to_string(may15_midnight)},
      {7, "timezone=UTC&from=" + std::to_string(may15_midnight - 6 * kDayMs)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.query);
    QueryRig rig;
    // No answer is scripted, so the demo scenario replies; only the echoed days and the request
    // targets are checked.
    usage_query_thread(rig.context, {r.days});
    auto u = rig.next();
    EXPECT_EQ(std::get<EngineUpdate::Usage>(u).days, r.days);
    auto targets = rig.targets();
    // Sorting makes the check independent of which of the two requests the engine logged first;
    // "stats" then sorts before "usage".
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/experimental/session/stats?" + r.query + "&tools=detail",
                                                 "/api/experimental/session/usage?" + r.query}));
  }
}

TEST(EngineQueries, UsageFailureKeepsTheStatistics) {
  // The password "usage" occurs twice in the usage failure text.
  QueryRig rig("usage");
  rig.answer("/api/experimental/session/stats",
             R"({"data":{"activity":[{"date":"2024-05-14","steps":4}],"models":[],"cost":0,"tokens":)"
             R"({"input":0,"output":0,"reasoning":0,"cache":{"read":0,"write":0}},"sessions":1,"subagents":0,)"
             R"("prompts":1,"steps":4,"activeDays":1,"streak":1}})");
  // Only the usage request fails. The result must still hold a value: the failure moves into
  // usage_error, the activity days come from the statistics answer, and projects and files stay
  // empty.
  rig.answer("/api/experimental/session/usage", "{}", 500);
  usage_query_thread(rig.context, {7});
  auto u = rig.next();
  auto& r = std::get<EngineUpdate::Usage>(u).result;
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->usage_error, "Engine HTTP 500 for GET /api/experimental/session/[redacted]");
  EXPECT_TRUE(r->projects.empty());
  EXPECT_TRUE(r->files.empty());
  ASSERT_EQ(r->days.size(), 1u);
  EXPECT_EQ(r->days[0].steps, 4u);
}

TEST(EngineQueries, PasswordIsRedactedInEveryQuery) {
  // The password "api" occurs in each request-layer failure text once or
  // twice; each occurrence comes back redacted.
  QueryRig rig("api");
  for (const char* path : {"/api/fs/find", "/api/experimental/fs/grep", "/api/experimental/session/stats"})
    rig.answer(path, "{}", 503);
  find_query_thread(rig.context, {"/proj", "x"});
  EXPECT_EQ(std::get<EngineUpdate::FindResults>(rig.next()).result.error(),
            "Engine HTTP 503 for GET /[redacted]/fs/find");
  grep_query_thread(rig.context, {"/proj", {"x", "", false, false}});
  EXPECT_EQ(std::get<EngineUpdate::SearchResults>(rig.next()).result.error(),
            "Engine HTTP 503 for GET /[redacted]/experimental/fs/grep");
  stats_query_thread(rig.context, {"/proj"});
  EXPECT_EQ(std::get<EngineUpdate::Stats>(rig.next()).result.error(),
            "Engine HTTP 503 for GET /[redacted]/experimental/session/stats");
  // Here the statistics request is the one that fails, and that fails the whole result, in
  // contrast to a failed usage request.
  usage_query_thread(rig.context, {std::nullopt});
  EXPECT_EQ(std::get<EngineUpdate::Usage>(rig.next()).result.error(),
            "Engine HTTP 503 for GET /[redacted]/experimental/session/stats");
}

TEST(EngineQueries, ArmStartsThreadsAndReturnsAtOnce) {
  QueryRig rig;
  // The first find answers late, the second at once: results arrive in the
  // order they finish, each with its own query.
  Fault slow;
  slow.method = "GET";
  slow.path = "/api/fs/find";
  // Limits the delay to the first matching request, so the other one falls back to the immediate
  // answer.
  slow.occurrence = 1;
  slow.delay_ms = 150;
  slow.status = 200;
  slow.body = R"({"data":[]})";
  rig.answer("/api/fs/find", R"({"data":[]})");
  rig.engine.add_fault(slow);  // the last matching fault applies
  // The worker gets its own channel, so its updates arrive on rx and not in the rig's receiver.
  auto [tx, rx] = platform::make_channel<EngineUpdate>();
  EngineWorker w = engine_client_new(std::move(tx), [] {}, rig.context.config, make_location_body("/proj"),
                                     rig.context.client, rig.options);
  start_query(w, EngineCommand{EngineCommand::FindFiles{"/proj", "first"}});
  start_query(w, EngineCommand{EngineCommand::FindFiles{"/proj", "second"}});
  std::vector<std::string> queries;
  for (int i = 0; i < 2; ++i) {
    auto u = rx.recv_until(std::chrono::steady_clock::now() + kEventWait);
    ASSERT_TRUE(u.has_value());
    auto& f = std::get<EngineUpdate::FindResults>(*u);
    EXPECT_TRUE(f.result.has_value());
    queries.push_back(f.query);
  }
  EXPECT_EQ(queries.size(), 2u);
  // Either thread may reach the engine first and so take the delay, which leaves the arrival order
  // open. Sorting checks that each query came back exactly once under its own name.
  std::sort(queries.begin(), queries.end());
  EXPECT_EQ(queries, (std::vector<std::string>{"first", "second"}));
}

TEST(EngineQueries, GoneReceiverMeansNoRepaint) {
  QueryRig rig;
  rig.answer("/api/fs/find", R"({"data":[]})");
  { auto gone = std::move(rig.updates); }
  find_query_thread(rig.context, {"/proj", "x"});
  // Read straight after the call, with no wait. The receiver was destroyed above, so the result
  // cannot be delivered and there is nothing to repaint for.
  EXPECT_EQ(rig.repaints.load(), 0);
}

}  // namespace
