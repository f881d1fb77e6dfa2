// The context inspector inside the App: following the opened session
// (disable, then enable), a switch emptying the window with its filter, a
// late reply of the previous session dropped, and Refresh from the window.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "timeline/fonts/fonts.hpp"

namespace k7_app {
namespace {

using k7_engine::EngineCommand;
using k7_engine::EngineUpdate;
using namespace testing_support;

struct InspectorApp : Harness {
  InspectorApp() {
    fonts::install_fonts(driver.gui());
    driver.gui().set_nodes_enabled(true);
    app->opened_session = "ses_a";
    app->session_loaded = true;
    app->experimental.context_inspector = true;
    app->context_snapshot.open = true;
  }
  std::vector<std::string> inspects() {
    std::vector<std::string> out;
    for (const auto& c : worker.take_commands())
      if (const auto* i = std::get_if<EngineCommand::InspectContext>(&c))
        out.push_back((i->enabled ? "on " : "off ") + i->session_id);
    return out;
  }
  void reply(std::string session, std::string capture) {
    worker.send(EngineUpdate::ContextSnapshot{std::move(session), std::optional<std::string>(std::move(capture))});
  }
  k7_gui::FrameOutput frame() {
    return driver.frame([&](k7_gui::GuiContext& ctx) {
      app->pump_engine_updates(ctx);
      set_context_inspector(*app);
      context_inspector_window(*app, ctx);
    });
  }
};

TEST(context_inspector, SwitchEmptiesTheWindowAndDropsTheOldReply) {
  InspectorApp a;
  a.frame();
  EXPECT_EQ(a.inspects(), std::vector<std::string>{"on ses_a"});
  EXPECT_TRUE(a.app->context_snapshot.pending);
  a.reply("ses_a", R"({"messages":[{"role":"user","content":"hi"}]})");
  a.frame();
  k7_timeline::ContextInspector& inspector = a.app->context_snapshot;
  EXPECT_FALSE(inspector.pending);
  ASSERT_EQ(inspector.sections.size(), 1u);
  inspector.filter = "hi";

  // Another session: disable, enable, and nothing of the old capture.
  a.app->opened_session = "ses_b";
  auto out = a.frame();
  EXPECT_EQ(a.inspects(), (std::vector<std::string>{"off ses_a", "on ses_b"}));
  EXPECT_EQ(inspector.session, "ses_b");
  EXPECT_TRUE(inspector.pending);
  EXPECT_TRUE(inspector.filter.empty());
  EXPECT_TRUE(inspector.sections.empty());
  EXPECT_FALSE(inspector.captured_json);
  EXPECT_NE(find_label(out, "\tSession: ses_b"), nullptr);

  // A late reply of the old session changes nothing and keeps the wait.
  a.reply("ses_a", R"({"messages":[{"role":"user","content":"old"}]})");
  a.frame();
  EXPECT_TRUE(inspector.pending);
  EXPECT_TRUE(inspector.sections.empty());
  a.reply("ses_b", R"({"tools":[{"name":"bash"}]})");
  out = a.frame();
  EXPECT_FALSE(inspector.pending);
  ASSERT_EQ(inspector.sections.size(), 1u);
  EXPECT_EQ(inspector.sections[0].title, "Tool definitions 1 bash");

  // Refresh asks once and waits for the reply.
  const auto* refresh = find_node(out, k7_gui::Role::Button, k7_timeline::kRefreshContext);
  ASSERT_NE(refresh, nullptr);
  EXPECT_FALSE(refresh->disabled);
  a.driver.push(k7_gui::ActivateEvent{refresh->id.value});
  a.frame();
  out = a.frame();
  EXPECT_EQ(a.inspects(), std::vector<std::string>{"on ses_b"});
  EXPECT_TRUE(inspector.pending);
  EXPECT_TRUE(find_node(out, k7_gui::Role::Button, k7_timeline::kRefreshContext)->disabled);
}

// With the flag off the window is not drawn and the capture is given up.
TEST(context_inspector, FlagOffHidesAndDisables) {
  InspectorApp a;
  a.frame();
  a.inspects();
  a.app->experimental.context_inspector = false;
  const auto out = a.frame();
  EXPECT_EQ(a.inspects(), std::vector<std::string>{"off ses_a"});
  EXPECT_EQ(find_node(out, k7_gui::Role::Window, k7_timeline::kInspectorTitle), nullptr);
  EXPECT_FALSE(a.app->context_snapshot.session);
}

}  // namespace
}  // namespace k7_app
