// The App headless against the fake engine's streaming scenario, with the
// stream dropped at several points and the history lagging the feed: with
// the reveal on and off, the shown answer ends equal to the engine's text
// byte for byte, and no timeline is built while it streams.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "client/k7_engine/worker.hpp"
#include "desktop/k7_app/session_probe.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "testing/k7_fake_engine/event_script.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_fake_engine::ScriptStep;

constexpr const char* kSession = "ses_demo0001";
constexpr const char* kAnswer = "msg_demo0001s";

// The answer's text parts as the timeline shows them.
std::string shown_answer(const App& app) {
  const auto& t = app.timeline_view.timeline;
  const auto row = t.message_index(kAnswer);
  if (!row) return "<not shown>";
  std::string out;
  if (const auto* parts = t.messages[*row].get<document::TimelineMessage::Parts>()) {
    for (const auto& p : parts->parts)
      if (const auto* text = p.get<policy::TimelinePart::Text>()) out += text->text;
  }
  return out;
}

struct Variant {
  const char* name;
  int drop_after_text;  // drop the stream after this many text deltas (-1: never)
  bool history_lag;
};

// The scenario's script with its one drop moved behind the n-th text delta
// and, optionally, a history that lags the feed by two deltas until the
// answer completes.
std::vector<ScriptStep> script_for(const std::vector<ScriptStep>& base, const Variant& v) {
  std::vector<ScriptStep> out;
  int texts = 0;
  if (v.history_lag) out.push_back(ScriptStep{.kind = ScriptStep::Kind::Lag, .number = 2});
  const auto drop = [&] {
    out.push_back(ScriptStep{.kind = ScriptStep::Kind::End, .clean = false});
    out.push_back(ScriptStep{.kind = ScriptStep::Kind::WaitStream});
    out.push_back(ScriptStep{.kind = ScriptStep::Kind::Pause, .number = 100});
  };
  if (v.drop_after_text == 0) drop();
  for (const ScriptStep& step : base) {
    if (step.kind == ScriptStep::Kind::End || step.kind == ScriptStep::Kind::WaitStream) continue;
    if (step.kind == ScriptStep::Kind::Complete && v.history_lag)
      out.push_back(ScriptStep{.kind = ScriptStep::Kind::Lag, .number = 0});
    out.push_back(step);
    if (step.kind == ScriptStep::Kind::Text && ++texts == v.drop_after_text) drop();
  }
  return out;
}

TEST(timeline_sync_stream, NoCharacterLostOrRepeatedAcrossDropsAndLag) {
  auto scenario = k7_fake_engine::load_scenario(K7_SOURCE_DIR "/testing/k7_fake_engine/scenarios/streaming.json");
  ASSERT_TRUE(scenario) << scenario.error();
  const auto steps = k7_fake_engine::parse_script(*scenario->document.find("feed_script"));
  ASSERT_TRUE(steps) << steps.error();

  const Variant variants[] = {
      {"drop before the first delta", 0, false},  {"drop after one delta", 1, false},
      {"drop after three deltas", 3, false},      {"drop after the last delta", 4, false},
      {"history lagging, no drop", -1, true},     {"history lagging, drop after two", 2, true},
  };
  for (const Variant& v : variants) {
    for (const bool reveal : {true, false}) {
      SCOPED_TRACE(std::string(v.name) + (reveal ? ", reveal on" : ", reveal off"));
      const fs::path dir = scratch_dir();
      k7_fake_engine::FakeEngineOptions options;
      options.password = "stream-password";
      options.scenario = *scenario;
      k7_fake_engine::FakeEngine fake(options);
      ASSERT_TRUE(fake.start());

      std::thread script;
      {
        k7_gui::HeadlessDriver driver({.size = {1000, 700}});
        k7_engine::EngineHandles handles =
            k7_engine::start_engine_threads(nullptr, {fake.origin(), "stream-password", dir.string()});
        App app(std::move(handles.commands), std::move(handles.updates), dir.string());
        app.agent_mode = true;
        app.experimental.reduce_motion = !reveal;
        send_first_commands(app);
        // Frames 30 a second on the driver's clock, whatever the machine's pace.
        const auto until = [&](const auto& done) {
          const auto end = std::chrono::steady_clock::now() + kLimit;
          while (std::chrono::steady_clock::now() < end) {
            driver.advance(1.0 / 30.0);
            driver.frame([&](k7_gui::GuiContext& ctx) { timeline_frame(app, ctx); });
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          return false;
        };
        const bool opened = until([&] { return !app.session_list.empty(); }) && [&] {
          app.open_session_by_id(kSession);
          return until([&] { return app.session_loaded && !app.history_loading && app.timeline_view.shown_session; });
        }();
        EXPECT_TRUE(opened) << app.status_text;
        const std::uint64_t built = k7_timeline::timelines_built();
        if (opened) {
          script = std::thread([&fake, run = script_for(*steps, v)] { k7_fake_engine::run_script(fake, run); });
          const std::string final_text = "Run the path from the east gate along the hedge to the bench.";
          const bool done = until([&] {
            return fake.model().text_of(kSession, kAnswer) == final_text && app.timeline_view.reveal_queue.empty() &&
                   shown_answer(app) == final_text;
          });
          EXPECT_TRUE(done) << "shown: " << shown_answer(app)
                            << "\nstore: " << app_text(app, kAnswer).value_or("(none)") << "\n" << app.status_text;
          EXPECT_EQ(shown_answer(app), final_text);
          EXPECT_EQ(k7_timeline::timelines_built(), built) << "a timeline was built while streaming";
        }
      }
      fake.stop();
      if (script.joinable()) script.join();
    }
  }
}

}  // namespace
}  // namespace k7_app
