// The chat view under bad input from the service, the desktop and the
// window: workspaces switching every second, unknown sign-in states, a
// thousand workspaces of one name, texts of 10 KB, a snapshot that shrinks
// mid-conversation, a drop of a thousand paths and windows of 200 and 8192
// points. Nothing crashes, no draft is lost and every size stays at least
// one point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "desktop/k7_team_chat/account.hpp"
#include "desktop/k7_team_chat/tests/chat_view_rig.hpp"
#include "desktop/k7_team_chat/view.hpp"
#include "imgui.h"
#include "testing/scratch_dir.hpp"

namespace {

using namespace k7_team_chat;
using chat_view_test::ViewRig;
using k7_gui::Role;

// The view at the window's origin, `size` points.
struct BadInputScene {
  ViewRig& rig;
  // Goes to the view unchecked and need not match the window; the last test passes zero, negative
  // and non-finite sizes.
  k7_gui::Vec2 size;
  void operator()(k7_gui::Region& region) {
    ImGui::SetCursorScreenPos({0, 0});
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    team_chat_view(r, *rig.chat, size, "/tmp", false);
  }
};

// The user, the channels and everything else stay equal, so two such snapshots differ only in
// workspace. A draft that leaked from one to the other could not be blamed on anything else.
ChatSnapshot workspace(std::string org, std::string name) {
  ChatSnapshot s = chat_view_test::signed_in_snapshot();
  s.org = std::move(org);
  s.workspace = std::move(name);
  return s;
}

// Every node of the frame has a finite rectangle.
void expect_finite_nodes(const k7_gui::FrameOutput& out, const std::string& what) {
  for (const auto& n : out.nodes) {
    EXPECT_TRUE(std::isfinite(n.rect.left) && std::isfinite(n.rect.right) && std::isfinite(n.rect.top) &&
                std::isfinite(n.rect.bottom))
        << what << " " << n.label;
    // Zero is allowed here. The lower bound of one point is asked only of the view's own node, in
    // the last test.
    EXPECT_GE(n.rect.width(), 0.0f) << what << " " << n.label;
    EXPECT_GE(n.rect.height(), 0.0f) << what << " " << n.label;
  }
}

TEST(chat_view, WorkspacesSwitchingEverySecondKeepEachDraft) {
  ViewRig rig("", {600, 600});
  BadInputScene scene{rig, {580, 580}};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  const ChatSnapshot a = workspace("org-a", "Torvale"), b = workspace("org-b", "Personale");
  rig.set(a);
  rig.settle(body);
  rig.chat->draft = "bozza per Torvale";
  // Even seconds show org-b and odd ones org-a, so the workspace changes on each pass, 30 times in
  // all, and ends on org-a.
  for (int second = 0; second < 30; ++second) {
    rig.clock->advance(std::chrono::seconds(1));
    const bool on_b = second % 2 == 0;
    rig.set(on_b ? b : a);
    const auto out = rig.settle(body);
    ASSERT_EQ(rig.chat->shown_org, on_b ? "org-b" : "org-a") << second;
    // At second 0 org-b has never had a draft and must come up empty, not with the text typed for
    // org-a. From second 2 on it must bring back its own.
    EXPECT_EQ(rig.chat->draft, on_b ? (second == 0 ? "" : "bozza personale") : "bozza per Torvale") << second;
    // Written after the check above, as if typed while org-b was shown.
    if (second == 0) rig.chat->draft = "bozza personale";
    EXPECT_NE(chat_view_test::node(out, Role::Button, "Conversazione #generale"), nullptr) << second;
  }
}

TEST(chat_view, UnknownSignInStatesShowTheEmailStep) {
  // Near misses of the real state in case and trailing space, then a very long one, one with a NUL
  // inside and one that is not UTF-8. The length 9 is needed: without it the string would end at
  // "signed".
  const std::string strange[] = {"SIGNED_IN", "signed_in ", "pending", std::string(10'000, 'x'),
                                 std::string("signed\0in", 9), "\xff\xfe"};
  for (const std::string& auth : strange) {
    ViewRig rig("http://127.0.0.1:9", {600, 600});
    ChatSnapshot s = chat_view_test::signed_in_snapshot();
    s.auth = auth;
    rig.set(s);
    rig.chat->draft = "resto qui";
    BadInputScene scene{rig, {580, 580}};
    const auto out = rig.settle([&](k7_gui::Region& r) { scene(r); });
    // Prints the length instead of the state, which may be 10'000 characters long or unprintable.
    EXPECT_NE(chat_view_test::node(out, Role::Label, "Accedi alla chat del team"), nullptr) << auth.size();
    EXPECT_EQ(chat_view_test::node(out, Role::Button, "Conversazione #generale"), nullptr) << auth.size();
    // The draft has no field on this screen but must survive until the conversation is shown
    // again.
    EXPECT_EQ(rig.chat->draft, "resto qui");
  }
}

TEST(chat_view, AThousandWorkspacesOfOneNameOpenTheChannelMenu) {
  ViewRig rig("", {900, 700});
  ChatSnapshot s = chat_view_test::signed_in_snapshot();
  for (int i = 0; i < 1000; ++i) s.workspaces.push_back({"org-" + std::to_string(i), "Torvale", {"generale"}, {}, {}});
  // The first entry takes the snapshot's own id, so the current workspace is one of the thousand.
  s.workspaces.front().org = s.org;
  rig.set(s);
  BadInputScene scene{rig, {880, 680}};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  auto out = rig.settle(body);
  const k7_gui::AccessNode* title = chat_view_test::node(out, Role::Button, "Conversazione #generale");
  ASSERT_NE(title, nullptr);
  // `title` points into `out`, so the click comes before `out` is assigned again.
  rig.h.d.click_at(chat_view_test::centre_of(*title));
  // These frames handle the click; the following pair is laid out with the menu open.
  rig.settle(body);
  out = rig.settle(body);
  expect_finite_nodes(out, "menu");
  int workspace_rows = 0;
  for (const auto& n : out.nodes) {
    if (n.label.find("Torvale") == std::string::npos || n.role != Role::Button) continue;
    ++workspace_rows;
    EXPECT_LE(n.rect.right, 900.0f) << n.label;
  }
  // Only some rows are required, not a thousand, so the menu is free to report just the ones it
  // draws.
  EXPECT_GT(workspace_rows, 0);
  EXPECT_EQ(rig.chat->channel, "generale");
}

TEST(chat_view, TextsOfTenKilobytesStayInsideTheirBoxes) {
  const std::string big(10 * 1024, 'w');
  {
    ViewRig rig("", {600, 600});
    rig.set(chat_view_test::signed_in_snapshot());
    rig.chat->set_notice(big);
    BadInputScene scene{rig, {580, 580}};
    const auto out = rig.settle([&](k7_gui::Region& r) { scene(r); });
    // Found by the whole text: the node keeps all 10 KB even though the drawn toast is held to one
    // row.
    const k7_gui::AccessNode* toast = chat_view_test::node(out, Role::Label, big);
    ASSERT_NE(toast, nullptr);
    EXPECT_LE(toast->rect.width(), 420.0f);
    EXPECT_LT(toast->rect.height(), 40.0f);  // one row
    EXPECT_GE(toast->rect.left, 0.0f);
    expect_finite_nodes(out, "toast");
  }
  {
    ViewRig rig("", {600, 600});
    ChatSnapshot s = chat_view_test::signed_in_snapshot();
    // Both devices carry the long name, so the row with the revoke button has it too.
    s.devices = {{"dev-1", big, 0, true}, {"dev-2", big, 0, false}};
    s.last_error = big;
    rig.set(s);
    const auto out = rig.settle([&](k7_gui::Region& r) { chat_account_settings_section(*rig.chat, r); });
    const k7_gui::AccessNode* revoke = chat_view_test::node(out, Role::Button, kRevokeButton);
    ASSERT_NE(revoke, nullptr);
    // The name before the button must give way; otherwise the button would be pushed out of the
    // 600-point window.
    EXPECT_LE(revoke->rect.right, 600.0f);
    EXPECT_GE(revoke->rect.left, 0.0f);
    expect_finite_nodes(out, "devices");
  }
}

TEST(chat_view, ASnapshotThatShrinksKeepsTheDraft) {
  ViewRig rig("", {600, 600});
  ChatSnapshot s = chat_view_test::signed_in_snapshot();
  s.peers = {{"d1", "u-anna", "Anna Verdi", true}};
  for (int i = 0; i < 300; ++i) {
    ChatMessage m;
    m.seq = static_cast<std::uint64_t>(i + 1);
    m.id = "m" + std::to_string(i);
    // Odd numbers go to progetto and even ones to generale.
    m.channel = i % 2 ? "progetto" : "generale";
    m.user = i % 3 ? "u-anna" : "u-ada";
    m.name = i % 3 ? "Anna Verdi" : "Ada Rossi";
    m.text = "messaggio " + std::to_string(i);
    m.ts = 1'741'000'000'000 + static_cast<std::uint64_t>(i) * 60'000;
    // A reply always points to the message before it, which has the other parity. m7 in progetto
    // answers m6 in generale, so each quoted message lies in another channel.
    if (i > 0 && i % 7 == 0) m.reply_to = "m" + std::to_string(i - 1);
    s.messages.push_back(m);
  }
  rig.set(s);
  BadInputScene scene{rig, {580, 580}};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  rig.settle(body);
  rig.chat->select_channel("progetto");
  rig.chat->draft = "non perderti";
  // The newest message, and 299 is odd, so it belongs to the selected channel.
  rig.chat->reply_target = MessageKey{s.org, "m299"};
  rig.settle(body);
  // Fewer messages, then none, then the current channel gone too.
  s.messages.resize(10);
  // Only m0 to m9 are left, so the reply target m299 no longer exists in the snapshot.
  rig.set(s);
  rig.settle(body);
  s.messages.clear();
  s.peers.clear();
  rig.set(s);
  rig.settle(body);
  // The selected channel goes while the workspace stays. The selection falls back to the first
  // channel, but the draft belongs to the workspace and is kept.
  s.channels = {"generale"};
  rig.set(s);
  const auto out = rig.settle(body);
  EXPECT_EQ(rig.chat->channel, "generale");
  EXPECT_EQ(rig.chat->draft, "non perderti");
  EXPECT_NE(chat_view_test::node(out, Role::Button, "Conversazione #generale"), nullptr);
  expect_finite_nodes(out, "shrunk");
}

TEST(chat_view, ADropOfAThousandPathsAddsTheReadableFiles) {
  k7_testing::ScratchDir dir;
  ViewRig rig("", {600, 600});
  rig.set(chat_view_test::signed_in_snapshot());
  BadInputScene scene{rig, {580, 580}};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  rig.settle(body);
  std::vector<std::string> readable;
  // Puts the pointer over the view before the drops arrive.
  rig.h.d.move_to({200, 200});
  for (int i = 0; i < 1000; ++i) {
    const auto path = dir / ("f" + std::to_string(i) + ".txt");
    // Even numbers exist on disk and odd ones are never written, which gives 500 readable paths
    // and 500 missing ones in turn.
    if (i % 2 == 0) {
      k7_testing::write_bytes(path, "x");
      readable.push_back(path.string());
    }
    // All thousand drops are queued before the next frame is drawn.
    rig.h.d.push(k7_gui::FileDropEvent{path.string()});
  }
  rig.settle(body);
  // The order of the drops is kept, not just the set of files.
  EXPECT_EQ(rig.chat->draft_files, readable);
  // Each refusal replaces the error text, so the last missing path, 999 being odd, is the one that
  // remains.
  const std::string last_missing = (dir / "f999.txt").string();
  EXPECT_EQ(rig.chat->error_text, last_missing + ": scegli un file leggibile");
}

TEST(chat_view, TinyAndHugeWindowsKeepEverySizeAtLeastOnePoint) {
  const k7_gui::Vec2 sizes[] = {{200, 200}, {8192, 8192}, {1, 1}, {0, 0}, {-50, 20}, {NAN, INFINITY}};
  for (const k7_gui::Vec2 size : sizes) {
    for (const bool signed_in : {true, false}) {
      // A window needs a real size of its own. For the other cases it is 300 by 300, and only the
      // view is given the bad size.
      const bool drawable = std::isfinite(size.x) && std::isfinite(size.y) && size.x >= 1 && size.y >= 1;
      ViewRig rig(signed_in ? "" : "http://127.0.0.1:9", drawable ? size : k7_gui::Vec2{300, 300});
      ChatSnapshot s = chat_view_test::signed_in_snapshot();
      if (!signed_in) s.auth = "signed_out";
      rig.set(s);
      // Gives the toast something to lay out in these sizes as well.
      rig.chat->set_notice("Accesso effettuato");
      BadInputScene scene{rig, size};
      const std::string what = std::to_string(size.x) + "x" + std::to_string(size.y);
      const auto out = rig.settle([&](k7_gui::Region& r) { scene(r); });
      expect_finite_nodes(out, what);
      const k7_gui::AccessNode* view = nullptr;
      for (const auto& n : out.nodes)
        if (n.label == "k7-team-chat-view") view = &n;
      // The view must report its node even for a size of zero or NaN, since the bounds below are
      // read from it.
      ASSERT_NE(view, nullptr) << what;
      EXPECT_GE(view->rect.width(), 1.0f) << what;
      EXPECT_GE(view->rect.height(), 1.0f) << what;
    }
  }
}

}  // namespace
