// The benchmark over a real App: the observation's values as the App holds
// them, the message and session-list matches, the plan file against the
// fake engine's scenario, and a whole run against the fake engine's
// benchmark scenario in the headless driver.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "client/k7_engine/worker.hpp"
#include "client/k7_json/json.hpp"
#include "desktop/k7_app/benchmark_host.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "platform/files.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_json::JsonRef;
using k7_json::JsonValue;

// Only the id is filled in and the rest keeps its defaults; the checks that use these messages
// depend on their ids and their number.
k7_engine::EngineMessage bench_message(std::string id) {
  k7_engine::EngineMessage m;
  m.id = std::move(id);
  return m;
}

// Loads a valid plan and collects the marker lines it writes. The sink holds a reference to the
// vector and stays with the run, so the vector must outlive the returned benchmark; callers
// declare it first.
k7_diagnostics::Benchmark plan_run(const std::string& text, std::vector<std::string>& lines) {
  auto run = k7_diagnostics::BenchmarkPlan::load_text(text, std::chrono::steady_clock::now(),
                                                      platform::system_clock(),
                                                      [&lines](std::string_view line) { lines.emplace_back(line); });
  EXPECT_TRUE(run) << run.error();
  return std::move(*run);
}

// The two source counts differ, 2 and 1, so the count in an observation shows which session it was
// taken from.
constexpr const char* kObservedPlan = R"({"sessions":[
  {"id":"ses_p","messageIDs":["a","b"],"sourceMessages":2},
  {"id":"ses_q","messageIDs":["c"],"sourceMessages":1}],"idleMs":1000})";

TEST(BenchmarkMatches, MessagesAndTheSessionList) {
  const auto ids = k7_json::parse_json(R"(["a","","b"])");
  // A match needs the same ids in the same order and number. An empty id is compared like the
  // others: dropping it fails, and so does moving it to the end, although that list holds the same
  // three ids.
  const std::vector<std::pair<std::vector<std::string>, bool>> message_rows = {
      {{"a", "", "b"}, true}, {{"a", "b"}, false}, {{"a", "", "b", "c"}, false}, {{"a", "b", ""}, false}, {{}, false},
  };
  for (const auto& [have, match] : message_rows) {
    k7_timeline::MessageList messages;
    for (const auto& id : have) messages.push_back(bench_message(id));
    EXPECT_EQ(messages_match_plan_ids(messages, *ids), match) << ::testing::PrintToString(have);
  }
  const auto sessions = k7_json::parse_json(R"([{"id":"ses_p"},{"id":"ses_q"}])");
  auto list = [](std::vector<std::string> ids) {
    std::vector<k7_engine::SessionHeader> out;
    for (auto& id : ids) out.push_back({std::move(id), "t"});
    return out;
  };
  // Both plan sessions must be present, but their order is free and other sessions may be listed
  // beside them. With ses_q alone the answer is false, because ses_p is missing.
  EXPECT_TRUE(plan_sessions_listed(*sessions, list({"ses_x", "ses_q", "ses_p"})));
  EXPECT_FALSE(plan_sessions_listed(*sessions, list({"ses_q"})));
  EXPECT_FALSE(plan_sessions_listed(*sessions, list({})));
}

