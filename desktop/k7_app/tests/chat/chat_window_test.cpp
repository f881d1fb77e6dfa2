// The team chat view as the main window installs it: each of the view's
// requests reaches the main window's output under its own name; the
// floating chat's own buttons hide it and pin it; Escape first closes what
// the chat has open (the "@" list), then the floating chat.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/team_chat_view.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "desktop/k7_team_chat/chat_composer.hpp"
#include "desktop/k7_team_chat/header.hpp"
#include "desktop/k7_team_chat/tests/chat_view_rig.hpp"
#include "timeline/fonts/fonts.hpp"

namespace {

using namespace k7_app::testing_support;
using k7_gui::Role;

TEST(chat_window, ViewOutputsMapOntoThePanelOutput) {
  using k7_team_chat::ChatViewOutput;
  struct Case {
    ChatViewOutput in;
    k7_app::ChatPanelOutput want;
  };
  const Case cases[] = {
      {{}, {}},
      {{.open_preview = "/f/a.png"}, {.file_to_open = "/f/a.png"}},
      {{.attach_to_session = "/f/b.md"}, {.file_to_attach = "/f/b.md"}},
      {{.hide_chat = true}, {.close_requested = true}},
      {{.toggle_placement = true}, {.pin_toggle_requested = true}},
      {{.open_preview = "/x", .attach_to_session = "/y", .hide_chat = true, .toggle_placement = true},
       {.file_to_open = "/x", .file_to_attach = "/y", .close_requested = true, .pin_toggle_requested = true}},
  };
  for (const Case& c : cases) {
    const k7_app::ChatPanelOutput got = k7_app::chat_panel_output(c.in);
    EXPECT_EQ(got.file_to_open, c.want.file_to_open);
    EXPECT_EQ(got.file_to_attach, c.want.file_to_attach);
    EXPECT_EQ(got.close_requested, c.want.close_requested);
    EXPECT_EQ(got.pin_toggle_requested, c.want.pin_toggle_requested);
  }
}

// A test App with the installed view, its chat signed in to a snapshot of
// our own (no service), the floating chat open.
struct ChatWindow {
  Harness h;
  k7_gui::FrameOutput out;

  ChatWindow() {
    fonts::install_fonts(h.driver.gui());
    h.driver.gui().set_nodes_enabled(true);
    k7_app::install_team_chat_view(*h.app);
    k7_chat_client::ChatSnapshot s = chat_view_test::signed_in_snapshot();
    s.channels = {"generale"};
    s.peers = {{"d1", "u-anna", "Anna Verdi", true}};
    h.app->team_chat.state->store_if_changed(s);
    h.app->team_chat_open = true;
    h.app->team_chat_pinned = false;
    frames();
  }
  void frames() {
    out = settle(h.driver, [&](k7_gui::GuiContext& ctx) { k7_app::app_layout(*h.app, ctx); });
  }
  void click(Role role, std::string_view label) {
    const k7_gui::AccessNode* n = find_node(out, role, label);
    ASSERT_NE(n, nullptr) << label;
    h.driver.click_at(centre(*n));
    frames();
  }
};

TEST(chat_window, TheFloatingChatsButtonsHideAndPinIt) {
  {
    ChatWindow w;
    ASSERT_NE(find_node(w.out, Role::Pane, "team_chat"), nullptr);
    w.click(Role::Button, k7_team_chat::kHideChatLabel);
    EXPECT_FALSE(w.h.app->team_chat_open);
  }
  {
    ChatWindow w;
    w.click(Role::Button, k7_team_chat::kPinChatLabel);
    EXPECT_TRUE(w.h.app->team_chat_pinned);
    EXPECT_TRUE(w.h.app->team_chat_open);
    // Pinned, the same button floats it again.
    w.click(Role::Button, k7_team_chat::kFloatChatLabel);
    EXPECT_FALSE(w.h.app->team_chat_pinned);
  }
}

TEST(chat_window, EscapeClosesTheMentionListBeforeTheFloatingChat) {
  ChatWindow w;
  const k7_gui::AccessNode* draft = find_node(w.out, Role::TextInput, "Scrivi in #generale");
  ASSERT_NE(draft, nullptr);
  w.h.driver.click_at(centre(*draft));
  w.frames();
  w.h.driver.push(k7_gui::TextEvent{"ciao @An"});
  w.frames();
  ASSERT_NE(find_node(w.out, Role::Button, "Menziona Anna Verdi"), nullptr);

  w.h.driver.key(k7_gui::Key::Escape);
  w.frames();
  EXPECT_EQ(find_node(w.out, Role::Button, "Menziona Anna Verdi"), nullptr);
  EXPECT_TRUE(w.h.app->team_chat_open);
  EXPECT_EQ(w.h.app->team_chat.draft, "ciao @An");

  w.h.driver.key(k7_gui::Key::Escape);
  w.frames();
  EXPECT_FALSE(w.h.app->team_chat_open);
}

}  // namespace
