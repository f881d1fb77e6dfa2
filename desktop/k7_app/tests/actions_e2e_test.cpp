// End to end through the actions against the fake engine's demo, with the
// real engine threads and the headless frames: open the demo session, send
// "hello" from the draft (provisional message, admission, draft cleared),
// the answer streams, the permission is answered "once", the form that
// follows is answered, and the final answer streams. The fake's log holds
// each mutation exactly once.
#include <chrono>
#include <map>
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

TEST(AppActionsE2E, PromptPermissionFormAgainstTheDemo) {
  const fs::path dir = scratch_dir();
  fs::create_directories(dir / "project");
  k7_fake_engine::FakeEngineOptions options;
  options.password = "e2e-password";
  k7_fake_engine::FakeEngine fake(options);
  ASSERT_TRUE(fake.start());
  k7_gui::HeadlessDriver driver({.size = {1000, 700}, .nodes = true});
  const std::string project = (dir / "project").string();
  {
    k7_engine::EngineHandles handles =
        k7_engine::start_engine_threads(nullptr, {fake.origin(), "e2e-password", project});
    App app(std::move(handles.commands), std::move(handles.updates), project);
    app.agent_mode = true;
    load_client_state(app, dir / "client-state.json", false, driver.gui());
    send_first_commands(app);
    ASSERT_TRUE(frames_until(driver, app, [&] { return !app.session_list.empty() && !app.catalog_loading; }))
        << app.status_text;

    // 1. Open the demo session (a sidebar row), then send "hello".
    app.open_session_by_id("ses_demo0001");
    ASSERT_TRUE(frames_until(driver, app, [&] { return app.prompt_gate(); })) << app.status_text;
    app.drafts["ses_demo0001"] = "hello";
    ASSERT_TRUE(app.has_saved_draft());
    app.send_prompt({k7_engine::PromptMode::Kind::Queue, ""});
    ASSERT_TRUE(app.provisional_message);
    EXPECT_EQ(app.status_text, "Waiting for prompt admission…");
    ASSERT_TRUE(frames_until(driver, app, [&] { return !app.pending_prompt_text; })) << app.status_text;
    // The prompt shows as a user message: the provisional one stored under
    // the prompt id at Sending, or the engine's own when its feed item came
    // first (then the provisional one is dropped).
    EXPECT_FALSE(app.provisional_message);
    EXPECT_EQ(std::count_if(app.messages.begin(), app.messages.end(),
                            [](const auto& m) { return m.type == k7_engine::MessageType::user && m.text == "hello"; }),
              1);
    EXPECT_FALSE(app.drafts.contains("ses_demo0001"));
    EXPECT_FALSE(app.last_send_error);

    // 2. The answer streams until the permission is asked; reply "once".
    ASSERT_TRUE(frames_until(driver, app, [&] { return !app.pending_permissions.empty(); })) << app.status_text;
    EXPECT_EQ(app_text(app, "msg_demoreply1").value_or("(none)"),
              fake.model().text_of("ses_demo0001", "msg_demoreply1"));
    const std::string permission = app.pending_permissions.front().id;
    EXPECT_EQ(permission, "per_demo1");
    app.reply_permission(permission, k7_engine::PermissionReply::once);
    EXPECT_EQ(app.permission_reply_in_flight, permission);

    // 3. The form follows; the question panel's command answers it.
    ASSERT_TRUE(frames_until(driver, app,
                             [&] { return !app.pending_forms.empty() && !app.permission_reply_in_flight; }))
        << app.status_text;
    EXPECT_TRUE(app.pending_permissions.empty());
    const std::string first_answer = app_text(app, "msg_demoreply1").value_or("(none)");
    const k7_question::EngineForm form = app.pending_forms.front();
    k7_question::FormAnswers answers;
    answers["side"] = std::string("left");
    ASSERT_TRUE(app.send_engine_command(EngineCommand::ReplyForm{answers, "ses_demo0001", form.id}));
    app.form_reply_in_flight = form.id;

    // The final answer streams and the turn ends.
    ASSERT_TRUE(frames_until(driver, app, [&] {
      const std::string engine_text = fake.model().text_of("ses_demo0001", "msg_demoreply1");
      return app.pending_forms.empty() && !app.form_reply_in_flight && engine_text.size() > first_answer.size() &&
             app_text(app, "msg_demoreply1").value_or("(none)") == engine_text &&
             app.session_activity != SessionActivity::Running;
    })) << app.status_text << ": " << app_text(app, "msg_demoreply1").value_or("(none)");
  }
  // Every mutation reached the engine exactly once.
  std::map<std::string, int> mutations;
  for (const auto& entry : fake.log())
    if (entry.method != "GET" && entry.event.empty()) ++mutations[entry.method + " " + entry.target];
  const std::map<std::string, int> expected = {
      {"POST /api/session/ses_demo0001/prompt", 1},
      {"POST /api/session/ses_demo0001/permission/per_demo1/reply", 1},
      {"POST /api/session/ses_demo0001/form/frm_demo1/reply", 1},
  };
  EXPECT_EQ(mutations, expected);
  for (const auto& entry : fake.log())
    if (entry.target.ends_with("/permission/per_demo1/reply")) {
      EXPECT_NE(entry.body.find("once"), std::string::npos) << entry.body;
    }
  fake.stop();
}

}  // namespace
}  // namespace k7_app