TEST(BenchmarkObservation, ReadsTheAppAndWritesKeysInOrder) {
  Harness h;
  std::vector<std::string> lines;
  k7_diagnostics::Benchmark run = plan_run(kObservedPlan, lines);
  App& app = *h.app;
  // No frame runs in this test, so the viewport is filled in by hand. The observation reports its
  // size as it stands, not multiplied by the scale of 2.0.
  h.driver.gui().viewport().size = {1280, 800};
  h.driver.gui().viewport().pixels_per_point = 2.0f;

  // Before any open: no session, no source count, busy unknown.
  JsonValue o = k7_diagnostics::benchmark_observation(run, benchmark_facts(app, h.driver.gui()));
  std::vector<std::string> keys;
  for (const auto& m : o.members()) keys.emplace_back(m.key);
  // The exact key order is part of the expectation, so a key that is added, removed or moved fails
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionID", "loadedMessages", "sourceMessages", "viewport", "dpi",
                                            "focused", "minimized", "occluded", "visibleRows", "visibleEnd",
                                            "renderedRangeStart", "rowCountSemantics", "parsedMessages", "scroll",
                                            "layoutScroll", "bottomDistance", "timelineRect", "feedConnected",
                                            "busy"}));
  EXPECT_EQ(o.find("sessionID")->kind(), k7_json::Kind::Null);
  EXPECT_EQ(o.find("sourceMessages")->as_unsigned(), 0u);
  // Null stands for activity not reported yet, which is distinct from false for a session reported
  // idle and true for a running one.
  EXPECT_EQ(o.find("busy")->kind(), k7_json::Kind::Null);
  EXPECT_EQ(k7_json::to_json_text(*o.find("viewport")), "[1280.0,800.0]");
  EXPECT_EQ(k7_json::to_json_text(*o.find("dpi")), "2.0");
  EXPECT_EQ(o.find("rowCountSemantics")->as_string(),
            "rendered layout range, including overscan; not viewport intersections");

  // What the App and its timeline hold, stage 2 (plan session 1).
  run.stage = 2;
  app.opened_session = "ses_q";
  app.messages = {bench_message("c")};
  app.feed_connected = true;
  app.session_activity = SessionActivity::IdleReported;
  document::Timeline& t = app.timeline_view.timeline;
  t.rendered_rows = 9;
  t.window_end = 4;  // more rows than the end: the start is 0
  t.documents_built = 7;
  t.area_offset = 100.5f;
  t.viewport_top = 100.0f;
  t.total_height = 1000.25;
  t.bottom_space = 20.0f;
  t.viewport_height = 300.0f;
  t.timeline_rect = {10, 20, 110, 320};
  o = k7_diagnostics::benchmark_observation(run, benchmark_facts(app, h.driver.gui()));
  EXPECT_EQ(o.find("sessionID")->as_string(), "ses_q");
  EXPECT_EQ(o.find("loadedMessages")->as_unsigned(), 1u);
  // The count comes from the plan entry for the current stage: stage 2 reads index 1, whose count
  // is 1. Reading index 0 would give 2.
  EXPECT_EQ(o.find("sourceMessages")->as_unsigned(), 1u);
  EXPECT_EQ(o.find("renderedRangeStart")->as_unsigned(), 0u);
  EXPECT_EQ(o.find("parsedMessages")->as_unsigned(), 7u);
  // The offsets 100.5 and 100.0 differ on purpose of the check: exchanging scroll and layoutScroll
  // would fail one of these two lines.
  EXPECT_EQ(k7_json::to_json_text(*o.find("scroll")), "100.5");
  EXPECT_EQ(k7_json::to_json_text(*o.find("layoutScroll")), "100.0");
  // Total height plus bottom space, less the scroll offset and the viewport height: 1000.25 + 20 -
  // 100.5 - 300 = 619.75. Using the layout's offset of 100.0 instead would give 620.25.
  EXPECT_EQ(k7_json::to_json_text(*o.find("bottomDistance")), "619.75");
  // The rectangle is held as two corners and written as a corner and a size: 110 - 10 = 100 wide
  // and 320 - 20 = 300 high.
  EXPECT_EQ(k7_json::to_json_text(*o.find("timelineRect")), "[10.0,20.0,100.0,300.0]");
  EXPECT_EQ(o.find("feedConnected")->as_bool(), true);
  EXPECT_EQ(o.find("busy")->as_bool(), false);
  app.session_activity = SessionActivity::Running;
  // Now the end exceeds the 9 rendered rows, so the start is 12 - 9 = 3. With the earlier end of 4
  // the difference would be negative, and it was held at 0.
  t.window_end = 12;
  o = k7_diagnostics::benchmark_observation(run, benchmark_facts(app, h.driver.gui()));
  EXPECT_EQ(o.find("busy")->as_bool(), true);
  EXPECT_EQ(o.find("renderedRangeStart")->as_unsigned(), 3u);

  // Values that are not finite are written as null.
  t.area_offset = std::numeric_limits<float>::quiet_NaN();
  // The bottom distance uses both spoiled values, and infinity minus NaN is NaN. JSON has no
  // notation for either, so null keeps the line parseable.
  t.total_height = std::numeric_limits<double>::infinity();
  o = k7_diagnostics::benchmark_observation(run, benchmark_facts(app, h.driver.gui()));
  EXPECT_EQ(o.find("scroll")->kind(), k7_json::Kind::Null);
  EXPECT_EQ(o.find("bottomDistance")->kind(), k7_json::Kind::Null);

  // The feed's state follows the worker's reports.
  apply_engine_events(app, k7_engine::EngineUpdate::FeedLive{false});
  // The flag was set to true by hand above, so reporting false first and true second makes each
  // report change it.
  EXPECT_FALSE(app.feed_connected);
  apply_engine_events(app, k7_engine::EngineUpdate::FeedLive{true});
  EXPECT_TRUE(app.feed_connected);
}

// Builds the plan anew from the scenario and compares it with the stored file. A change to the
// scenario's session ids, message ids or counts must be made in the file too, or this test fails.
TEST(BenchmarkScenario, ThePlanFileListsTheScenarioSessionsInOrder) {
  const k7_fake_engine::Scenario scenario = k7_fake_engine::benchmark_scenario();
  std::vector<JsonValue> sessions;
  for (std::string_view id : k7_fake_engine::kBenchmarkSessionIds) {
    const auto messages = scenario.document.find("messages")->find(id);
    ASSERT_TRUE(messages) << id;
    std::vector<JsonValue> ids;
    for (JsonRef m : messages->elements()) ids.push_back(JsonValue::of_string(*m.find("id")->as_string()));
    EXPECT_EQ(ids.size(), k7_fake_engine::kBenchmarkSessionMessages);
    sessions.push_back(JsonValue::object({{"id", JsonValue::of_string(id)},
                                          {"messageIDs", JsonValue::array(std::move(ids))},
                                          {"sourceMessages", JsonValue::of_unsigned(k7_fake_engine::kBenchmarkSessionMessages)}}));
  }
  const JsonValue expected =
      JsonValue::object({{"sessions", JsonValue::array(std::move(sessions))}, {"idleMs", JsonValue::of_unsigned(1000)}});
  // The last argument limits the read to 1 << 24 bytes, which is 16 MiB.
  auto text = platform::read_file(std::filesystem::path(K7_SOURCE_DIR) / "testing/benchmark/plan.json", 1 << 24);
  ASSERT_TRUE(text) << text.error().message();
  auto file = k7_json::parse_json(*text);
  ASSERT_TRUE(file) << file.error();
  // Both sides go through the same writer, so the file's whitespace does not matter, while the
  // order of sessions and messages does.
  EXPECT_EQ(k7_json::to_json_text(*file), k7_json::to_json_text(expected));
  EXPECT_TRUE(k7_diagnostics::BenchmarkPlan::check(*file));
}

