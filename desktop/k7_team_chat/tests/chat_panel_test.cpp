// The panel body: sending, the reply target, the "@" list's keys, the
// suggestion cards and the error line.
#include <gtest/gtest.h>

#include <regex>

#include "desktop/k7_team_chat/chat_composer.hpp"
#include "desktop/k7_team_chat/chat_panel.hpp"
#include "desktop/k7_team_chat/tests/chat_gui_rig.hpp"
#include "testing/k7_fake_chat/fake_chat.hpp"
#include "testing/scratch_dir.hpp"

namespace {

using namespace k7_team_chat;
using chat_gui_test::ChatGuiRig;
using k7_chat_client::ChatMessage;
using k7_gui::Key;
using k7_gui::Role;

// Fixture data the tests below rely on: workspace "torvale" with one message in each of two
// channels, m1 in "generale" and m2 in "progetto". The reply cases depend on exactly this split,
// and the "@" test on the peer named "Anna Verdi (pc)", so changing ids, channels or names here
// changes what those tests prove.
ChatSnapshot panel_snapshot() {
  ChatSnapshot s;
  s.auth = "signed_in";
  s.org = "torvale";
  s.user = "u-ada";
  s.name = "Ada Rossi";
  s.channels = {"generale", "progetto"};
  s.peers = {{"d1", "u-ada", "Ada Rossi", true}, {"d2", "u-anna", "Anna Verdi (pc)", true},
             {"d3", "u-bruno", "Bruno Neri", false}};
  ChatMessage m;
  m.seq = 1;
  m.id = "m1";
  m.channel = "generale";
  m.user = "u-anna";
  m.name = "Anna Verdi";
  m.text = "prima";
  // A copy of m1, so m2 differs only in sequence, id and channel. A check that tells them apart
  // cannot be passing because of the author or the text.
  ChatMessage other = m;
  other.seq = 2;
  other.id = "m2";
  other.channel = "progetto";
  s.messages = {m, other};
  return s;
}

// Runs the panel body against `snapshot`, which a test may edit between frames. This copy is
// separate from the one in `chat->state`: the tests that send store it there too, since step()
// hands it only to the body.
struct PanelRig : ChatGuiRig {
  ChatSnapshot snapshot = panel_snapshot();
  ChatViewOutput output;
  bool drop_hover = false;
  explicit PanelRig(std::string endpoint = "") : ChatGuiRig(std::move(endpoint)) {}
  k7_gui::FrameOutput step() {
    // Cleared before each frame, so after step() `output` holds only what that last frame
    // reported, never a leftover from an earlier one.
    output = {};
    return frame([&](k7_gui::Region& r) { chat_panel_body(r, *chat, snapshot, "", output, drop_hover, true); });
  }
  void focus_draft() {
    // Focus is requested by the editor's id rather than by a click, and one frame runs at once so
    // that the editor has been drawn with the focus before a test pushes keys or text.
    d.gui().take_focus(chat_draft_editor_id());
    step();
  }
};

// The endpoint only has to be accepted for Enter to start a send. The checks look at local state:
// the emptied draft and the queued copy, without waiting for any reply.
TEST(chat_panel, EnterSendsTheTrimmedTextWithANewLocalId) {
  PanelRig rig("http://127.0.0.1:1");
  ASSERT_TRUE(rig.chat->endpoint.has_value());
  rig.chat->state->store_if_changed(rig.snapshot);
  rig.chat->draft = "  hello \n";
  rig.focus_draft();
  rig.d.key(Key::Enter);
  rig.step();
  rig.step();
  EXPECT_EQ(rig.chat->draft, "");
  const auto local = rig.chat->outgoing->copy();
  // Must stop the test on failure, as the next lines index local[0].
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].second.text, "hello");
  // regex_match tests the whole string, so the id has to be exactly 32 lower-case hex digits, not
  // merely contain them.
  EXPECT_TRUE(std::regex_match(local[0].second.id, std::regex("[0-9a-f]{32}")));
  // Each queued entry is a pair of the workspace and the message, so a pending message stays tied
  // to the workspace it was written in.
  EXPECT_EQ(local[0].first, "torvale");
  EXPECT_EQ(rig.d.gui().focused(), chat_draft_editor_id());
}

