// The runner step by step over a scripted host and a fake clock: the home
// and session readiness conditions, stability, the limits, the idle phase,
// the finish summary and the shutdown.
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_diagnostics/benchmark_runner.hpp"
#include "platform/clock.hpp"

namespace k7_diagnostics {
namespace {

using namespace std::chrono_literals;
using k7_json::JsonRef;
using k7_json::JsonValue;

// sourceMessages repeats the length of messageIDs, 3 and 2, and idleMs of 1000 is what the finish
// summary reports as 1'000'000'000 ns. Tests that change the ids must keep show(), reach_idle()
// and the session blockers in step, because they spell out m1 to m3 and n1, n2 again.
constexpr const char* kRunnerPlan = R"({"sessions":[
  {"id":"ses_one","messageIDs":["m1","m2","m3"],"sourceMessages":3},
  {"id":"ses_two","messageIDs":["n1","n2"],"sourceMessages":2}],"idleMs":1000})";

// A host whose facts the test sets and whose actions it records.
class ScriptedHost final : public BenchmarkHost {
 public:
  // Tests write the frame facts here directly, and facts() hands out the present value, so a
  // change counts from the next tick that reads it.
  FrameFacts now;
  std::vector<std::string> messages;  // the App's message ids
  std::vector<std::string> listed;    // the session list's ids
  std::vector<std::string> opened, actions;
  std::deque<Update> updates;  // what take_update gives, then None
  bool threads_work = true;
  // Bodies are kept unrun, so a test decides when, and on which thread, the idle timer wakes.
  std::vector<std::function<void()>> threads;  // started, not yet run
  std::vector<std::chrono::milliseconds> repaints_after;
  int repaints_now = 0, closes = 0, shutdowns = 0;

  FrameFacts facts() override { return now; }
  // Order and length both count: with m1, m2, m3 planned, showing m1, m3, m2 is no match, and
  // neither is an added m4.
  bool messages_match(JsonRef ids) override {
    std::vector<std::string> want;
    for (JsonRef id : ids.elements()) want.emplace_back(*id.as_string());
    return want == messages;
  }
  bool sessions_listed(JsonRef sessions) override {
    // An empty list is refused before the loop, so it counts as not listed whatever the plan asks
    // for.
    if (listed.empty()) return false;
    for (JsonRef s : sessions.elements())
      if (std::find(listed.begin(), listed.end(), *s.find("id")->as_string()) == listed.end()) return false;
    return true;
  }
  void open_session(std::string_view id) override { opened.emplace_back(id); }
  void send_shutdown() override { ++shutdowns; }
  // One call hands over one scripted update. A drained script answers None, as a worker that is
  // still alive but silent would.
  Update take_update() override {
    if (updates.empty()) return Update::None;
    const Update u = updates.front();
    updates.pop_front();
    return u;
  }
  void close_window() override { ++closes; }
  void repaint_after(std::chrono::milliseconds d) override { repaints_after.push_back(d); }
  void repaint_now() override { ++repaints_now; }
  std::function<void()> repaint_from_any_thread() override {
    // The closure holds a pointer to this host, not to a copy made later, and it raises the same
    // counter as repaint_now(). The counter is a plain int, so the closure must run on the test's
    // own thread.
    return [this] { ++repaints_now; };
  }
  bool start_thread(std::function<void()> body) override {
    // A refused start drops the body, which leaves the runner to find another way to wake at the
    // idle deadline.
    if (!threads_work) return false;
    threads.push_back(std::move(body));
    return true;
  }