// The whole script against the fake engine's benchmark scenario: real
// engine threads, the App's own frame step, a 1280 x 800 headless window.
TEST(BenchmarkRun, TheScriptRunsToShutdownAgainstTheFakeEngine) {
  const fs::path dir = scratch_dir();
  fs::create_directories(dir / "project");
  k7_fake_engine::FakeEngineOptions options;
  options.password = "bench-password";
  options.scenario = k7_fake_engine::benchmark_scenario();
  // Declared outside the App's block and stopped after it, so the server is still answering while
  // the App and its engine connections are taken down.
  k7_fake_engine::FakeEngine fake(options);
  ASSERT_TRUE(fake.start());

  k7_gui::HeadlessDriver driver({.size = {1280, 800}});
  driver.gui().viewport().focused = true;
  const std::string project = (dir / "project").string();
  auto text = platform::read_file(std::filesystem::path(K7_SOURCE_DIR) / "testing/benchmark/plan.json", 1 << 24);
  ASSERT_TRUE(text);
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  auto run = k7_diagnostics::BenchmarkPlan::load_text(*text, std::chrono::steady_clock::now(), platform::system_clock(),
                                                      [&](std::string_view line) {
                                                        // The lock covers each line written during the run.
                                                        // The reads further down take none, because the App
                                                        // that holds the benchmark has been destroyed by
                                                        // then.
                                                        std::lock_guard lock(lines_mutex);
                                                        lines.emplace_back(line);
                                                      });
  ASSERT_TRUE(run) << run.error();
  // Copied before the run is moved into the App, because the flag is checked after the App is
  // gone.
  const auto completed = run->completed;
  {
    k7_engine::EngineHandles handles =
        k7_engine::start_engine_threads(nullptr, {fake.origin(), "bench-password", project});
    App app(std::move(handles.commands), std::move(handles.updates), project);
    app.benchmark = std::move(*run);
    // Sent before the first frame, since this test builds the App directly and does not go through
    // run_app_main.
    send_first_commands(app);
    // The 50 seconds are only an upper limit; the loop ends at the first frame that leaves the
    // shutdown in its Done state. The plan's idle period alone takes 1000 ms of that time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (std::chrono::steady_clock::now() < end &&
           app.benchmark->shutdown.kind != k7_diagnostics::ShutdownState::Kind::Done) {
      driver.frame([&](k7_gui::GuiContext& ctx) { app.update(ctx); });
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    // Checked inside the block, because the status text in the failure message belongs to the App.
    ASSERT_EQ(app.benchmark->shutdown.kind, k7_diagnostics::ShutdownState::Kind::Done) << app.status_text;
  }
  fake.stop();
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    auto marker = k7_json::parse_json(line);
    ASSERT_TRUE(marker) << line;
    events.emplace_back(*marker->find("event")->as_string());
  }
  // The first event is written while the plan loads, before an App exists. A plan holds two
  // sessions but there are three open and ready pairs, so one session is opened a second time.
  EXPECT_EQ(events, (std::vector<std::string>{"native-main", "home-ready", "open-start", "session-ready", "open-start",
                                              "session-ready", "open-start", "session-ready", "idle-start", "finish",
                                              "shutdown-complete"}))
      << (lines.empty() ? "" : lines.back());
  EXPECT_TRUE(completed->load());
  ASSERT_GE(lines.size(), 10u);
  // Index 3 is the first session-ready line, after native-main, home-ready and open-start.
  const auto ready = k7_json::parse_json(lines[3]);
  const JsonRef state = *ready->find("observation");
  EXPECT_EQ(state.find("sessionID")->as_string(), "ses_bench0001");
  EXPECT_EQ(state.find("loadedMessages")->as_unsigned(), 300u);
  // The rendered range ends at the last of the 300 messages, and its start above 0 shows that only
  // the tail of the history was laid out.
  EXPECT_EQ(state.find("visibleEnd")->as_unsigned(), 300u);
  EXPECT_GT(state.find("renderedRangeStart")->as_unsigned(), 0u);
  const auto finish = k7_json::parse_json(lines[9]);
  EXPECT_EQ(finish->find("observation")->find("qualification")->as_string(), "qualified");
}

}  // namespace
}  // namespace k7_app
