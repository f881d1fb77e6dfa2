// The chat view: which screen each sign-in state shows, the body's layout
// at 500 and 499 pt, each conversation's scroll position, our messages on
// their way, files dropped while signed out or in, and the toast.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "desktop/k7_team_chat/tests/chat_view_rig.hpp"
#include "desktop/k7_team_chat/view.hpp"
#include "imgui.h"
#include "testing/scratch_dir.hpp"

namespace {

using namespace k7_team_chat;
using chat_view_test::ViewRig;
using k7_gui::Role;

// The whole chat view is drawn headless, and its behaviour is read from the reported nodes and the
// chat's fields. ViewScene places the view at the window's origin; its default width of 516 leaves
// a body of 500, just enough for the sidebar. A test stores a snapshot, settles two frames so that
// the second uses the first one's measurements, pushes input and settles again. Node pointers
// belong to the frame they were found in. Time has two sources, the rig's clock for the chat and
// the harness's own for the repaint scheduler.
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
  // An empty state is the one before the service has answered, and "blocked" stands for a state
  // the view does not know, which falls back to the email step.
  const Case cases[] = {{"", "Connessione alla chat…"},
                        {"signed_out", "Accedi alla chat del team"},
                        {"code_sent", "Controlla la tua email"},
                        {"signed_in", "Conversazione #generale"},
                        {"blocked", "Accedi alla chat del team"}};
  for (const Case& c : cases) {
    // The sign-in steps need an endpoint, even one where nobody answers.
    ViewRig rig("http://127.0.0.1:9", {600, 600});
    ChatSnapshot s = chat_view_test::signed_in_snapshot();
    s.auth = c.auth;
    rig.set(s);
    ViewScene scene{rig};
    const auto out = rig.settle([&](k7_gui::Region& r) { scene(r); });
    // The expected text is plain text on three of the screens and a button's label in the
    // conversation, so both roles are tried.
    const bool found = chat_view_test::node(out, Role::Label, c.shown) || chat_view_test::node(out, Role::Button, c.shown);
    EXPECT_TRUE(found) << c.auth;
    EXPECT_EQ(chat_view_test::node(out, Role::Button, "Conversazione #generale") != nullptr, c.auth == "signed_in")
        << c.auth;
  }
}

TEST(chat_view, FirstSignedInFrameSwitchesToTheWorkspacesFirstChannel) {
  ViewRig rig("", {600, 600});
  ChatSnapshot s = chat_view_test::signed_in_snapshot();
  // In reverse order, so the first channel differs from the one a new chat has selected.
  s.channels = {"progetto", "generale"};
  rig.set(s);
  // Guards the test's premise: the change to progetto has to come from the frame, not from the
  // starting value.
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
    // The view keeps a margin of 8 points on each side, so widths of 516 and 515 give bodies of
    // exactly 500 and 499.
    ViewScene scene{rig, {body + 16.0f, 560.0f}};
    const auto out = rig.settle([&](k7_gui::Region& r) { scene(r); });
    const k7_gui::AccessNode* row = chat_view_test::node(out, Role::Button, "#progetto");
    EXPECT_EQ(row != nullptr, body >= 500.0f) << body;
    if (row) {
      EXPECT_GE(row->rect.left, 8.0f);
      // The sidebar is 196 points wide and starts after the left margin of 8.
      EXPECT_LE(row->rect.right, 8.0f + 196.0f);
    }
    // The composer's field lies in the conversation column.
    const k7_gui::AccessNode* draft = chat_view_test::node(out, Role::TextInput, "Scrivi in #generale");
    ASSERT_NE(draft, nullptr) << body;
    // With the sidebar, the conversation begins 209 points after the margin, 13 past the sidebar's
    // end. Without it, the field may start right at the margin.
    EXPECT_GE(draft->rect.left, body >= 500.0f ? 8.0f + 209.0f : 8.0f) << body;
    EXPECT_LE(draft->rect.bottom, 560.0f) << body;
    EXPECT_GT(draft->rect.bottom, 400.0f) << body;  // the bottom block sits at the bottom
  }
}

