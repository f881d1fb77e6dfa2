// End to end against the fake engine's demo: real engine threads, the
// headless driver's frames, the real client state store. A session is
// opened, an answer streams in, the feed breaks and comes back, and the App
// is dropped mid-answer.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "client/k7_engine/worker.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_engine::EngineCommand;

TEST(AppE2E, OpenStreamReconnectAndDropMidAnswer) {
  const fs::path dir = scratch_dir();
  fs::create_directories(dir / "project");
  k7_fake_engine::FakeEngineOptions options;
  options.password = "e2e-password";
  k7_fake_engine::FakeEngine fake(options);
  ASSERT_TRUE(fake.start());

  k7_gui::HeadlessDriver driver({.size = {1000, 700}, .nodes = true});
  const std::string project = (dir / "project").string();
  const fs::path state = dir / "client-state.json";
  {
    k7_engine::EngineHandles handles =
        k7_engine::start_engine_threads(nullptr, {fake.origin(), "e2e-password", project});
    App app(std::move(handles.commands), std::move(handles.updates), project);
    app.agent_mode = true;
    load_client_state(app, state, false, driver.gui());
    send_first_commands(app);

    ASSERT_TRUE(frames_until(driver, app, [&] { return !app.session_list.empty() && !app.catalog_loading; }))
        << app.status_text;
    EXPECT_FALSE(app.agents.empty());

    app.open_session("ses_demo0001");
    ASSERT_TRUE(frames_until(driver, app, [&] { return app.session_loaded && !app.history_loading; }))
        << app.status_text;
    EXPECT_EQ(app.status_text, "History loaded");
    EXPECT_EQ(app.opened_session, "ses_demo0001");
    EXPECT_TRUE(app.message_store.position_of("msg_demo0001a"));

    // The feed breaks: the opened session is out of step, then in step again.
    fake.feed().end_streams(false);
    ASSERT_TRUE(frames_until(driver, app, [&] { return !app.session_loaded; }));
    ASSERT_TRUE(frames_until(driver, app, [&] { return app.session_loaded; })) << app.status_text;

    // A prompt: the demo conversation streams its answer and then waits for
    // a permission, mid-answer.
    ASSERT_TRUE(app.send_engine_command(EngineCommand::SendPrompt{{}, "ses_demo0001", "Plan it", {}}));
    ASSERT_TRUE(frames_until(driver, app, [&] {
      const std::string fake_text = fake.model().text_of("ses_demo0001", "msg_demoreply1");
      auto text = app_text(app, "msg_demoreply1");
      return !app.pending_permissions.empty() && !fake_text.empty() && text && *text == fake_text;
    })) << app_text(app, "msg_demoreply1").value_or("(none)")
        << " vs " << fake.model().text_of("ses_demo0001", "msg_demoreply1");
    EXPECT_EQ(app.pending_permissions.front().id, "per_demo1");
    EXPECT_EQ(*app_text(app, "msg_demoreply1"), fake.model().text_of("ses_demo0001", "msg_demoreply1"));
    // Dropped here, mid-answer.
  }
  auto saved = k7_state::read_client_state_file(state);
  ASSERT_TRUE(saved) << saved.error();
  const k7_state::ProjectWorkspace& ws = saved->projects.at(project);
  EXPECT_EQ(ws.tabs, std::vector<std::string>{"ses_demo0001"});
  EXPECT_EQ(ws.selected, "ses_demo0001");
  fake.stop();
}

}  // namespace
}  // namespace k7_app
