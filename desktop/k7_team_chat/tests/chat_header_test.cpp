// The conversation header: presence lines and their dots, the channel
// menu's width, the title area's width, the buttons in channels and direct
// conversations, and muting at once.
#include <gtest/gtest.h>

#include <cmath>

#include "desktop/k7_team_chat/header.hpp"
#include "desktop/k7_team_chat/tests/chat_view_rig.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

using namespace k7_team_chat;
using chat_view_test::ViewRig;
using k7_gui::Role;

// Checks the conversation header from its plain rules up to its effect on a chat service. The
// presence line and the menu width are compared with tables of cases; the drawn header is then
// read back through the GUI's node list, where buttons are found by role and label and clicked at
// their centres. HeaderScene draws the header and keeps what it reported for that frame. The
// muting test alone runs against a fake service, whose state reaches the chat through its event
// thread.
k7_chat_client::ChatPeer peer(std::string user, std::string name, bool online) {
  return {.device = "", .user = std::move(user), .name = std::move(name), .online = online};
}

TEST(chat_header, PresenceLinesAndDots) {
  struct Case {
    const char* what;
    bool connected;
    std::optional<std::string> dm;
    std::string workspace;
    std::vector<k7_chat_client::ChatPeer> peers;
    std::string text;
    int dot;  // 0 online green, 1 warning, 2 disabled
  };
  // The count includes the user: no peers gives 1, and Anna and Carla online give 3. A direct
  // conversation shows that peer's own state, but a target missing from the peers falls back to
  // the count. Without a connection the reconnecting text wins, even if the peer is marked online.
  const std::vector<Case> cases = {
      {"alone in a channel", true, std::nullopt, "Torvale", {}, "Torvale · 1 online", 0},
      {"two of three online", true, std::nullopt, "Torvale",
       {peer("u-a", "Anna", true), peer("u-b", "Bruno", false), peer("u-c", "Carla", true)}, "Torvale · 3 online", 0},
      {"no workspace name", true, std::nullopt, "", {}, "torvale-internal · 1 online", 0},
      {"direct, online", true, "u-a", "Torvale", {peer("u-a", "Anna (pc)", true)}, "Torvale · online", 0},
      {"direct, offline", true, "u-a", "Torvale", {peer("u-a", "Anna", false)}, "Torvale · offline", 2},
      {"direct, unmatched", true, "u-z", "Torvale", {peer("u-a", "Anna", false)}, "Torvale · 1 online", 0},
      {"not connected, channel", false, std::nullopt, "Torvale", {}, "Torvale · riconnessione…", 1},
      {"not connected, direct", false, "u-a", "", {peer("u-a", "Anna", true)}, "torvale-internal · riconnessione…", 1},
  };
  ViewRig rig;
  rig.frame([&](k7_gui::Region&) {
    const k7_gui::Color dots[] = {kOnlineColor, widgets::palette_warning(), widgets::palette_text_disabled()};
    for (const Case& c : cases) {
      ChatSnapshot s = chat_view_test::signed_in_snapshot();
      s.workspace = c.workspace;
      s.peers = c.peers;
      // Assigned for every case, including the empty ones, so a direct target from one case does
      // not carry into the next.
      rig.chat->dm_target = c.dm;
      const PresenceLine line = presence_line(*rig.chat, s, c.connected);
      EXPECT_EQ(line.text, c.text) << c.what;
      EXPECT_EQ(line.dot, dots[c.dot]) << c.what;
    }
  });
  EXPECT_EQ(kOnlineColor, k7_gui::Color::from_rgb(0x2E, 0xA0, 0x43));
}