TEST(chat_view, TheComposerTakesTheKeyboardAndTyping) {
  // One width with the sidebar and one well below its limit, since the field sits in a different
  // place in each.
  for (const float body : {500.0f, 371.0f}) {
    ViewRig rig("", {600, 600});
    rig.set(chat_view_test::signed_in_snapshot());
    ViewScene scene{rig, {body + 16.0f, 560.0f}};
    auto frame = [&](k7_gui::Region& r) { scene(r); };
    const auto out = rig.settle(frame);
    const k7_gui::AccessNode* draft = chat_view_test::node(out, Role::TextInput, "Scrivi in #generale");
    ASSERT_NE(draft, nullptr);
    rig.h.d.click_at(chat_view_test::centre_of(*draft));
    // The click must be handled first: text that arrives before the field has the keyboard would
    // go nowhere.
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
    // Everything but the sign-in state is equal in both passes, so it alone decides what happens
    // to the drop.
    if (!signed_in) s.auth = "signed_out";
    rig.set(s);
    ViewScene scene{rig};
    auto body = [&](k7_gui::Region& r) { scene(r); };
    rig.settle(body);
    // The drop is meant for the place under the pointer, so the pointer has to be over the view
    // first.
    rig.h.d.move_to({200, 200});
    rig.h.d.push(k7_gui::FileDropEvent{path});
    rig.settle(body);
    if (signed_in) {
      EXPECT_EQ(rig.chat->draft_files, std::vector<std::string>{path});
      EXPECT_FALSE(rig.chat->error_text.has_value());
    } else {
      EXPECT_TRUE(rig.chat->draft_files.empty());
      // The refusal is told to the user instead of dropping the file silently.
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
  // One millisecond short of the four seconds: the toast must still be there.
  rig.clock->advance(std::chrono::milliseconds(3999));
  out = rig.frame(body);
  EXPECT_NE(chat_view_test::node(out, Role::Label, "Nome aggiornato"), nullptr);
  // Exactly 4000 ms, so the end itself already counts as over.
  rig.clock->advance(std::chrono::milliseconds(1));
  out = rig.settle(body);
  EXPECT_EQ(chat_view_test::node(out, Role::Label, "Nome aggiornato"), nullptr);

  rig.chat->set_notice("Invito inviato a luca@example.com");
  out = rig.settle(body);
  // `out` was just settled, so the button's centre is where the second frame drew it.
  rig.h.d.click_at(chat_view_test::centre_of(*chat_view_test::node(out, Role::Button, kCloseNoticeLabel)));
  rig.settle(body);
  EXPECT_FALSE(rig.chat->notice.has_value());
}

ChatMessage numbered(const std::string& channel, int i, const std::string& user = "u-anna") {
  ChatMessage m;
  // Sequence numbers start at 1 while `i` starts at 0. The id contains the channel, so equal
  // numbers in two channels do not collide.
  m.seq = static_cast<std::uint64_t>(i + 1);
  m.id = channel + "-" + std::to_string(i);
  m.channel = channel;
  m.user = user;
  m.name = user == "u-ada" ? "Ada Rossi" : "Anna Verdi";
  m.text = channel + " numero " + std::to_string(i);
  m.ts = 1'741'000'000'000 + static_cast<std::uint64_t>(i) * 60'000;
  return m;
}

// The top of the first node showing `text`, if any.
std::optional<float> top_of(const k7_gui::FrameOutput& out, const std::string& text) {
  // Plain text carries its words as the value and controls as the label, so either may match.
  for (const auto& n : out.nodes)
    if (n.value == text || n.label == text) return n.rect.top;
  return std::nullopt;
}

TEST(chat_view, EachConversationKeepsItsScrollPosition) {
  ViewRig rig("", {600, 600});
  ChatSnapshot s = chat_view_test::signed_in_snapshot();
  // 200 messages in each channel are far more than fit, so both lists can scroll.
  for (int i = 0; i < 200; ++i) {
    s.messages.push_back(numbered("generale", i));
    s.messages.push_back(numbered("progetto", i));
  }
  rig.set(s);
  ViewScene scene{rig};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  auto out = rig.settle(body);
  ASSERT_TRUE(top_of(out, "generale numero 199"));
  // Up in #generale, away from its end.
  rig.h.d.move_to({300, 200});
  // A positive amount scrolls towards older messages, 1500 in all.
  for (int i = 0; i < 5; ++i) rig.h.d.push(k7_gui::WheelEvent{0, 300});
  out = rig.settle(body);
  // Rows out of sight are not reported, which is how the test can tell that the end has been left.
  ASSERT_FALSE(top_of(out, "generale numero 199"));
  std::string shown;
  float shown_top = 0;
  // Searches from the newest down, so it picks the lowest row still in sight and remembers its
  // exact top.
  for (int i = 199; i >= 0 && shown.empty(); --i)
    if (const auto top = top_of(out, "generale numero " + std::to_string(i))) {
      shown = "generale numero " + std::to_string(i);
      shown_top = *top;
    }
  ASSERT_FALSE(shown.empty());
  // #progetto opens at its own end; back in #generale the same rows show.
  rig.chat->select_channel("progetto");
  out = rig.settle(body);
  EXPECT_TRUE(top_of(out, "progetto numero 199"));
  rig.chat->select_channel("generale");
  out = rig.settle(body);
  ASSERT_TRUE(top_of(out, shown));
  // The position is compared as a number: finding the same row somewhere on the screen would not
  // be enough.
  EXPECT_FLOAT_EQ(*top_of(out, shown), shown_top);
  // A new message at the end is not followed while scrolled up...
  s.messages.push_back(numbered("generale", 200));
  rig.set(s);
  out = rig.settle(body);
  EXPECT_FALSE(top_of(out, "generale numero 200"));
  EXPECT_FLOAT_EQ(*top_of(out, shown), shown_top);
  // ...and followed once back at the bottom.
  for (int i = 0; i < 20; ++i) rig.h.d.push(k7_gui::WheelEvent{0, -300});
  // The list has to be drawn at its end before the next message arrives; whether to follow is
  // decided from where it stood.
  rig.settle(body);
  s.messages.push_back(numbered("generale", 201));
  rig.set(s);
  out = rig.settle(body);
  EXPECT_TRUE(top_of(out, "generale numero 201"));
}

TEST(chat_view, OurMessageOnItsWayShowsOnceAfterTheEcho) {
  ViewRig rig("", {600, 600});
  ChatSnapshot s = chat_view_test::signed_in_snapshot();
  rig.set(s);
  ViewScene scene{rig};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  ChatMessage mine = numbered("generale", 0, "u-ada");
  // The echo below keeps this id, and that is how the local copy and the service's message are
  // known to be the same.
  mine.id = "local-7";
  mine.text = "in viaggio";
  ChatMessage on_its_way = mine;
  on_its_way.seq.reset();  // the service numbers it
  // Pushed directly, so no request is made and the test decides when the echo comes.
  rig.chat->outgoing->push({s.org, on_its_way});
  auto count = [](const k7_gui::FrameOutput& out, std::string_view text) {
    int n = 0;
    // A node counts once even if both its value and its label match.
    for (const auto& node : out.nodes) n += node.value == text || node.label == text;
    return n;
  };
  auto out = rig.settle(body);
  EXPECT_EQ(count(out, "in viaggio"), 1);
  EXPECT_NE(chat_view_test::node(out, Role::Label, "In invio…"), nullptr);
  // The service echoes it: shown once, from the snapshot, and no longer on its way.
  s.messages.push_back(mine);
  rig.set(s);
  out = rig.settle(body);
  EXPECT_EQ(count(out, "in viaggio"), 1);
  EXPECT_TRUE(rig.chat->outgoing->copy().empty());
  // "In invio…" belongs to the local copy, so it must go together with it.
  EXPECT_EQ(chat_view_test::node(out, Role::Label, "In invio…"), nullptr);
  EXPECT_NE(chat_view_test::node(out, Role::Label, "✓"), nullptr);
}

TEST(chat_view, TheToastAsksForTheFrameAtItsEnd) {
  ViewRig rig("", {600, 600});
  rig.set(chat_view_test::signed_in_snapshot());
  ViewScene scene{rig};
  auto body = [&](k7_gui::Region& r) { scene(r); };
  rig.settle(body);
  rig.chat->set_notice("Nome aggiornato");
  // A single frame must be enough to make the request, since an idle window would draw no second
  // one.
  rig.frame(body);
  auto& scheduler = *rig.h.d.gui().repaint();
  // The wait is measured on the harness's time, in seconds, while the notice's age runs on the
  // rig's clock. Both are therefore moved by the same amount in each step below.
  EXPECT_NEAR(scheduler.wait_timeout(rig.h.d.now()), 4.0, 1e-6);
  // 1.5 s later: the rest of the time.
  rig.clock->advance(std::chrono::milliseconds(1500));
  rig.h.d.advance(1.5);
  rig.frame(body);
  // 4.0 - 1.5 = 2.5 s. A request for a full four seconds from each frame would keep pushing the
  // end away.
  EXPECT_NEAR(scheduler.wait_timeout(rig.h.d.now()), 2.5, 1e-6);
  // At its end the toast goes and nothing more is asked for.
  rig.clock->advance(std::chrono::milliseconds(2500));
  rig.h.d.advance(2.5);
  const auto out = rig.frame(body);
  EXPECT_EQ(chat_view_test::node(out, Role::Label, "Nome aggiornato"), nullptr);
  EXPECT_FALSE(rig.chat->notice.has_value());
  // An infinite wait means that the scheduler holds no request, so the idle window is not woken
  // again.
  EXPECT_TRUE(std::isinf(scheduler.wait_timeout(rig.h.d.now())));
}

}  // namespace