// Each block builds its own rig, so no draft, focus or notice carries over. The scratch directory
// is declared outside them and so outlives the rig that holds its paths.
TEST(chat_panel, SendCasesWithoutAText) {
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "a.txt", "A");
  k7_testing::write_bytes(dir / "b.txt", "B");
  {
    SCOPED_TRACE("spaces and two files: the files go alone");
    PanelRig rig("http://127.0.0.1:1");
    rig.chat->state->store_if_changed(rig.snapshot);
    rig.chat->draft = "   ";
    rig.chat->add_draft_files({(dir / "a.txt").string(), (dir / "b.txt").string()});
    rig.chat->reply_target = MessageKey{"torvale", "m1"};
    rig.focus_draft();
    rig.d.key(Key::Enter);
    rig.step();
    rig.step();
    EXPECT_EQ(rig.chat->notice, std::optional<std::string>("Invio dei file…"));
    // Nothing is queued as a text message: three spaces trim to nothing, so only the files go. The
    // draft itself is left as typed, while the files and the reply target are consumed.
    EXPECT_TRUE(rig.chat->outgoing->copy().empty());
    EXPECT_EQ(rig.chat->draft, "   ");
    EXPECT_TRUE(rig.chat->draft_files.empty());
    EXPECT_FALSE(rig.chat->reply_target.has_value());
  }
  {
    SCOPED_TRACE("no endpoint: only the focus");
    // The default endpoint string is empty, so Enter has nowhere to send to and the draft must
    // survive.
    PanelRig rig;
    rig.chat->draft = "ciao";
    rig.focus_draft();
    rig.d.key(Key::Enter);
    rig.step();
    rig.step();
    EXPECT_EQ(rig.chat->draft, "ciao");
    EXPECT_TRUE(rig.chat->outgoing->copy().empty());
    EXPECT_EQ(rig.d.gui().focused(), chat_draft_editor_id());
  }
  {
    SCOPED_TRACE("Shift+Enter is a line break");
    // An endpoint is given here so that the empty queue at the end is due to Shift and not to a
    // missing service.
    PanelRig rig("http://127.0.0.1:1");
    rig.chat->draft = "a";
    rig.focus_draft();
    rig.d.key(Key::Enter, {.shift = true});
    rig.step();
    rig.step();
    EXPECT_EQ(rig.chat->draft, "a\n");
    EXPECT_TRUE(rig.chat->outgoing->copy().empty());
  }
}

