// The chat view: which screen each sign-in state shows, the body's layout
// at 500 and 499 pt, files dropped while signed out or in, and the toast.
#include <gtest/gtest.h>

#include "desktop/k7_team_chat/tests/chat_view_rig.hpp"
#include "desktop/k7_team_chat/view.hpp"
#include "imgui.h"
#include "testing/scratch_dir.hpp"

namespace {

using namespace k7_team_chat;
using chat_view_test::ViewRig;
using k7_gui::Role;

struct ViewScene {
  ViewRig& rig;
  k7_gui::Vec2 size{516, 560};
  ChatViewOutput out;
  void operator()(k7_gui::Region& region) {
    ImGui::SetCursorScreenPos({0, 0});
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    out = team_chat_view(r, *rig.chat, size, "/tmp", false);
  }
};

TEST(chat_view, EachAuthStateShowsItsScreen) {
  struct Case {
    std::string auth;
    const char* shown;
  };
  const Case cases[] = {{"", "Connessione alla chat…"},
                        {"signed_out", "Accedi alla chat del team"},
                        {"code_sent", "Controlla la tua email"},
                        {"signed_in", "Conversazione #generale"},
                        {"blocked", "Accedi alla chat del team"}};
  for (const Case& c : cases) {
    ViewRig rig("http://127.0.0.1:9", {600, 600});
    ChatSnapshot s = chat_view_test::signed_in_snapshot();
    s.auth = c.auth;
    rig.set(s);
    ViewScene scene{rig};
    const auto out = rig.settle([&](k7_gui::Region& r) { scene(r); });
    const bool found = chat_view_test::node(out, Role::Label, c.shown) || chat_view_test::node(out, Role::Button, c.shown);
    EXPECT_TRUE(found) << c.auth;
    EXPECT_EQ(chat_view_test::node(out, Role::Button, "Conversazione #generale") != nullptr, c.auth == "signed_in")
        << c.auth;
  }
}

TEST(chat_view, FirstSignedInFrameSwitchesToTheWorkspacesFirstChannel) {
  ViewRig rig("", {600, 600});
  ChatSnapshot s = chat_view_test::signed_in_snapshot();
  s.channels = {"progetto", "generale"};
  rig.set(s);
  ASSERT_EQ(rig.chat->channel, "generale");
  ViewScene scene{rig};
  const auto out = rig.settle([&](k7_gui::Region& r) { scene(r); });
  EXPECT_EQ(rig.chat->channel, "progetto");
  EXPECT_NE(chat_view_test::node(out, Role::Button, "Conversazione #progetto"), nullptr);
}

TEST(chat_view, SidebarFromABodyOf500) {
  for (const float body : {500.0f, 499.0f}) {
    ViewRig rig("", {600, 600});
    rig.set(chat_view_test::signed_in_snapshot());
    ViewScene scene{rig, {body + 16.0f, 560.0f}};
    const auto out = rig.settle([&](k7_gui::Region& r) { scene(r); });
    const k7_gui::AccessNode* row = chat_view_test::node(out, Role::Button, "#progetto");
    EXPECT_EQ(row != nullptr, body >= 500.0f) << body;
    if (row) {
      EXPECT_GE(row->rect.left, 8.0f);
      EXPECT_LE(row->rect.right, 8.0f + 196.0f);
    }
    // The composer's field lies in the conversation column.
    const k7_gui::AccessNode* draft = chat_view_test::node(out, Role::TextInput, "Scrivi in #generale");
    ASSERT_NE(draft, nullptr) << body;
    EXPECT_GE(draft->rect.left, body >= 500.0f ? 8.0f + 209.0f : 8.0f) << body;
    EXPECT_LE(draft->rect.bottom, 560.0f) << body;
    EXPECT_GT(draft->rect.bottom, 400.0f) << body;  // the bottom block sits at the bottom
  }
}

TEST(chat_view, TheComposerTakesTheKeyboardAndTyping) {
  for (const float body : {500.0f, 371.0f}) {
    ViewRig rig("", {600, 600});
    rig.set(chat_view_test::signed_in_snapshot());
    ViewScene scene{rig, {body + 16.0f, 560.0f}};
    auto frame = [&](k7_gui::Region& r) { scene(r); };
    const auto out = rig.settle(frame);
    const k7_gui::AccessNode* draft = chat_view_test::node(out, Role::TextInput, "Scrivi in #generale");
    ASSERT_NE(draft, nullptr);
    rig.h.d.click_at(chat_view_test::centre_of(*draft));
    rig.settle(frame);
    rig.h.d.push(k7_gui::TextEvent{"ciao"});
    rig.settle(frame);
    EXPECT_EQ(rig.chat->draft, "ciao") << body;
  }
}

TEST(chat_view, DroppedFilesNeedASignIn) {
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "a.txt", "A");
  const std::string path = (dir / "a.txt").string();
  for (const bool signed_in : {false, true}) {
    ViewRig rig("", {600, 600});
    ChatSnapshot s = chat_view_test::signed_in_snapshot();
    if (!signed_in) s.auth = "signed_out";
    rig.set(s);
    ViewScene scene{rig};
    auto body = [&](k7_gui::Region& r) { scene(r); };
    rig.settle(body);
    rig.h.d.move_to({200, 200});
    rig.h.d.push(k7_gui::FileDropEvent{path});
    rig.settle(body);
    if (signed_in) {
      EXPECT_EQ(rig.chat->draft_files, std::vector<std::string>{path});
      EXPECT_FALSE(rig.chat->error_text.has_value());
    } else {
      EXPECT_TRUE(rig.chat->draft_files.empty());
      EXPECT_EQ(rig.chat->error_text, std::optional<std::string>("Accedi alla chat per inviare file"));
    }
  }
}

TEST(chat_view, ToastShowsTheNoticeUntilFourSecondsOrItsCloseButton) {
  ViewRig rig("", {600, 600});
  rig.set(chat_view_test::signed_in_snapshot());
  ViewScene scene{rig};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  rig.chat->set_notice("Nome aggiornato");
  auto out = rig.settle(body);
  const k7_gui::AccessNode* text = chat_view_test::node(out, Role::Label, "Nome aggiornato");
  ASSERT_NE(text, nullptr);
  const k7_gui::AccessNode* close = chat_view_test::node(out, Role::Button, kCloseNoticeLabel);
  ASSERT_NE(close, nullptr);
  // Its right edge is the bottom block's; it sits above the composer.
  const k7_gui::AccessNode* draft = chat_view_test::node(out, Role::TextInput, "Scrivi in #generale");
  ASSERT_NE(draft, nullptr);
  EXPECT_LT(close->rect.bottom, draft->rect.top);
  rig.clock->advance(std::chrono::milliseconds(3999));
  out = rig.frame(body);
  EXPECT_NE(chat_view_test::node(out, Role::Label, "Nome aggiornato"), nullptr);
  rig.clock->advance(std::chrono::milliseconds(1));
  out = rig.settle(body);
  EXPECT_EQ(chat_view_test::node(out, Role::Label, "Nome aggiornato"), nullptr);

  rig.chat->set_notice("Invito inviato a luca@example.com");
  out = rig.settle(body);
  rig.h.d.click_at(chat_view_test::centre_of(*chat_view_test::node(out, Role::Button, kCloseNoticeLabel)));
  rig.settle(body);
  EXPECT_FALSE(rig.chat->notice.has_value());
}

}  // namespace