TEST(chat_header, ChannelMenuWidth) {
  struct Case {
    float widest, screen, width;
  };
  // The width is the widest entry plus 54, kept between 280 and 480, then cut to the screen less
  // 24. For 600 on a 400 screen: 654, then 480, then 376. A screen of 10 would give -14, so the
  // result stops at 1.
  const Case cases[] = {
      {100, 1600, 280},  // 154 → 180 → the 280 floor
      {0, 1600, 280},
      {300, 1600, 354},
      {600, 1600, 480},  // capped at 480
      {600, 400, 376},   // screen − 24
      {100, 250, 226},   // the floor, then fitted to the screen
      {100, 10, 1},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(channel_menu_width(c.widest, c.screen), c.width) << c.widest << " " << c.screen;
}

// Draws the header at (10, 10) with a fixed width, so at 400 its right edge is x = 410. It holds
// the rig by reference, so the rig must outlive it.
struct HeaderScene {
  ViewRig& rig;
  float width = 400;
  ChatViewOutput out;
  void operator()(k7_gui::Region& region) {
    // Cleared for each frame, so the flags tell what the latest frame reported and nothing older.
    out = {};
    ImGui::SetCursorScreenPos({10, 10});
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    r.available.x = width;
    conversation_header(r, *rig.chat, *rig.chat->snapshot(), out);
  }
};

// The labels come in node order, which is not the order on screen: the hide button is listed
// before the others but stands rightmost.
std::vector<std::string> button_labels(const k7_gui::FrameOutput& out) {
  std::vector<std::string> labels;
  for (const auto& n : out.nodes)
    if (n.role == Role::Button) labels.push_back(n.label);
  return labels;
}

TEST(chat_header, TitleAreaAndButtonsInChannelsAndDirectConversations) {
  ViewRig rig;
  ChatSnapshot s = chat_view_test::signed_in_snapshot();
  s.peers = {peer("u-anna", "Anna Verdi (pc)", true)};
  rig.set(s);
  HeaderScene scene{rig};
  auto body = [&](k7_gui::Region& r) { scene(r); };

  auto out = rig.settle(body);
  const k7_gui::AccessNode* title = chat_view_test::node(out, Role::Button, "Conversazione #generale");
  ASSERT_NE(title, nullptr);
  // The four buttons take 122 of the width, and the title gets the rest: 400 - 122 = 278.
  EXPECT_FLOAT_EQ(title->rect.width(), 400.0f - 122.0f);
  EXPECT_FLOAT_EQ(title->rect.height(), 42.0f);
  EXPECT_EQ(button_labels(out), (std::vector<std::string>{"Conversazione #generale", "Hide chat",
                                                          "Fissa chat nei pannelli", "Silenzia notifiche",
                                                          "Invita nel canale"}));
  // Read from the left: invitation, mute, pin, hide, the hide button at the right edge.
  const k7_gui::AccessNode* hide = chat_view_test::node(out, Role::Button, "Hide chat");
  const k7_gui::AccessNode* invite = chat_view_test::node(out, Role::Button, "Invita nel canale");
  EXPECT_FLOAT_EQ(hide->rect.right, 410.0f);
  // Four buttons at a step of 30 put the left edges of the first and the last 90 apart.
  EXPECT_FLOAT_EQ(hide->rect.left - invite->rect.left, 3 * 30.0f);

  // Direct: no invitation; the pinned panel's pin button is toggled.
  rig.chat->dm_target = "u-anna";
  rig.chat->pinned = true;
  // Replaces the output that `title`, `hide` and `invite` were looked up in, so those pointers
  // must not be used from here on.
  out = rig.settle(body);
  EXPECT_EQ(button_labels(out), (std::vector<std::string>{"Conversazione Anna Verdi", "Hide chat",
                                                          "Rendi chat flottante", "Silenzia notifiche"}));
  EXPECT_EQ(chat_view_test::node(out, Role::Button, "Rendi chat flottante")->toggled, std::optional<bool>(true));

  // Narrower than 202: the title area keeps 80.
  rig.chat->dm_target.reset();
  // 201 is the first whole width below the limit: 201 - 122 = 79 would already be under 80.
  for (float w : {201.0f, 150.0f, 1.0f}) {
    scene.width = w;
    out = rig.settle(body);
    EXPECT_FLOAT_EQ(chat_view_test::node(out, Role::Button, "Conversazione #generale")->rect.width(), 80.0f) << w;
  }
}

TEST(chat_header, PanelControlsOnlySetTheOutput) {
  ViewRig rig;
  rig.set(chat_view_test::signed_in_snapshot());
  HeaderScene scene{rig};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  for (const char* label : {"Hide chat", "Fissa chat nei pannelli"}) {
    auto out = rig.settle(body);
    rig.h.d.click_at(chat_view_test::centre_of(*chat_view_test::node(out, Role::Button, label)));
    bool hide = false, toggle = false;
    // A click is reported in a single frame's output, which the next frame clears, so the flags
    // are gathered over three frames.
    for (int i = 0; i < 3; ++i) {
      rig.frame(body);
      hide |= scene.out.hide_chat;
      toggle |= scene.out.toggle_placement;
    }
    EXPECT_EQ(hide, std::string_view(label) == "Hide chat") << label;
    EXPECT_EQ(toggle, std::string_view(label) != "Hide chat") << label;
    // The header just reports the wish to pin; `pinned` stays as it was until the caller acts on
    // the output.
    EXPECT_FALSE(rig.chat->pinned);
  }
}

TEST(chat_header, MutingChangesTheButtonAtOnceAndTellsTheService) {
  k7_fake_chat::FakeChat service({.signed_in = true});
  ASSERT_TRUE(service.start().has_value());
  ViewRig rig(service.origin());
  rig.chat->ensure_event_thread(rig.h.d.gui());
  // The signed-in snapshot arrives from the event thread, so the test has to wait for it before it
  // reads the organisation or draws the header.
  ASSERT_TRUE(chat_view_test::eventually([&] { return rig.chat->snapshot()->auth == "signed_in"; }));
  rig.chat->frame_step(rig.h.d.gui());
  const std::string org = rig.chat->snapshot()->org;
  // Three unread messages are put in first, so that their removal by the mute can be seen. The key
  // uses the organisation from the service's own snapshot.
  rig.chat->add_unread(org, "generale", 3);
  HeaderScene scene{rig};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  auto out = rig.settle(body);
  rig.h.d.click_at(chat_view_test::centre_of(*chat_view_test::node(out, Role::Button, "Silenzia notifiche")));
  rig.frame(body);
  rig.frame(body);
  // At once: the snapshot holds the mute, the unread entry is gone.
  const auto& muted = rig.chat->snapshot()->muted_channels;
  EXPECT_NE(std::find(muted.begin(), muted.end(), "generale"), muted.end());
  EXPECT_EQ(rig.chat->unread_counts().count({org, "generale"}), 0u);
  // The button's label names what a click would do next, so a muted channel offers to turn
  // notifications back on.
  out = rig.frame(body);
  ASSERT_NE(chat_view_test::node(out, Role::Button, "Riattiva notifiche"), nullptr);
  // The request goes out in the background. Waiting for a non-empty list also makes the access to
  // its first element below valid.
  ASSERT_TRUE(chat_view_test::eventually([&] { return !chat_view_test::posted(service, "/chat/config").empty(); }));
  EXPECT_EQ(chat_view_test::posted(service, "/chat/config")[0], R"({"mute":{"channel":"generale","muted":true}})");

  // Without an endpoint the button draws and a click does nothing.
  ViewRig offline;
  offline.set(chat_view_test::signed_in_snapshot());
  HeaderScene off{offline};
  auto off_body = [&](k7_gui::Region& r) { off(r); };
  out = offline.settle(off_body);
  offline.h.d.click_at(chat_view_test::centre_of(*chat_view_test::node(out, Role::Button, "Silenzia notifiche")));
  offline.frame(off_body);
  out = offline.settle(off_body);
  EXPECT_NE(chat_view_test::node(out, Role::Button, "Silenzia notifiche"), nullptr);
  // With nowhere to send the change, the mute is not applied locally either, so the label stays
  // the same.
  EXPECT_TRUE(offline.chat->snapshot()->muted_channels.empty());
}

}  // namespace
