// The UI trace's automatic switching as the application carries it out:
// which sessions it opens, in which order, with which action names, and the
// close after the last step.
#include <gtest/gtest.h>

#include "desktop/k7_app/tests/events_fixture.hpp"

namespace k7_diagnostics {
namespace {

using namespace std::chrono_literals;

struct SwitchRun {
  std::vector<std::string> opened;   // OpenSession commands, in order
  std::vector<std::string> actions;  // "name detail" of each step's action
  bool closed = false;
};

// Runs the switching of `switches` steps over `sessions` listed sessions,
// the first one open, every load finishing at once, frames 100 ms apart.
SwitchRun run_switching(std::size_t sessions, std::uint32_t switches) {
  k7_app::testing::AppFixture f;
  for (std::size_t i = 0; i < sessions; ++i) f.app->session_list.push_back({fmt::format("ses_{}", i), "S"});
  f.app->engine_ready = true;
  f.open("ses_0");
  f.app->ui_trace = UiTrace::create({.hud = true, .switches = switches}, f.clock);
  SwitchRun run;
  for (int frame = 0; frame < 200 && !f.app->close_requested; ++frame) {
    f.app->ui_trace_switch_step(f.gui.gui());
    for (const auto& c : f.worker.take_commands())
      if (const auto* open = std::get_if<k7_engine::EngineCommand::OpenSession>(&c)) {
        run.opened.push_back(open->session_id);
        const TraceAction& a = *f.app->ui_trace.action();
        run.actions.push_back(a.name + " " + a.detail);
        f.open(open->session_id);  // loaded
      }
    f.app->ui_trace.observe({}, false, {}, 1.0);  // the frame drawn after the step
    f.clock->advance(100ms);
  }
  run.closed = f.app->close_requested;
  return run;
}

TEST(UiTraceAppSwitching, RotatesThroughTheFirstThreeAndReopensEveryFourth) {
  const SwitchRun five = run_switching(5, 5);
  EXPECT_EQ(five.opened, (std::vector<std::string>{"ses_1", "ses_2", "ses_0", "ses_0", "ses_2"}));
  EXPECT_EQ(five.actions, (std::vector<std::string>{"auto_switch ses_1", "auto_switch ses_2", "auto_switch ses_0",
                                                    "auto_same ses_0", "auto_switch ses_2"}));
  EXPECT_TRUE(five.closed);

  // One session: every step opens it again.
  const SwitchRun one = run_switching(1, 5);
  EXPECT_EQ(one.opened, std::vector<std::string>(5, "ses_0"));
  EXPECT_EQ(one.actions[3], "auto_same ses_0");
  EXPECT_TRUE(one.closed);
}

TEST(UiTraceAppSwitching, StepsWaitForTheApplicationToBeIdle) {
  k7_app::testing::AppFixture f;
  f.app->session_list = {{"ses_0", "A"}, {"ses_1", "B"}};
  f.app->engine_ready = true;
  f.open("ses_0");
  f.app->ui_trace = UiTrace::create({.switches = 1}, f.clock);
  f.app->ui_trace_switch_step(f.gui.gui());
  f.clock->advance(3s);
  f.app->interrupt_pending = true;
  f.app->ui_trace_switch_step(f.gui.gui());
  EXPECT_TRUE(f.worker.take_commands().empty());
  f.app->interrupt_pending = false;
  f.clock->advance(50ms);
  f.app->ui_trace_switch_step(f.gui.gui());
  const auto commands = f.worker.take_commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<k7_engine::EngineCommand::OpenSession>(commands[0]).session_id, "ses_1");
}

}  // namespace
}  // namespace k7_diagnostics
