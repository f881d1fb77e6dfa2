// The composer: the "@" list's peers and keys, the mention choice, cutting
// with files and the send button.
#include <gtest/gtest.h>

#include "desktop/k7_team_chat/chat_composer.hpp"
#include "desktop/k7_team_chat/chat_panel.hpp"
#include "desktop/k7_team_chat/tests/chat_gui_rig.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "testing/scratch_dir.hpp"

namespace {

using namespace k7_team_chat;
using chat_gui_test::ChatGuiRig;
using k7_gui::Key;
using k7_gui::Role;

// Draws the whole panel body, so the tests reach the composer through real key and text events.
// Seven peers share the name "Anna Persona" to overflow the mention list, and the user is among
// the peers so that leaving her out can be checked.
struct ComposerRig : ChatGuiRig {
  ChatSnapshot snapshot;
  ChatViewOutput output;
  ComposerRig() {
    snapshot.auth = "signed_in";
    snapshot.org = "torvale";
    snapshot.user = "u-me";
    snapshot.name = "Anna Me";
    snapshot.channels = {"generale"};
    snapshot.peers.push_back({"d0", "u-me", "Anna Me", true});
    for (int i = 1; i <= 7; ++i)
      snapshot.peers.push_back({fmt::format("d{}", i), fmt::format("u{}", i), fmt::format("Anna Persona{} (pc)", i), true});
    snapshot.peers.push_back({"d8", "u8", "Marco Annunzi", true});
    snapshot.peers.push_back({"d9", "u9", "", true});
  }
  k7_gui::FrameOutput step() {
    // The output is emptied before each frame, so it describes the last one only.
    output = {};
    return frame([&](k7_gui::Region& r) { chat_panel_body(r, *chat, snapshot, "", output, false, true); });
  }
  // A key press and its release, with the frames the queue spreads them over.
  k7_gui::FrameOutput press(Key k, k7_gui::Modifiers mods = {}) {
    d.key(k, mods);
    k7_gui::FrameOutput out;
    // One key call may need several frames, and input_waiting tells whether events are left. The
    // bound of eight keeps a queue that never empties from looping forever.
    for (int i = 0; i < 8; ++i) {
      out = step();
      if (!out.input_waiting) break;
    }
    return out;
  }
  k7_gui::FrameOutput type(const std::string& text) {
    // The editor needs the focus, and a frame to take it, before the text event can reach it. The
    // last frame draws the mention list for the text just typed.
    d.gui().take_focus(chat_draft_editor_id());
    step();
    d.push(k7_gui::TextEvent{text});
    step();
    return step();
  }
  std::vector<std::string> offered(const k7_gui::FrameOutput& out) {
    std::vector<std::string> names;
    // "Menziona " is nine bytes long, so what follows is the offered name.
    for (const auto& n : out.nodes)
      if (n.role == Role::Button && n.label.starts_with("Menziona ")) names.push_back(n.label.substr(9));
    return names;
  }
};

// "@an" fits all seven Anna Persona peers and Marco Annunzi, but only the first six in peer order
// are offered. The match may start at any word of the name or be the user id, and the "(pc)"
// ending is not shown. A new rig for each case keeps drafts and indexes apart.
TEST(chat_composer, TheMentionListOffersSixPeersNeverTheUser) {
  struct Case {
    const char* typed;
    std::vector<std::string> offered;
  } cases[] = {
      {"@an", {"Anna Persona1", "Anna Persona2", "Anna Persona3", "Anna Persona4", "Anna Persona5", "Anna Persona6"}},
      {"ciao @ANNUN", {"Marco Annunzi"}},   // the second word, any case
      {"@persona7", {"Anna Persona7"}},
      {"@me", {}},                           // the user is never offered
      {"@zzz", {}},
      {"@u8", {"Marco Annunzi"}},            // the user id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ComposerRig rig;
    EXPECT_EQ(rig.offered(rig.type(c.typed)), c.offered);
  }
}

// Seven peers match but six are listed, so the index runs from 0 to 5 and wraps at both ends.
TEST(chat_composer, KeysSteerTheListAndChoose) {
  ComposerRig rig;
  rig.type("ciao @persona");
  EXPECT_EQ(rig.chat->mention_index, 0u);
  rig.press(Key::Up);  // wraps to the bottom
  EXPECT_EQ(rig.chat->mention_index, 5u);
  rig.press(Key::Down);
  EXPECT_EQ(rig.chat->mention_index, 0u);
  rig.press(Key::Down);
  EXPECT_EQ(rig.chat->mention_index, 1u);
  // Enter chooses and does not send; the cursor follows the space.
  rig.press(Key::Enter);
  auto out = rig.step();
  EXPECT_EQ(rig.chat->draft, "ciao @Anna Persona2 ");
  EXPECT_TRUE(rig.offered(out).empty());
  EXPECT_EQ(rig.chat->mention_index, 0u);
  const auto* st = k7_gui::text_editor_state(rig.d.gui(), chat_draft_editor_id());
  ASSERT_NE(st, nullptr);
  // "ciao " is 5 characters, "@Anna Persona2" 14 and the added space 1, so the cursor stands at
  // 20.
  EXPECT_EQ(st->core.cursor(), 20u);
  EXPECT_TRUE(rig.chat->outgoing->copy().empty());
}

TEST(chat_composer, ChoosingBeforeASpaceAddsNone) {
  ComposerRig rig;
  rig.chat->draft = "@pers fine";
  rig.d.gui().take_focus(chat_draft_editor_id());
  rig.step();
  // Position 5 is right after "@pers" and before the existing space, so the token under the cursor
  // ends there and " fine" stays out of it.
  k7_gui::text_editor_state_or_new(rig.d.gui(), chat_draft_editor_id(), rig.chat->draft).core.set_cursor(5, false);
  rig.step();
  rig.press(Key::Tab);
  EXPECT_EQ(rig.chat->draft, "@Anna Persona1 fine");
  // The name with its "@" takes 14 characters and the cursor steps over the space already there,
  // which gives 15 without doubling it.
  EXPECT_EQ(k7_gui::text_editor_state(rig.d.gui(), chat_draft_editor_id())->core.cursor(), 15u);
  // Esc closes the list for this token only.
  rig.chat->draft = "è @pers";
  rig.step();
  // The cursor counts characters, so the end of "è @pers" is 7 although the text has 8 bytes. The
  // dismissed position below counts bytes instead; mixing the two would go wrong after any
  // accented letter.
  k7_gui::text_editor_state(rig.d.gui(), chat_draft_editor_id())->core.set_cursor(7, false);
  auto out = rig.step();
  EXPECT_FALSE(rig.offered(out).empty());
  rig.press(Key::Escape);
  out = rig.step();
  EXPECT_TRUE(rig.offered(out).empty());
  EXPECT_EQ(rig.chat->mention_dismissed_at, 3u);  // bytes: "è " is three
  // The new "@" starts at byte 9, not at the dismissed 3, so the list opens again.
  rig.d.push(k7_gui::TextEvent{" @an"});
  rig.step();
  out = rig.step();
  EXPECT_FALSE(rig.offered(out).empty());
}

// Attached files leave with the text only when the selection covers all of it. Cutting from 1 to 5
// takes "esto", leaving "t" and the file.
TEST(chat_composer, CuttingTheWholeTextTakesTheFiles) {
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "a.txt", "A");
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole" : "part");
    ComposerRig rig;
    rig.chat->draft = "testo";
    rig.chat->add_draft_files({(dir / "a.txt").string()});
    rig.d.gui().take_focus(chat_draft_editor_id());
    rig.step();
    auto& st = k7_gui::text_editor_state_or_new(rig.d.gui(), chat_draft_editor_id(), rig.chat->draft);
    st.core.select_range(whole ? 0 : 1, 5);
    rig.step();
    rig.d.push(k7_gui::CutEvent{});
    rig.step();
    rig.step();
    EXPECT_EQ(rig.chat->draft, whole ? "" : "t");
    EXPECT_EQ(rig.chat->draft_files.empty(), whole);
  }
}

TEST(chat_composer, SendButtonStates) {
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "a.txt", "A");
  // Blank text alone cannot be sent, but one file is enough whatever the text holds.
  EXPECT_FALSE(chat_can_send("  \n\t", {}));
  EXPECT_TRUE(chat_can_send("  x ", {}));
  EXPECT_TRUE(chat_can_send("   ", {"/f"}));
  ComposerRig rig;
  rig.chat->draft = "   ";
  auto out = rig.step();
  const auto* send = chat_gui_test::node(out, Role::Button, "Invia");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->disabled);
  EXPECT_NE(chat_gui_test::node(out, Role::TextInput, "Scrivi in #generale"), nullptr);
  rig.chat->add_draft_files({(dir / "a.txt").string()});
  out = rig.step();
  EXPECT_FALSE(chat_gui_test::node(out, Role::Button, "Invia")->disabled);
  EXPECT_NE(chat_gui_test::node(out, Role::Button, "a.txt"), nullptr);
  // No peer has this id, so the field's hint falls back to a general name.
  rig.chat->dm_target = "u-nobody";
  out = rig.step();
  EXPECT_NE(chat_gui_test::node(out, Role::TextInput, "Scrivi a Messaggio diretto"), nullptr);
}

}  // namespace
