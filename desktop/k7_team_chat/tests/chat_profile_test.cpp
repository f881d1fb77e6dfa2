// The profile chip's name, initials and colour, its node and click, and the
// invitation popup against the fake chat service.
#include <gtest/gtest.h>

#include "desktop/k7_team_chat/profile.hpp"
#include "desktop/k7_team_chat/tests/chat_view_rig.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/palette.hpp"

namespace {

using namespace k7_team_chat;
using chat_view_test::ViewRig;

// Checks both steps of the chip: the shown name comes from the snapshot, then the initials come
// from the shown name. An empty shown name still has to give "U".
TEST(chat_profile, NameAndInitialsFollowTheSnapshot) {
  struct Case {
    std::string name, email, shown, initials;
  };
  // A trailing part in parentheses is dropped and outer spaces are trimmed, while inner ones stay.
  // Without a name, the part of the address before the "@" is used, or "Utente" if both are empty.
  // Initials take the first two words that have a letter or digit: "... Luca Verdi" skips the dots
  // and gives "LV", "Maria De Luca" gives "MD". A dot does not split words, so "anna.bianchi"
  // gives just "A", and "ß" in upper case becomes "SS".
  const Case cases[] = {
      {"Maria De Luca (Design)", "", "Maria De Luca", "MD"},
      {"", "anna.bianchi@example.com", "anna.bianchi", "A"},
      {"", "senza-chiocciola", "senza-chiocciola", "S"},
      {"", "@example.com", "", "U"},  // an empty local part: the chip still has its "U"
      {"", "", "Utente", "U"},
      {"... Luca Verdi", "", "... Luca Verdi", "LV"},
      {"  émile   ßeta  (pc)", "", "émile   ßeta", "ÉSS"},
      {"-- ?? !!", "", "-- ?? !!", "U"},
      {"Anna", "", "Anna", "A"},
      {"4x Team Blu", "", "4x Team Blu", "4T"},
  };
  for (const Case& c : cases) {
    ChatSnapshot s;
    s.name = c.name;
    s.email = c.email;
    const std::string shown = profile_display_name(s);
    EXPECT_EQ(shown, c.shown) << c.name << " / " << c.email;
    EXPECT_EQ(profile_initials(shown.empty() ? "" : shown), c.initials) << c.name << " / " << c.email;
  }
}

TEST(chat_profile, ChipReportsOpenProfileAndClicks) {
  ViewRig rig;
  ChatSnapshot s = chat_view_test::signed_in_snapshot();
  rig.set(s);
  // Collected with |= over all frames, because a click is reported in one frame only and a plain
  // assignment would lose it in the next.
  bool clicked = false;
  auto body = [&](k7_gui::Region& region) {
    ImGui::SetCursorScreenPos({10, 10});
    ImGui::PushItemWidth(200);
    ImGui::BeginChild("chip", {200, 40});
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    clicked |= profile_chip(r, *rig.chat).clicked;
    ImGui::EndChild();
    ImGui::PopItemWidth();
  };
  const auto out = rig.settle(body);
  const k7_gui::AccessNode* chip = chat_view_test::node(out, k7_gui::Role::Button, kOpenProfileLabel);
  ASSERT_NE(chip, nullptr);
  // The child is 40 points high and the chip 36, so the height is the chip's own, while its width
  // fills the 200 points it was given.
  EXPECT_FLOAT_EQ(chip->rect.height(), 36.0f);
  EXPECT_FLOAT_EQ(chip->rect.width(), 200.0f);
  rig.h.d.click_at(chat_view_test::centre_of(*chip));
  rig.frame(body);
  rig.frame(body);
  EXPECT_TRUE(clicked);
}

// The invitation popup opened under a trigger button.
struct InviteScene {
  // Held by reference: the rig has to outlive the scene.
  ViewRig& rig;
  bool open_clicked = false;
  void operator()(k7_gui::Region& region) {
    ImGui::SetCursorScreenPos({20, 20});
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    widgets::ButtonSpec b;
    b.label = "apri";
    // The button's response anchors the popup and opens it, so the button and the dropdown have to
    // run in this order in each frame, also while the popup is open.
    const k7_gui::Response trigger = widgets::button(r, b);
    widgets::dropdown_for(r, trigger, 300.0f, [&](k7_gui::Region& body) { invite_popup(body, *rig.chat); },
                          widgets::popover_frame());
  }
};

TEST(chat_profile, InvitationIsSentLowerCasedAndClosesThePopup) {
  k7_fake_chat::FakeChat service({.signed_in = true});
  ASSERT_TRUE(service.start().has_value());
  ViewRig rig(service.origin());
  // The snapshot is filled from the service by this thread, so it must run before the test waits
  // for "signed_in".
  rig.chat->ensure_event_thread(rig.h.d.gui());
  ASSERT_TRUE(chat_view_test::eventually([&] { return rig.chat->snapshot()->auth == "signed_in"; }));
  // The popup invites to the channel currently chosen. It shows up both in the title and in the
  // posted body.
  rig.chat->channel = "progetto";
  InviteScene scene{rig};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  auto out = rig.settle(body);
  rig.h.d.click_at(chat_view_test::centre_of(*chat_view_test::node(out, k7_gui::Role::Button, "apri")));
  rig.frame(body);
  out = rig.settle(body);
  ASSERT_NE(chat_view_test::node(out, k7_gui::Role::Label, "Invita in #progetto"), nullptr);
  const k7_gui::AccessNode* send = chat_view_test::node(out, k7_gui::Role::Button, kInviteButton);
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->disabled);
  const k7_gui::AccessNode* field = chat_view_test::node(out, k7_gui::Role::TextInput, kInviteEmailHint);
  ASSERT_NE(field, nullptr);

  // An implausible address: Enter neither sends nor closes.
  rig.h.d.click_at(chat_view_test::centre_of(*field));
  rig.frame(body);
  // The domain has no dot, which is what makes "luca@example" implausible. The frame before lets
  // the click focus the field, so that the text reaches it.
  rig.h.d.push(k7_gui::TextEvent{"luca@example"});
  rig.frame(body);
  rig.h.d.key(k7_gui::Key::Enter);
  rig.frame(body);
  out = rig.settle(body);
  EXPECT_NE(chat_view_test::node(out, k7_gui::Role::Button, kInviteButton), nullptr);
  EXPECT_EQ(rig.chat->invite_input, "luca@example");

  rig.chat->invite_input = "  Luca.Neri@Example.COM ";
  rig.frame(body);
  rig.h.d.key(k7_gui::Key::Enter);
  rig.frame(body);
  out = rig.settle(body);
  EXPECT_EQ(chat_view_test::node(out, k7_gui::Role::Button, kInviteButton), nullptr);
  EXPECT_EQ(rig.chat->invite_input, "");
  // The popup closes and the field empties at once, without waiting for the service; the request
  // arrives later and has to be waited for.
  ASSERT_TRUE(chat_view_test::eventually([&] { return !chat_view_test::posted(service, "/chat/invite").empty(); }));
  EXPECT_EQ(chat_view_test::posted(service, "/chat/invite"),
            std::vector<std::string>{R"({"channel":"progetto","email":"luca.neri@example.com"})"});
  // Each try collects a finished request's result first, so the notice is seen as soon as the
  // reply is in.
  ASSERT_TRUE(chat_view_test::eventually([&] {
    rig.chat->take_request_result();
    return rig.chat->notice.has_value();
  }));
  EXPECT_EQ(rig.chat->notice, std::optional<std::string>("Invito inviato a luca.neri@example.com"));
}

}  // namespace
