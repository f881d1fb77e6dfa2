// The channel list and the workspace picker, driven headless.
#include <gtest/gtest.h>

#include "desktop/k7_team_chat/chat_channels.hpp"
#include "desktop/k7_team_chat/tests/chat_gui_rig.hpp"

namespace {

using namespace k7_team_chat;
using chat_gui_test::ChatGuiRig;
using k7_gui::Role;

// The user bob is also among the peers, and the channels include both "dm-ab-cd" and "dm", so the
// tests can tell what the sidebar hides from what it merely resembles.
ChatSnapshot channels_snapshot() {
  ChatSnapshot s;
  s.auth = "signed_in";
  s.org = "torvale";
  s.user = "bob";
  s.channels = {"generale", "dm-ab-cd", "dm", "progetto"};
  s.muted_channels = {"progetto"};
  s.peers = {{"d1", "alice", "Alice Rossi (pc)", true}, {"d2", "bob", "Bob", true}};
  return s;
}

// The draw lambda refers to the snapshot, so a change to its peers shows in the next frame.
TEST(chat_channels, RowsSelectionAndDirectConversations) {
  ChatGuiRig rig;
  ChatSnapshot s = channels_snapshot();
  auto draw = [&](k7_gui::Region& r) { chat_channel_sidebar(r, *rig.chat, s); };
  auto out = rig.frame(draw);
  const auto* generale = chat_gui_test::node(out, Role::Button, "#generale");
  ASSERT_NE(generale, nullptr);
  EXPECT_EQ(generale->toggled, std::optional<bool>(true));
  // Names that start with "dm-" are direct conversations and get no channel row; "dm" without the
  // dash is an ordinary channel.
  EXPECT_EQ(chat_gui_test::node(out, Role::Button, "#dm-ab-cd"), nullptr);
  EXPECT_NE(chat_gui_test::node(out, Role::Button, "#dm"), nullptr);
  EXPECT_EQ(chat_gui_test::node(out, Role::Button, "@Bob"), nullptr);  // the user's own peer
  const auto* alice = chat_gui_test::node(out, Role::Button, "@Alice Rossi (pc)");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->toggled, std::optional<bool>(false));
  EXPECT_EQ(chat_gui_test::node(out, Role::Label, "Invita colleghi con il + in alto"), nullptr);
  // A reply target is set before the click to show that changing conversation drops it, since the
  // message belongs to the one being left.
  rig.chat->reply_target = MessageKey{"torvale", "m1"};
  rig.d.click_at(chat_gui_test::centre_of(*alice));
  out = rig.settle(draw);
  // The channel name joins both user ids, with alice first although bob is the one signed in.
  EXPECT_EQ(rig.chat->channel, "dm-alice-bob");
  EXPECT_EQ(rig.chat->dm_target, std::optional<std::string>("alice"));
  EXPECT_FALSE(rig.chat->reply_target.has_value());
  out = rig.frame(draw);
  EXPECT_EQ(chat_gui_test::node(out, Role::Button, "@Alice Rossi (pc)")->toggled, std::optional<bool>(true));
  EXPECT_EQ(chat_gui_test::node(out, Role::Button, "#generale")->toggled, std::optional<bool>(false));
  // Choosing an ordinary channel must also clear the direct target, or the panel would still count
  // as talking to alice. A muted channel can be chosen like the others.
  rig.d.click_at(chat_gui_test::centre_of(*chat_gui_test::node(out, Role::Button, "#progetto")));
  rig.settle(draw);
  EXPECT_EQ(rig.chat->channel, "progetto");
  EXPECT_FALSE(rig.chat->dm_target.has_value());
  // Only our own peer: the invitation hint.
  s.peers = {{"d2", "bob", "Bob", true}};
  out = rig.frame(draw);
  EXPECT_NE(chat_gui_test::node(out, Role::Label, "Invita colleghi con il + in alto"), nullptr);
}

TEST(chat_channels, NewChannelFieldTakesFocusAndClosesOnLoss) {
  ChatGuiRig rig;
  ChatSnapshot s = channels_snapshot();
  auto draw = [&](k7_gui::Region& r) { chat_channel_sidebar(r, *rig.chat, s); };
  auto out = rig.frame(draw);
  rig.d.click_at(chat_gui_test::centre_of(*chat_gui_test::node(out, Role::Button, "Nuovo canale")));
  rig.settle(draw);
  EXPECT_TRUE(rig.chat->new_channel_open);
  // The field exists only once the click has opened it, so it gets two frames to be drawn and take
  // the focus.
  out = rig.frame(draw);
  out = rig.frame(draw);
  const auto* field = chat_gui_test::node(out, Role::TextInput, "nome-canale, Invio per creare");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(out.focused, field->id);
  rig.d.push(k7_gui::TextEvent{"  Progetto  Alfa! "});
  rig.settle(draw);
  rig.d.key(k7_gui::Key::Enter);
  rig.settle(draw);
  EXPECT_FALSE(rig.chat->new_channel_open);
  // The outer spaces go, letters become lower case, each inner space becomes a dash and "!" is
  // dropped, so two spaces give two dashes. The new channel is selected at once, although the
  // snapshot does not list it.
  EXPECT_EQ(rig.chat->channel, "progetto--alfa");
  EXPECT_EQ(rig.chat->new_channel_input, "");
  // Opened again and left with a click elsewhere: closes, keeps its text.
  out = rig.frame(draw);
  rig.d.click_at(chat_gui_test::centre_of(*chat_gui_test::node(out, Role::Button, "Nuovo canale")));
  rig.settle(draw);
  rig.frame(draw);
  // The text is sent without clicking the field, so it arrives only if reopening gave it the focus
  // again.
  rig.d.push(k7_gui::TextEvent{"bozza"});
  rig.settle(draw);
  out = rig.frame(draw);
  rig.d.click_at(chat_gui_test::centre_of(*chat_gui_test::node(out, Role::Button, "#generale")));
  rig.settle(draw);
  rig.frame(draw);
  EXPECT_FALSE(rig.chat->new_channel_open);
  // Losing the focus closes the field without creating a channel; only Enter creates one and
  // empties the text.
  EXPECT_EQ(rig.chat->new_channel_input, "bozza");
}

}  // namespace