// No case picks a channel, and the panel shows "generale", the first one in the snapshot. So m1 is
// kept, m2 belongs to "progetto", "altro" is not the snapshot's workspace, and m9 matches no
// message.
TEST(chat_panel, ReplyTargetsOfAnotherConversationAreCleared) {
  struct Case {
    const char* name;
    MessageKey key;
    bool kept;
  } cases[] = {
      {"shown channel", {"torvale", "m1"}, true},
      {"another channel", {"torvale", "m2"}, false},
      {"another workspace", {"altro", "m1"}, false},
      {"unknown message", {"torvale", "m9"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanelRig rig;
    rig.chat->reply_target = c.key;
    // A single frame has to be enough: the target and its cancel button are both checked after it,
    // so a stale target may not show its reply bar even once.
    const auto out = rig.step();
    EXPECT_EQ(rig.chat->reply_target.has_value(), c.kept);
    EXPECT_EQ(chat_gui_test::node(out, Role::Button, "Annulla risposta") != nullptr, c.kept);
  }
}

// One key has two meanings here, and the order matters: the first Escape may only close the list,
// the second drops the reply. If both happened at once, the user would lose the reply target while
// dismissing a suggestion.
TEST(chat_panel, EscapeClosesTheMentionListBeforeTheReply) {
  PanelRig rig;
  rig.chat->reply_target = MessageKey{"torvale", "m1"};
  rig.focus_draft();
  // "An" after the "@" matches the peer "Anna Verdi (pc)", whose button is expected without the
  // part in parentheses.
  rig.d.push(k7_gui::TextEvent{"ciao @An"});
  auto out = rig.settle([&](k7_gui::Region& r) { chat_panel_body(r, *rig.chat, rig.snapshot, "", rig.output, false, true); });
  out = rig.step();
  ASSERT_NE(chat_gui_test::node(out, Role::Button, "Menziona Anna Verdi"), nullptr);
  rig.d.key(Key::Escape);
  rig.step();
  out = rig.step();
  EXPECT_EQ(chat_gui_test::node(out, Role::Button, "Menziona Anna Verdi"), nullptr);
  EXPECT_TRUE(rig.chat->reply_target.has_value());
  rig.d.key(Key::Escape);
  rig.step();
  rig.step();
  EXPECT_FALSE(rig.chat->reply_target.has_value());
}

TEST(chat_panel, SuggestionCardsAndTheErrorLine) {
  PanelRig rig;
  for (int i = 1; i <= 3; ++i) {
    k7_chat_client::ChatSuggestion s;
    s.id = "s" + std::to_string(i);
    s.title = "Titolo " + std::to_string(i);
    s.body = "Corpo";
    // Card 1 has a file and a text, card 2 only a text, card 3 neither. A suggestion with nothing
    // to attach or send gets no card, which is why "Titolo 3" must be absent.
    if (i == 1) s.file_path = "/tmp/x.txt";
    if (i != 3) s.proposed_text = "Testo";
    rig.snapshot.suggestions.push_back(s);
  }
  rig.chat->error_text = "Qualcosa non va";
  auto out = rig.step();
  EXPECT_NE(chat_gui_test::node(out, Role::Label, "Titolo 1"), nullptr);
  EXPECT_NE(chat_gui_test::node(out, Role::Label, "Titolo 2"), nullptr);
  EXPECT_EQ(chat_gui_test::node(out, Role::Label, "Titolo 3"), nullptr);
  EXPECT_NE(chat_gui_test::node(out, Role::Button, "Allega alla sessione"), nullptr);
  // "Allega alla sessione" attaches and tells the user, even offline.
  const auto* attach = chat_gui_test::node(out, Role::Button, "Allega alla sessione");
  rig.d.click_at(chat_gui_test::centre_of(*attach));
  rig.step();
  rig.step();
  // Since step() clears `output`, this value must come from the second frame after the click. One
  // more step() before this check would wipe it.
  EXPECT_EQ(rig.output.attach_to_session, std::optional<std::string>("/tmp/x.txt"));
  EXPECT_EQ(rig.chat->notice, std::optional<std::string>("File allegato al composer della sessione"));
  // "Chiudi" clears the error line.
  out = rig.step();
  const auto* chiudi = chat_gui_test::node(out, Role::Button, "Chiudi");
  ASSERT_NE(chiudi, nullptr);
  rig.d.click_at(chat_gui_test::centre_of(*chiudi));
  rig.step();
  rig.step();
  EXPECT_FALSE(rig.chat->error_text.has_value());
  // The suggestions stay in the snapshot; the switch alone has to hide their cards.
  rig.snapshot.proactive_enabled = false;
  out = rig.step();
  EXPECT_EQ(chat_gui_test::node(out, Role::Label, "Titolo 1"), nullptr);
}

TEST(chat_panel, ASuggestionPostsOnceWhileItsSendRuns) {
  k7_fake_chat::FakeChat service({.signed_in = true});
  // Only the first POST fails, and 400 ms late. The delay keeps the send running while the second
  // click lands, and the failure leaves the card in place for a retry.
  service.add_fault({.method = "POST", .path = "/chat/send", .occurrence = 1, .status = 500, .delay_ms = 400});
  ASSERT_TRUE(service.start().has_value());
  PanelRig rig(service.origin());
  k7_chat_client::ChatSuggestion s;
  s.id = "s1";
  s.title = "Proposta";
  s.channel = "progetto";
  s.proposed_text = "Riunione alle 10";
  rig.snapshot.suggestions = {s};
  auto out = rig.step();
  const auto* send = chat_gui_test::node(out, Role::Button, "Invia in #progetto");
  ASSERT_NE(send, nullptr);
  // The position is copied because `out` is assigned again below, after which `send` must not be
  // used. The later clicks reuse it, so the card has to stay in the same place.
  const k7_gui::Vec2 at = chat_gui_test::centre_of(*send);
  rig.d.click_at(at);
  rig.step();
  rig.step();
  out = rig.step();
  // Also guards the timing: if the frames above took longer than the delay, the send would be over
  // and the second click would prove nothing.
  ASSERT_TRUE(rig.chat->suggestion_sending("s1"));
  EXPECT_TRUE(chat_gui_test::node(out, Role::Button, "Invia in #progetto")->disabled);
  rig.d.click_at(at);  // a second click while it runs
  rig.step();
  rig.step();
  ASSERT_TRUE(chat_gui_test::wait_for([&] { return !rig.chat->suggestion_sending("s1"); }));
  // Counted only after the send has ended, so a second request started by the extra click would
  // have had time to arrive.
  EXPECT_EQ(service.arrivals("POST", "/chat/send"), 1u);
  // After the failure a click sends again.
  out = rig.step();
  EXPECT_FALSE(chat_gui_test::node(out, Role::Button, "Invia in #progetto")->disabled);
  rig.d.click_at(at);
  rig.step();
  rig.step();
  ASSERT_TRUE(chat_gui_test::wait_for([&] { return service.arrivals("POST", "/chat/send") == 2u; }));
}

}  // namespace