  // The window shows session `id` with `ids` completely, scrolled to the end.
  void show(const std::string& id, std::vector<std::string> ids) {
    messages = std::move(ids);
    ObservationFacts& o = now.observed;
    o.session_id = id;
    o.loaded_messages = messages.size();
    o.visible_end = messages.size();
    // One row fewer than there are messages, so 3 messages give 2 visible rows and the range does
    // not begin at the first row. The ids must not be empty, since an unsigned size of 0 minus 1
    // would wrap.
    o.visible_rows = messages.size() - 1;
    o.timeline_rect = {0, 40, 900, 700};
    o.content_height = 2000.0;
    o.bottom_space = 20.0f;
    o.viewport_height = 660.0f;
    // This is the end of the scroll range: 2000 of content plus 20 of bottom space less 660 of
    // viewport is 1360. Changing one of those heights means changing this too, or the session
    // stage no longer sees the bottom.
    o.scroll = o.layout_scroll = 1360.0f;
    o.feed_connected = true;
    o.busy = false;
    now.history_load_empty = true;
  }
};

// The fixture loads a plan against a fake clock and collects each marker line the runner writes.
// Loading alone already writes "native-main", so the tests count from one line, not from none.
// Time moves only when a test advances the clock, which makes the 250 ms, 60 s and 5 s limits
// exact.
class BenchmarkRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<platform::FakeClock>();
    // The sink captures this fixture, so a plain copy of run_ goes on writing to lines_. Tests
    // that want a copy's markers apart replace its sink.
    auto run = BenchmarkPlan::load_text(kRunnerPlan, clock_->now(), clock_,
                                        [this](std::string_view line) { lines_.emplace_back(line); });
    ASSERT_TRUE(run) << run.error();
    run_ = std::move(*run);
    host_.now.observed.viewport = {1280, 800};
    host_.now.observed.focused = true;
    // The list has another order than the plan and one extra session, and home must still accept
    // it.
    host_.listed = {"ses_two", "ses_x", "ses_one"};
  }

  std::vector<std::string> events() const {
    std::vector<std::string> out;
    // Both steps are dereferenced unchecked: a line has to be a JSON object with a string "event".
    for (const std::string& line : lines_) out.emplace_back(*k7_json::parse_json(line)->find("event")->as_string());
    return out;
  }
  JsonValue last_marker() const { return *k7_json::parse_json(lines_.back()); }

  // Ticks every 16 ms until a marker is written or `limit` passes.
  void tick_until_marker(std::chrono::milliseconds limit = 2000ms) {
    // One tick can write two markers, such as "home-ready" and "open-start", so the wait is for
    // growth and not for a count of one.
    const std::size_t before = lines_.size();
    for (auto t = 0ms; t < limit && lines_.size() == before; t += 16ms) {
      run_.tick(host_);
      // The clock stands still once a marker is written, so callers measure from that very
      // instant. A steady view is first seen at 0 ms and passes at 256 ms, the first multiple of
      // 16 that reaches 250. Running into the limit is silent, and the caller's assertions have to
      // notice it.
      if (lines_.size() == before) clock_->advance(16ms);
    }
  }
  // Runs the script to the idle phase: home, then the three opens.
  void reach_idle() {
    tick_until_marker();  // home-ready + open-start
    for (const char* id : {"ses_one", "ses_two", "ses_one"}) {
      // The host must already show the session that the last "open-start" asked for, or the stage
      // would wait out the limit. The third round shows ses_one again with its three ids, and its
      // last tick starts the idle phase.
      host_.show(id, std::string(id) == "ses_one" ? std::vector<std::string>{"m1", "m2", "m3"}
                                                  : std::vector<std::string>{"n1", "n2"});
      tick_until_marker();
    }
  }

  std::shared_ptr<platform::FakeClock> clock_;
  std::vector<std::string> lines_;
  // Tests copy this to try several outcomes from one state. Copies share the completed flag and
  // the timer's wake instant through pointers, so a test that sets either one on a copy gives it
  // new ones first.
  Benchmark run_;
  ScriptedHost host_;
};

