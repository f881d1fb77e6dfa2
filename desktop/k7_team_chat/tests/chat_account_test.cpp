// The account page: day labels and device captions, the signed-out hint,
// the name row, and what its buttons send to the fake service.
#include <gtest/gtest.h>

#include "desktop/k7_team_chat/account.hpp"
#include "desktop/k7_team_chat/chat_message_list.hpp"
#include "desktop/k7_team_chat/tests/chat_view_rig.hpp"
#include "imgui.h"

namespace {

using namespace k7_team_chat;
using chat_view_test::ViewRig;
using k7_gui::Role;

// Days are counted from 1 January 1970, so day 20000 is 4 October 2024. The words "Oggi" and
// "Ieri" are expected for a difference of 0 or 1 day into the past; everything else here becomes a
// full Italian date.
TEST(chat_account, DayLabels) {
  struct Case {
    std::int64_t day, today;
    std::string label;
  };
  // Negative days count back from the epoch: -1 is the last day of 1969, and -719468 lands on 1
  // March of year 0 in the Gregorian calendar carried backwards. Day 19782 is a leap day, 218 days
  // before 20000.
  const Case cases[] = {
      {20000, 20000, "Oggi"},
      {19999, 20000, "Ieri"},
      {20001, 20000, "5 ottobre 2024"},  // a day after today is a date
      {0, 20000, "1 gennaio 1970"},
      {-1, 20000, "31 dicembre 1969"},
      {20150, 20200, "3 marzo 2025"},
      {19782, 30000, "29 febbraio 2024"},
      {-719468, 0, "1 marzo 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_day_label(c.day, c.today), c.label) << c.day;
}

TEST(chat_account, DeviceCaptions) {
  const std::int64_t day_ms = 86'400'000;
  const std::int64_t now = 20000 * day_ms + 10 * 3'600'000;  // 10:00 UTC
  // At 10:00 UTC an offset of 120 does not cross midnight, so the local day stays 20000, which the
  // end of the test checks.
  const std::int64_t today = chat_today(now, 120);
  struct Case {
    k7_chat_client::ChatDevice device;
    std::int32_t offset;
    std::string caption;
  };
  // The current device has a last use of 0 and still gets the session caption, so that flag wins
  // over the time. For d4, 30 days before day 20000 is day 19970, 4 September 2024. With offset
  // -60 time zero falls before local midnight, hence 1969.
  const Case cases[] = {
      {{"d1", "Portatile", 0, true}, 120, "Questo computer · Sessione attiva"},
      {{"d2", "Telefono", static_cast<std::uint64_t>(now - 3'600'000), false}, 120, "Ultimo uso: oggi"},
      {{"d3", "Tablet", static_cast<std::uint64_t>(now - day_ms), false}, 120, "Ultimo uso: ieri"},
      {{"d4", "Vecchio", static_cast<std::uint64_t>(now - 30 * day_ms), false}, 120, "Ultimo uso: 4 settembre 2024"},
      // No last use: the first day of 1970 in the chat's time zone.
      {{"d5", "Mai", 0, false}, 120, "Ultimo uso: 1 gennaio 1970"},
      {{"d6", "Mai", 0, false}, -60, "Ultimo uso: 31 dicembre 1969"},
  };
  // Today is worked out again with each row's own offset, because the last use and today must be
  // days of the same time zone to be compared.
  for (const Case& c : cases)
    EXPECT_EQ(device_caption_text(c.device, c.offset, chat_today(now, c.offset)), c.caption) << c.device.id;
  EXPECT_EQ(today, 20000);
  // A clock before the epoch counts as the epoch.
  EXPECT_EQ(chat_today(-5 * day_ms, 0), 0);
}

// Draws the account section alone in a child window. It keeps a reference to the rig, so it must
// not outlive it.
struct PageScene {
  ViewRig& rig;
  void operator()(k7_gui::Region& region) {
    ImGui::SetCursorScreenPos({0, 0});
    ImGui::BeginChild("page", {460, ImGui::GetContentRegionAvail().y});
    // Read after BeginChild, so the section lays itself out in the child and not in the region
    // passed in, which belongs to the enclosing window.
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    chat_account_settings_section(*rig.chat, r);
    ImGui::EndChild();
  }
};

// The snapshot carries a device and an error on purpose: with any auth but a signed-in one,
// neither may reach the page.
TEST(chat_account, SignedOutShowsOneHint) {
  ViewRig rig;
  ChatSnapshot s = chat_view_test::signed_in_snapshot();
  s.auth = "code_sent";
  s.devices = {{"d1", "Portatile", 0, true}};
  s.last_error = "errore";
  rig.set(s);
  PageScene scene{rig};
  const auto out = rig.settle([&](k7_gui::Region& r) { scene(r); });
  std::vector<std::string> labels;
  // Structural nodes are skipped and all others kept, buttons and fields included, so the
  // comparison with a single hint also proves that no control was drawn.
  for (const auto& n : out.nodes)
    if (n.role != Role::Window && n.role != Role::Pane && n.role != Role::Group) labels.push_back(n.value);
  EXPECT_EQ(labels, std::vector<std::string>{std::string(kSignedOutAccountHint)});
}

TEST(chat_account, NameRowAndSaveButton) {
  ViewRig rig;
  rig.set(chat_view_test::signed_in_snapshot());
  PageScene scene{rig};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  auto out = rig.settle(body);
  EXPECT_EQ(rig.chat->name_input, "Ada Rossi");
  EXPECT_TRUE(chat_view_test::node(out, Role::Button, kSaveButton)->disabled);
  ASSERT_NE(chat_view_test::node(out, Role::Label, "ada@example.com"), nullptr);
  // Cleared: refilled on the next frame.
  rig.chat->name_input.clear();
  rig.frame(body);
  EXPECT_EQ(rig.chat->name_input, "Ada Rossi");
  // Save compares the trimmed text: the current name with white space around it is no change, and
  // blank text is no name, so both leave the button disabled.
  const std::pair<std::string, bool> cases[] = {{"  Ada Rossi \t", false}, {"   ", false}, {"Ada R.", true}};
  for (const auto& [text, enabled] : cases) {
    rig.chat->name_input = text;
    out = rig.settle(body);
    EXPECT_EQ(!chat_view_test::node(out, Role::Button, kSaveButton)->disabled, enabled) << text;
  }
}

TEST(chat_account, ButtonsSendAndTheirOutcomesShow) {
  // Declared before the rig, so it is destroyed after it: the chat's event thread ends while the
  // service still exists.
  k7_fake_chat::FakeChat service({.signed_in = true});
  ASSERT_TRUE(service.start().has_value());
  ViewRig rig(service.origin(), {480, 900});
  PageScene scene{rig};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  // The event thread starts in a frame step, not in the constructor, so a frame has to run before
  // the snapshot can turn signed in.
  rig.frame(body);
  ASSERT_TRUE(chat_view_test::eventually([&] { return rig.chat->snapshot()->auth == "signed_in"; }));
  auto out = rig.settle(body);
  // The demo account lists other devices; the first row's button signs it out.
  ASSERT_FALSE(rig.chat->snapshot()->devices.empty());
  const k7_chat_client::ChatDevice* other = &rig.chat->snapshot()->devices.front();
  ASSERT_FALSE(other->current);
  const std::string other_name = other->device, other_id = other->id;
  ASSERT_NE(chat_view_test::node(out, Role::Label, "Dispositivi collegati"), nullptr);
  ASSERT_NE(chat_view_test::node(out, Role::Button, kRevokeButton), nullptr);

  rig.h.d.click_at(chat_view_test::centre_of(*chat_view_test::node(out, Role::Button, kRevokeButton)));
  rig.frame(body);
  // Frames run inside this wait because the request thread just leaves its outcome in a slot; a
  // frame on the UI thread turns it into the notice.
  ASSERT_TRUE(chat_view_test::eventually([&] {
    rig.frame(body);
    return rig.chat->notice.has_value();
  }));
  EXPECT_EQ(rig.chat->notice, other_name + " disconnesso");
  ASSERT_TRUE(chat_view_test::eventually([&] { return !chat_view_test::posted(service, "/chat/devices/revoke").empty(); }));
  EXPECT_EQ(chat_view_test::posted(service, "/chat/devices/revoke"),
            std::vector<std::string>{R"({"id":")" + other_id + R"("})"});
  out = rig.settle(body);
  EXPECT_NE(chat_view_test::node(out, Role::Label, other_name + " disconnesso"), nullptr);
  // It lasts four seconds.
  rig.clock->advance(std::chrono::seconds(4));
  // Expiry happens in a frame, so moving the clock is not enough. The notice's time began at the
  // first frame that found it, before the clock was advanced.
  rig.settle(body);
  EXPECT_FALSE(rig.chat->notice.has_value());

  // The assistant box sends the flipped snapshot value.
  const bool proactive = rig.chat->snapshot()->proactive_enabled;
  out = rig.settle(body);
  rig.h.d.click_at(chat_view_test::centre_of(*chat_view_test::node(out, Role::CheckBox, kAssistantCheckbox)));
  rig.settle(body);
  // No frames are needed here: the click was handled above, and the request travels on its own
  // thread.
  ASSERT_TRUE(chat_view_test::eventually([&] { return !chat_view_test::posted(service, "/chat/config").empty(); }));
  EXPECT_EQ(chat_view_test::posted(service, "/chat/config")[0],
            std::string(R"({"proactiveEnabled":)") + (proactive ? "false" : "true") + "}");

  // "Esci" empties the code and signs out.
  rig.chat->code_input = "123";
  out = rig.settle(body);
  rig.h.d.click_at(chat_view_test::centre_of(*chat_view_test::node(out, Role::Button, kLogoutButton)));
  rig.settle(body);
  // Checked without waiting, since the click's frame clears the code itself; the sign-out below
  // arrives through other threads and has to be waited for.
  EXPECT_EQ(rig.chat->code_input, "");
  ASSERT_TRUE(chat_view_test::eventually([&] { return rig.chat->snapshot()->auth != "signed_in"; }));
  ASSERT_TRUE(chat_view_test::eventually([&] { return !chat_view_test::posted(service, "/chat/auth/logout").empty(); }));
  EXPECT_EQ(chat_view_test::posted(service, "/chat/auth/logout"), std::vector<std::string>{"{}"});
}

TEST(chat_account, ServiceErrorAndRequestOutcomes) {
  ViewRig rig;
  ChatSnapshot s = chat_view_test::signed_in_snapshot();
  s.last_error = "Sincronizzazione non riuscita";
  rig.set(s);
  // Without an endpoint no request runs, so the outcomes are put in the slot as request threads
  // would leave them. The success becomes the notice and the failure the error text, so neither
  // replaces the other.
  rig.chat->request_result->put({true, "Nome aggiornato"});
  rig.chat->request_result->put({false, "Richiesta non riuscita"});
  PageScene scene{rig};
  const auto out = rig.settle([&](k7_gui::Region& r) { scene(r); });
  // Both outcomes of the frame show, and the service's own error.
  EXPECT_NE(chat_view_test::node(out, Role::Label, "Nome aggiornato"), nullptr);
  EXPECT_NE(chat_view_test::node(out, Role::Label, "Richiesta non riuscita"), nullptr);
  EXPECT_NE(chat_view_test::node(out, Role::Label, "Sincronizzazione non riuscita"), nullptr);
  // The snapshot lists no devices, so the heading must be absent too.
  EXPECT_EQ(chat_view_test::node(out, Role::Label, "Dispositivi collegati"), nullptr);
}

}  // namespace
