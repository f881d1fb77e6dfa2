/*
 * Checks permission prompts from the pure helpers up to the drawn panel: the category of an
 * action, the text form of its metadata, the conditions under which replies are allowed, and a
 * click on a real button. The panel test draws through a headless GUI driver, passes the panel's
 * returned reply to the app, then reads the resulting command from the harness worker and the
 * labels from the last frame's access nodes. App state is set by hand throughout, so the test
 * itself ends the wait for a reply.
 */
#include "desktop/k7_app/permissions.hpp"

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

// The lookup neither folds case nor trims: "Read", "shell " with a trailing space and the empty
// action all land in the catch-all category instead of borrowing the label of a known action.
TEST(PermissionPanel, CategoriesCompareExactly) {
  const std::pair<const char*, const char*> rows[] = {
      {"read", "Read project"},          {"glob", "Read project"},          {"grep", "Read project"},
      {"project_index", "Read project"}, {"edit", "Edit project"},          {"shell", "Shell / calculations"},
      {"external_directory", "Outside project"}, {"Read", "Additional capability"},
      {"shell ", "Additional capability"},       {"", "Additional capability"}};
  for (const auto& [action, want] : rows) EXPECT_EQ(permission_category(action), want) << action;
}

TEST(PermissionPanel, DetailsAreIndentedByTwoSpaces) {
  k7_engine::PermissionRequest req;
  req.metadata = *k7_json::parse_json(R"({"cmd":["ls","-l"],"n":{}})");
  EXPECT_EQ(permission_details_text(req), "{\n  \"cmd\": [\n    \"ls\",\n    \"-l\"\n  ],\n  \"n\": {}\n}");
}

TEST(PermissionPanel, RepliesEnabledTable) {
  struct Row {
    const char* what;
    std::function<void(App&)> set;
    bool want;
  } rows[] = {
      {"ready", [](App&) {}, true},
      {"feed down", [](App& a) { a.session_loaded = false; }, false},
      {"project switch", [](App& a) { a.switching_project = "/other"; }, false},
      {"opening a session", [](App& a) { a.session_load = SessionLoad::opening("ses_2"); }, false},
      {"reply in flight", [](App& a) { a.permission_reply_in_flight = "per_1"; }, false},
      {"engine not ready", [](App& a) { a.engine_ready = false; }, false},
      {"a form reply in flight", [](App& a) { a.form_reply_in_flight = "frm_1"; }, true},
      {"a busy session", [](App& a) { a.busy_sessions.insert("ses_1"); }, true},
  };
  // Each row gets a new harness, so one row's change can't leak into the next. The baseline is an
  // opened, loaded session, and a row alters one thing on top of it; the last two rows show that a
  // form reply or a busy session doesn't block permission replies.
  for (const Row& r : rows) {
    testing_support::Harness h;
    h.app->opened_session = "ses_1";
    h.app->session_loaded = true;
    r.set(*h.app);
    EXPECT_EQ(permission_replies_enabled(*h.app), r.want) << r.what;
  }
}

TEST(PermissionPanel, RepliesWaitingAndErrorThroughTheView) {
  testing_support::Harness h;
  App& app = *h.app;
  app.opened_session = "ses_1";
  app.session_loaded = true;
  k7_engine::PermissionRequest req;
  req.id = "per_1";
  req.session_id = "ses_1";
  req.action = "shell";
  req.resources = {"rm -rf build"};
  req.metadata = *k7_json::parse_json(R"({"a":1})");
  app.pending_permissions = {req};
  k7_gui::HeadlessDriver d({.size = {520, 600}, .nodes = true});
  fonts::install_fonts(d.gui());
  d.gui().set_nodes_enabled(true);
  k7_gui::FrameOutput out;
  // Draws four frames and keeps only the last output, so lookups see the state after a click has
  // been handled.
  auto run = [&] {
    for (int i = 0; i < 4; ++i)
      out = d.frame([&](k7_gui::GuiContext& ctx) {
        widgets::install_palette(ctx, widgets::kModeDark, 0);
        k7_gui::fullscreen_window("perm", [&] {
          k7_gui::Region region = k7_gui::current_region(ctx);
          if (auto r = permission_panel(region, permission_inputs(app))) app.reply_permission(r->id, r->reply);
        });
      });
  };
  // Matches on label or value. The pointer refers into out.nodes, which the next run() replaces,
  // so look nodes up again after every run.
  auto node = [&](k7_gui::Role role, std::string_view label) -> const k7_gui::AccessNode* {
    for (const auto& n : out.nodes)
      if (n.role == role && (n.label == label || n.value == label)) return &n;
    return nullptr;
  };
  run();
  ASSERT_NE(node(k7_gui::Role::Label, "Shell / calculations · shell"), nullptr);
  ASSERT_NE(node(k7_gui::Role::Label, "rm -rf build"), nullptr);
  const k7_gui::AccessNode* always = node(k7_gui::Role::Button, "Allow always");
  ASSERT_NE(always, nullptr);
  d.click_at({always->rect.left + 4, always->rect.top + 4});
  run();
  auto sent = h.worker.take_commands();
  // The panel was drawn several times around the click, yet exactly one command may go out.
  ASSERT_EQ(sent.size(), 1u);
  const auto* reply = std::get_if<k7_engine::command::ReplyPermission>(&sent[0]);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->reply, k7_engine::PermissionReply::always);
  ASSERT_NE(node(k7_gui::Role::Label, "Waiting for Engine reply…"), nullptr);
  const k7_gui::AccessNode* reject = node(k7_gui::Role::Button, "Reject");
  ASSERT_NE(reject, nullptr);
  EXPECT_TRUE(reject->disabled) << "one reply at a time";

  // Ends the wait by hand and sets an error, as after a failed reply; the error must then take the
  // place of the waiting label.
  app.permission_reply_in_flight.reset();
  app.permission_reply_error = "Permission reply failed: gone";
  run();
  ASSERT_NE(node(k7_gui::Role::Label, "Permission reply failed: gone"), nullptr);
  EXPECT_EQ(node(k7_gui::Role::Label, "Waiting for Engine reply…"), nullptr);
}

}  // namespace
}  // namespace k7_app