TEST_F(BenchmarkRunner, ASuccessfulRunWritesElevenMarkersInOrder) {
  reach_idle();
  ASSERT_EQ(host_.threads.size(), 1u) << "the idle timer";
  // The clock has to pass the deadline before the timer body runs, because the body waits on the
  // fake clock and would otherwise block the thread that advances it.
  clock_->advance(1000ms);
  host_.threads.front()();  // the timer wakes at its deadline
  run_.tick(host_);
  // One update that is merely taken comes before the one that reports the worker gone, so shutdown
  // has to carry on past the first.
  host_.updates = {BenchmarkHost::Update::Taken, BenchmarkHost::Update::Closed};
  run_.tick(host_);
  run_.tick(host_);
  run_.tick(host_);  // done: closes again
  EXPECT_EQ(events(), (std::vector<std::string>{"native-main", "home-ready", "open-start", "session-ready",
                                                "open-start", "session-ready", "open-start", "session-ready",
                                                "idle-start", "finish", "shutdown-complete"}));
  EXPECT_EQ(host_.opened, (std::vector<std::string>{"ses_one", "ses_two", "ses_one"}));
  EXPECT_TRUE(run_.completed->load());
  EXPECT_EQ(host_.shutdowns, 1);
  // Three ticks follow the finish: the one that completes the shutdown closes the window, and the
  // third closes it again, which makes 2.
  EXPECT_EQ(host_.closes, 2) << "shutdown-complete closes, and every later frame asks again";

  // "open-start" carries the new stage and the session it opens.
  const auto open = k7_json::parse_json(lines_[2]);
  EXPECT_EQ(open->find("stage")->as_unsigned(), 1u);
  EXPECT_EQ(k7_json::to_json_text(*open->find("observation")), R"({"sessionID":"ses_one"})");
  // Index 9 is the tenth marker: "native-main", "home-ready", three pairs of open and ready, and
  // "idle-start" come before it.
  const auto finish = k7_json::parse_json(lines_[9]);
  const JsonRef summary = *finish->find("observation");
  std::vector<std::string> keys;
  for (const auto& m : summary.members()) keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "idleUiCallbacks", "idleElapsedNs", "idleRequestedNs",
                                            "idleDeadlineElapsedNs", "idleTimerWakeElapsedNs", "idleDeadlineOverrunNs",
                                            "idleOverrunToleranceNs", "qualification", "diagnosticReasons"}));
  // The tick that writes the finish counts itself, and it is the single tick since the idle phase
  // began.
  EXPECT_EQ(summary.find("idleUiCallbacks")->as_unsigned(), 1u);
  // The clock stopped at "idle-start" and then moved exactly 1000 ms, so elapsed and requested are
  // equal and the overrun is 0.
  EXPECT_EQ(summary.find("idleElapsedNs")->as_unsigned(), 1'000'000'000u);
  EXPECT_EQ(summary.find("idleRequestedNs")->as_unsigned(), 1'000'000'000u);
  EXPECT_EQ(summary.find("idleDeadlineOverrunNs")->as_unsigned(), 0u);
  EXPECT_EQ(summary.find("idleOverrunToleranceNs")->as_unsigned(), 1'000'000'000u);
  EXPECT_EQ(summary.find("idleTimerWakeElapsedNs")->as_unsigned(), summary.find("idleDeadlineElapsedNs")->as_unsigned());
  EXPECT_EQ(summary.find("qualification")->as_string(), "qualified");
  EXPECT_EQ(k7_json::to_json_text(*summary.find("diagnosticReasons")), "[]");
  EXPECT_EQ(k7_json::to_json_text(*last_marker().find("observation")), "{}");
}

TEST_F(BenchmarkRunner, HomeWaitsForEveryConditionAndFor250StableMilliseconds) {
  // Each condition failing alone keeps the home stage waiting.
  const std::vector<std::pair<std::string, std::function<void(ScriptedHost&)>>> blockers = {
      {"sessions loading", [](ScriptedHost& h) { h.now.sessions_loading = true; }},
      {"catalog loading", [](ScriptedHost& h) { h.now.catalog_loading = true; }},
      {"a session opened", [](ScriptedHost& h) { h.now.observed.session_id = "ses_x"; }},
      {"a plan session not listed", [](ScriptedHost& h) { h.listed = {"ses_one"}; }},
      {"an empty list", [](ScriptedHost& h) { h.listed.clear(); }},
      {"content not 1280 x 800", [](ScriptedHost& h) { h.now.observed.viewport = {1280, 801.5f}; }},
  };
  for (const auto& [name, block] : blockers) {
    SCOPED_TRACE(name);
    // Both host and runner are copied, so one blocker cannot leak into the next. The clock is
    // shared: six blockers at 40 ticks of 16 ms use 3.84 s, well within the 60 s limit.
    ScriptedHost host = host_;
    block(host);
    Benchmark run = run_;
    run.last_observation.reset();
    for (int i = 0; i < 40; ++i) {
      run.tick(host);
      clock_->advance(16ms);
    }
    // The 640 ms of ticking is more than twice the stability time, so staying at stage 0 is due to
    // the blocker and not to a short wait.
    EXPECT_EQ(run.stage, 0u);
    EXPECT_TRUE(host.opened.empty());
  }
  // Within one point is as requested.
  host_.now.observed.viewport = {1279.0f, 801.0f};
  run_.tick(host_);  // first observation
  clock_->advance(249ms);
  run_.tick(host_);
  // The blocked copies wrote through the same sink, so a single event also shows that none of them
  // got past home.
  EXPECT_EQ(events().size(), 1u) << "249 ms of stability is not enough";
  // While waiting, the runner asks for its own next frame, since nothing else in a quiet window
  // would bring one.
  EXPECT_EQ(host_.repaints_after.back(), 16ms);
  clock_->advance(1ms);
  run_.tick(host_);
  EXPECT_EQ(events(), (std::vector<std::string>{"native-main", "home-ready", "open-start"}));
  // Leaving the stage asks for a frame at once instead of after 16 ms.
  EXPECT_EQ(host_.repaints_now, 1);
}

TEST_F(BenchmarkRunner, ASessionStageWaitsForEachConditionAndAChangeRestartsStability) {
  // Home has to be passed first: that tick opens ses_one, and the copies below inherit this one
  // entry in opened.
  tick_until_marker();
  ASSERT_EQ(run_.stage, 1u);
  const std::vector<std::pair<std::string, std::function<void(ScriptedHost&)>>> blockers = {
      {"another session", [](ScriptedHost& h) { h.now.observed.session_id = "ses_two"; }},
      {"history loading", [](ScriptedHost& h) { h.now.history_load_empty = false; }},
      {"feed down", [](ScriptedHost& h) { h.now.observed.feed_connected = false; }},
      {"busy", [](ScriptedHost& h) { h.now.observed.busy = true; }},
      {"busy unknown", [](ScriptedHost& h) { h.now.observed.busy.reset(); }},
      {"messages differ", [](ScriptedHost& h) { h.messages = {"m1", "m3", "m2"}; }},
      {"range not at the end", [](ScriptedHost& h) { h.now.observed.visible_end = 2; }},
      {"range from the first row", [](ScriptedHost& h) { h.now.observed.visible_rows = 3; }},
      {"no timeline width", [](ScriptedHost& h) { h.now.observed.timeline_rect.right = 0; }},
      {"scroll disagrees", [](ScriptedHost& h) { h.now.observed.scroll += 0.75f; }},
      {"not at the bottom", [](ScriptedHost& h) {
         // Both offsets move together, so they still agree and only the distance from the end is
         // wrong: 1359.25 against 1360. The blocker before this one moves scroll alone to test the
         // agreement.
         h.now.observed.scroll -= 0.75f;
         h.now.observed.layout_scroll -= 0.75f;
       }},
  };
  for (const auto& [name, block] : blockers) {
    SCOPED_TRACE(name);
    ScriptedHost host = host_;
    // The complete view is set first and the blocker then spoils one fact, so the order of these
    // two calls matters.
    host.show("ses_one", {"m1", "m2", "m3"});
    block(host);
    Benchmark run = run_;
    for (int i = 0; i < 40; ++i) {
      run.tick(host);
      clock_->advance(16ms);
    }
    EXPECT_EQ(run.stage, 1u);
    EXPECT_EQ(host.opened.size(), 1u);
  }
  // Half a point of disagreement is tolerated.
  host_.show("ses_one", {"m1", "m2", "m3"});
  host_.now.observed.scroll += 0.5f;
  run_.tick(host_);
  clock_->advance(200ms);
  // The view was steady for 200 ms before this change. At the next check 400 ms have passed since
  // the first tick but 200 ms since the change, so the stage holds, and a further 50 ms completes
  // the 250.
  host_.now.observed.parsed_messages = 3;  // any key changing restarts the wait
  run_.tick(host_);
  clock_->advance(200ms);
  run_.tick(host_);
  EXPECT_EQ(run_.stage, 1u) << "200 ms since the change";
  clock_->advance(50ms);
  run_.tick(host_);
  EXPECT_EQ(run_.stage, 2u);
  EXPECT_EQ(events().back(), "open-start");
}

TEST_F(BenchmarkRunner, ErrorsAndTheSixtySecondLimitFailTheRun) {
  const std::vector<std::pair<std::string, std::function<void(ScriptedHost&, platform::FakeClock&)>>> causes = {
      {"request error", [](ScriptedHost& h, platform::FakeClock&) { h.now.request_error = true; }},
      {"catalog error", [](ScriptedHost& h, platform::FakeClock&) { h.now.catalog_error = true; }},
      {"limit", [](ScriptedHost& h, platform::FakeClock& c) {
         // An empty list keeps home unready, so the long wait cannot end in "home-ready". With the
         // 59.999 s already spent, the tick after this sees 119.999 s.
         h.listed.clear();
         c.advance(60s);
       }},
  };
  for (const auto& [name, cause] : causes) {
    SCOPED_TRACE(name);
    ScriptedHost host = host_;
    Benchmark run = run_;
    const auto start = clock_->now();
    std::vector<std::string> lines;
    // A sink of its own leaves out "native-main", so the failing tick must write exactly one line.
    run.sink = [&lines](std::string_view line) { lines.emplace_back(line); };
    if (name == "limit") {
      clock_->advance(59s + 999ms);
      run.tick(host);
      EXPECT_TRUE(lines.empty()) << "59.999 s is within the limit";
    }
    cause(host, *clock_);
    run.tick(host);
    ASSERT_EQ(lines.size(), 1u);
    const auto failed = k7_json::parse_json(lines[0]);
    EXPECT_EQ(failed->find("event")->as_string(), "failed");
    EXPECT_EQ(failed->find("observation")->find("reason")->as_string(), "readiness timeout or Engine error");
    EXPECT_TRUE(failed->find("observation")->find("state")->find("sessionID"));
    EXPECT_EQ(host.shutdowns, 1);
    EXPECT_EQ(run.shutdown.kind, ShutdownState::Kind::ShuttingDown);
    // Shutting down polls with a delayed frame, so the wait for the worker goes on without input.
    EXPECT_EQ(host.repaints_after.back(), 20ms);
    EXPECT_FALSE(run.completed->load());
    // The clock is shared between the rows, so it goes back, and no row starts with its 60 s
    // partly used up.
    clock_->set(start);
  }
}

TEST_F(BenchmarkRunner, TheIdlePhaseAsksForNoRepaintAndFailsWhenTheDestinationGoes) {
  reach_idle();
  ASSERT_TRUE(run_.idle_started_at);
  ASSERT_EQ(events().back(), "idle-start");
  // Counts are taken before and compared after, because the stages before idle did ask for
  // repaints. A request during idle would cause the very frames that idleUiCallbacks counts.
  const std::size_t repaints = host_.repaints_after.size();
  const int now_repaints = host_.repaints_now;
  // Five ticks of 100 ms stay at half of the 1000 ms, so the copies below are still idle and a
  // failure comes from the loss and not from the deadline.
  for (int i = 0; i < 5; ++i) {
    clock_->advance(100ms);
    run_.tick(host_);
  }
  EXPECT_EQ(host_.repaints_after.size(), repaints);
  EXPECT_EQ(host_.repaints_now, now_repaints);

  const std::vector<std::pair<std::string, std::function<void(ScriptedHost&)>>> losses = {
      {"request error", [](ScriptedHost& h) { h.now.request_error = true; }},
      {"feed lost", [](ScriptedHost& h) { h.now.observed.feed_connected = false; }},
      {"busy", [](ScriptedHost& h) { h.now.observed.busy = true; }},
      {"busy unknown", [](ScriptedHost& h) { h.now.observed.busy.reset(); }},
      {"another session", [](ScriptedHost& h) { h.now.observed.session_id = "ses_two"; }},
      {"messages changed", [](ScriptedHost& h) { h.messages.push_back("m4"); }},
  };
  for (const auto& [name, lose] : losses) {
    SCOPED_TRACE(name);
    ScriptedHost host = host_;
    Benchmark run = run_;
    std::vector<std::string> lines;
    run.sink = [&lines](std::string_view line) { lines.emplace_back(line); };
    lose(host);
    run.tick(host);
    ASSERT_EQ(lines.size(), 1u);
    const auto failed = k7_json::parse_json(lines[0]);
    EXPECT_EQ(failed->find("event")->as_string(), "failed");
    EXPECT_EQ(failed->find("observation")->find("reason")->as_string(),
              "idle destination changed or Engine disconnected");
    EXPECT_EQ(host.shutdowns, 1);
  }
  // A catalog error alone does not end the idle phase.
  host_.now.catalog_error = true;
  // Before idle the same error fails the run. Here it is set on the undisturbed host, and no new
  // marker may follow.
  run_.tick(host_);
  EXPECT_EQ(events().back(), "idle-start");
}

TEST_F(BenchmarkRunner, TheFinishQualifiesTheOverrunAndTheForeground) {
  struct Row {
    std::string name;
    // Time from "idle-start" to the finishing tick. The overrun is this less the requested 1000
    // ms: 2000 ms gives exactly the tolerated 1 s and qualifies, one nanosecond more does not, and
    // 3000 ms overruns by 2 s.
    std::chrono::nanoseconds idle;
    bool lose_focus;
    bool wake_timer;
    std::string qualification, reasons;
  };
  const std::vector<Row> rows = {
      {"on time", 1000ms, false, true, "qualified", "[]"},
      {"overrun of exactly 1 s", 2000ms, false, true, "qualified", "[]"},
      {"overrun 1 s + 1 ns", 2000ms + 1ns, false, true, "diagnostic", R"(["idle-deadline-overrun"])"},
      {"one unfocused frame", 1000ms, true, true, "diagnostic", R"(["foreground-lost-or-unconfirmed"])"},
      {"both", 3000ms, true, false, "diagnostic", R"(["idle-deadline-overrun","foreground-lost-or-unconfirmed"])"},
  };
  reach_idle();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedHost host = host_;
    Benchmark run = run_;
    // The wake instant can be set once, and a copy of run_ shares it, so without a new one the
    // first row's wake would stay for all the later rows.
    run.timer_wake = std::make_shared<OnceInstant>();
    // Also shared between copies: a true left by an earlier row would satisfy the check below
    // without this row having completed.
    run.completed = std::make_shared<std::atomic<bool>>(false);
    const auto start = clock_->now();
    std::vector<std::string> lines;
    run.sink = [&lines](std::string_view line) { lines.emplace_back(line); };
    if (row.lose_focus) {
      // A single tick without focus, at no elapsed idle time, is enough to mark the run, although
      // focus is back before the finish. It writes no marker itself.
      host.now.observed.focused = false;
      run.tick(host);
      host.now.observed.focused = true;
    }
    clock_->advance(row.idle);
    // This takes the place of the timer thread. Without it the summary has a null wake time, but
    // the run still finishes at the tick after the deadline.
    if (row.wake_timer) run.timer_wake->set(clock_->now());
    run.tick(host);
    ASSERT_EQ(lines.size(), 1u);
    const auto finish = k7_json::parse_json(lines[0]);
    EXPECT_EQ(finish->find("event")->as_string(), "finish");
    const JsonRef summary = *finish->find("observation");
    EXPECT_EQ(summary.find("qualification")->as_string(), row.qualification);
    EXPECT_EQ(k7_json::to_json_text(*summary.find("diagnosticReasons")), row.reasons);
    EXPECT_EQ(summary.find("idleTimerWakeElapsedNs")->kind() == k7_json::Kind::Null, !row.wake_timer);
    EXPECT_TRUE(run.completed->load()) << "a diagnostic finish still completes";
    EXPECT_EQ(host.shutdowns, 1);
    clock_->set(start);
  }
}

TEST_F(BenchmarkRunner, ShutdownEndsWhenTheWorkerIsGoneOrFailsAfterFiveSeconds) {
  reach_idle();
  clock_->advance(1000ms);
  run_.tick(host_);
  ASSERT_EQ(events().back(), "finish");
  ASSERT_TRUE(run_.completed->load());
  // The worker never ends: updates keep coming, then nothing.
  host_.updates = {BenchmarkHost::Update::Taken, BenchmarkHost::Update::None};
  // The clock does not move during these ticks, so the five seconds still run from the finish. The
  // updates that arrive do not end the wait.
  for (int i = 0; i < 3; ++i) run_.tick(host_);
  clock_->advance(4999ms);
  run_.tick(host_);
  EXPECT_EQ(events().back(), "finish") << "4.999 s is within the limit";
  EXPECT_EQ(host_.repaints_after.back(), 20ms);
  // This makes 5000 ms in total, and the limit applies at exactly that value.
  clock_->advance(1ms);
  run_.tick(host_);
  EXPECT_EQ(events().back(), "failed");
  EXPECT_EQ(k7_json::to_json_text(*last_marker().find("observation")), R"({"reason":"worker shutdown timeout"})");
  // The finish had set the flag to true, and the failed shutdown takes it back.
  EXPECT_FALSE(run_.completed->load()) << "the exit status follows";
  EXPECT_EQ(host_.closes, 1);
  // A failed shutdown keeps asking for the window to close, as a completed one does, but writes no
  // second marker.
  run_.tick(host_);
  EXPECT_EQ(host_.closes, 2);
  EXPECT_EQ(events().back(), "failed");
}

TEST_F(BenchmarkRunner, TheIdleTimerWakesOnceAndAFailedStartFallsBackToTheScheduler) {
  // The real timer body on the fake clock: it sets the wake instant once.
  const auto wake = std::make_shared<OnceInstant>();
  int repaints = 0;
  const auto deadline = clock_->now() + 1000ms;
  // The thread uses the locals by reference, so it must be joined before they go out of scope.
  std::thread timer([&] { repaint_after_deadline_thread(wake, clock_, deadline, [&] { ++repaints; }); });
  while (clock_->waiters() == 0) std::this_thread::yield();
  // The loop above returns once the thread is blocked in the clock, so an empty wake here means it
  // is really waiting and not merely late to start.
  EXPECT_FALSE(wake->get());
  clock_->advance(1000ms);
  // Joining comes before the reads: repaints is a plain int that the other thread writes.
  timer.join();
  EXPECT_EQ(wake->get(), deadline);
  EXPECT_EQ(repaints, 1);
  // A second set is refused and leaves the first instant in place.
  EXPECT_FALSE(wake->set(deadline + 5ms)) << "set once";
  EXPECT_EQ(wake->get(), deadline);

  host_.threads_work = false;
  reach_idle();
  ASSERT_EQ(events().back(), "idle-start");
  // The delay is the whole idle time, and it is requested in the tick that enters the idle phase.
  EXPECT_EQ(host_.repaints_after.back(), 1000ms) << "the scheduler stands in for the timer";
  clock_->advance(1000ms);
  run_.tick(host_);
  const JsonValue finish = last_marker();
  // No timer thread ran, so there is no wake time to report, even though the run finished on time.
  EXPECT_EQ(finish.find("observation")->find("idleTimerWakeElapsedNs")->kind(), k7_json::Kind::Null);
}

}  // namespace
}  // namespace k7_diagnostics
