// The session panel end to end against the fake engine's demo conversation,
// with the real engine threads and the whole main window drawn headless: a
// prompt's answer streams into the shown rows, the permission and form
// cards under the timeline are answered through their buttons, the final
// answer gets its actions, and the fake's log holds each reply once.
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "client/k7_engine/worker.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/session_view.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"
#include "timeline/fonts/fonts.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_engine::EngineCommand;
using k7_gui::Role;

// Frames until `done` holds for the App and the frame's nodes (or the
// limit passes); the last frame's output stays in `out`.
template <class Done>
bool frames_until_shown(k7_gui::HeadlessDriver& driver, App& app, k7_gui::FrameOutput& out, Done done) {
  const auto end = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < end) {
    out = driver.frame([&](k7_gui::GuiContext& ctx) { app_layout(app, ctx); });
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool shows_value(const k7_gui::FrameOutput& out, std::string_view text) {
  for (const auto& n : out.nodes)
    if (!text.empty() && n.value == text) return true;
  return false;
}

TEST(session_panel, DemoConversationThroughThePanel) {
  const fs::path dir = scratch_dir();
  fs::create_directories(dir / "project");
  k7_fake_engine::FakeEngineOptions options;
  options.password = "e2e-password";
  k7_fake_engine::FakeEngine fake(options);
  ASSERT_TRUE(fake.start());
  k7_gui::HeadlessDriver driver({.size = {1200, 900}, .nodes = true});
  fonts::install_fonts(driver.gui());
  driver.gui().viewport().focused = true;
  const std::string project = (dir / "project").string();
  {
    k7_engine::EngineHandles handles =
        k7_engine::start_engine_threads(nullptr, {fake.origin(), "e2e-password", project});
    App app(std::move(handles.commands), std::move(handles.updates), project);
    app.agent_mode = true;
    install_session_view(app);
    load_client_state(app, dir / "client-state.json", false, driver.gui());
    send_first_commands(app);
    k7_gui::FrameOutput out;
    ASSERT_TRUE(frames_until_shown(driver, app, out, [&] { return !app.session_list.empty() && !app.catalog_loading; }))
        << app.status_text;
    app.open_session_by_id("ses_demo0001");
    ASSERT_TRUE(frames_until_shown(driver, app, out, [&] {
      return app.prompt_gate() && shows_value(out, "Where should the garden path go?");
    })) << app.status_text;

    // A prompt sent from outside the composer: the answer streams into the rows.
    ASSERT_TRUE(app.send_engine_command(EngineCommand::SendPrompt{{}, "ses_demo0001", "Plan it", {}}));
    ASSERT_TRUE(frames_until_shown(driver, app, out, [&] {
      return find_node(out, Role::Button, "Approve once") != nullptr;
    })) << app.status_text;
    const std::string first = fake.model().text_of("ses_demo0001", "msg_demoreply1");
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(frames_until_shown(driver, app, out, [&] { return shows_value(out, first); }))
        << app_text(app, "msg_demoreply1").value_or("(none)") << " vs " << first;
    // The card sits under the timeline, in the composer column.
    const auto* approve = find_node(out, Role::Button, "Approve once");
    const auto* composer = find_node(out, Role::Pane, "composer");
    ASSERT_NE(approve, nullptr);
    ASSERT_NE(composer, nullptr);
    EXPECT_GE(approve->rect.top, composer->rect.top);
    driver.push(k7_gui::ActivateEvent{approve->id.value});

    // The form follows; rejecting it lets the final answer stream.
    ASSERT_TRUE(frames_until_shown(driver, app, out, [&] {
      return find_node(out, Role::Button, "Reject form") != nullptr && !app.permission_reply_in_flight;
    })) << app.status_text;
    driver.push(k7_gui::ActivateEvent{find_node(out, Role::Button, "Reject form")->id.value});
    ASSERT_TRUE(frames_until_shown(driver, app, out, [&] {
      const std::string text = fake.model().text_of("ses_demo0001", "msg_demoreply1");
      return app.pending_forms.empty() && !app.form_reply_in_flight && text.size() > first.size() &&
             app.session_activity != SessionActivity::Running && shows_value(out, text.substr(first.size()));
    })) << app.status_text << ": " << app_text(app, "msg_demoreply1").value_or("(none)");

    // The history's final answer (text only) offers Copy and Fork; its Copy
    // takes its text. The reply with a tool call in it is no final answer.
    const std::string final_answer = "Run it from the east gate to the bench.";
    const k7_gui::AccessNode* answer = nullptr;
    for (const auto& n : out.nodes)
      if (n.value == final_answer) answer = &n;
    ASSERT_NE(answer, nullptr);
    const k7_gui::AccessNode* copy = nullptr;
    std::size_t forks = 0;
    for (const auto& n : out.nodes) {
      if (n.role != Role::Button || n.rect.top <= answer->rect.top) continue;
      if (n.label == "Copy" && (!copy || n.rect.top < copy->rect.top)) copy = &n;
      forks += n.label == "Fork from here" && n.rect.top < answer->rect.bottom + 40.0f;
    }
    EXPECT_EQ(forks, 1u);
    ASSERT_NE(copy, nullptr);
    EXPECT_LT(copy->rect.top, answer->rect.bottom + 40.0f);
    driver.push(k7_gui::ActivateEvent{copy->id.value});
    ASSERT_TRUE(frames_until_shown(driver, app, out, [&] { return !driver.clipboard().empty(); }));
    // The message's content text: its reasoning, then its answer.
    EXPECT_EQ(driver.clipboard(), "The gate is on the east side.\n\n" + final_answer);
  }
  std::map<std::string, int> replies;
  for (const auto& entry : fake.log())
    if (entry.method != "GET" && entry.event.empty() && entry.target.find("/reply") != std::string::npos)
      ++replies[entry.target];
  EXPECT_EQ(replies.at("/api/session/ses_demo0001/permission/per_demo1/reply"), 1);
  std::size_t form_answers = 0;
  for (const auto& entry : fake.log())
    if (entry.method != "GET" && entry.event.empty() && entry.target.find("/form/frm_demo1") != std::string::npos)
      ++form_answers;
  EXPECT_EQ(form_answers, 1u);
  fake.stop();
}

}  // namespace
}  // namespace k7_app
