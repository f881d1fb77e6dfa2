// Message content: the text's runs and colours, the actions a message
// offers, the targets of the actions, replies and the quote's jump.
#include <gtest/gtest.h>

#include "desktop/k7_team_chat/chat_composer.hpp"
#include "desktop/k7_team_chat/chat_message_content.hpp"
#include "desktop/k7_team_chat/chat_message_list.hpp"
#include "desktop/k7_team_chat/tests/chat_gui_rig.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"

namespace {

using namespace k7_team_chat;
using chat_gui_test::ChatGuiRig;
using k7_chat_client::ChatMessage;
using k7_gui::Role;

// The signed-in user is listed as a peer too, so her own name can be found as a mention and told
// apart from Anna's.
ChatSnapshot content_snapshot() {
  ChatSnapshot s;
  s.auth = "signed_in";
  s.org = "torvale";
  s.user = "u-ada";
  s.name = "Ada Rossi";
  s.channels = {"generale"};
  s.peers = {{"d1", "u-anna", "Anna Verdi", true}, {"d2", "u-ada", "Ada Rossi", true}};
  return s;
}

// The text is split into runs at the mentions. Another person's name gets the accent colour and a
// heavier weight, the user's own name a highlight with a background as well, and the "!" after it
// falls back to plain text.
TEST(chat_content, TextRunsWeightsAndColours) {
  ChatGuiRig rig;
  const ChatSnapshot s = content_snapshot();
  rig.frame([&](k7_gui::Region&) {
    const widgets::Palette p = widgets::palette();
    const std::string text = "è 😀 @Anna Verdi e @Ada Rossi!";
    const k7_text_job::TextJob job = message_text_layout(s, text);
    EXPECT_EQ(job.text, text);
    struct Run {
      std::string text;
      float weight;
      k7_gui::Color color;
      bool background;
    };
    const std::vector<Run> want = {
        {"è 😀 ", 440.0f, p.text, false},
        {"@Anna Verdi", 530.0f, p.accent_text, false},
        {" e ", 440.0f, p.text, false},
        {"@Ada Rossi", 530.0f, widgets::mention_highlight_text(), true},
        {"!", 440.0f, p.text, false},
    };
    ASSERT_EQ(job.sections.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto& slot = job.sections.slot(i);
      const auto& f = job.sections.format(i);
      // Sections are byte ranges, not character ranges: the first run, "è 😀 ", takes 2 + 1 + 4 + 1
      // bytes and so covers 0 to 8.
      EXPECT_EQ(text.substr(slot.byte_start, slot.byte_end - slot.byte_start), want[i].text) << i;
      EXPECT_FLOAT_EQ(f.weight, want[i].weight) << i;
      EXPECT_FLOAT_EQ(f.size, 13.5f) << i;
      EXPECT_EQ(f.color, want[i].color) << i;
      // The fill is checked on every run, so a highlight that leaked onto a neighbouring one would
      // show.
      EXPECT_EQ(f.background, want[i].background ? widgets::mention_highlight_fill() : k7_gui::Color::transparent()) << i;
    }
    // Text without mentions is one plain run; an empty text still a section.
    EXPECT_EQ(message_text_layout(s, "ciao").sections.size(), 1u);
    EXPECT_EQ(message_text_layout(s, "").sections.size(), 1u);
  });
}

// A message without a sequence number is still being sent. The failed flag counts even when a
// number is present, so both states offer nothing. A delivered message by someone else keeps one
// of the three actions.
TEST(chat_content, ActionsByDeliveryAndAuthor) {
  const ChatSnapshot s = content_snapshot();
  struct Case {
    const char* name;
    std::optional<std::uint64_t> seq;
    bool failed;
    const char* user;
    MessageActions want;
  } cases[] = {
      {"own delivered", 1, false, "u-ada", {true, true, true}},
      {"own sending", std::nullopt, false, "u-ada", {}},
      {"own failed", 1, true, "u-ada", {}},
      {"another's", 1, false, "u-anna", {true, false, false}},
  };
  for (const Case& c : cases) {
    ChatMessage m;
    m.seq = c.seq;
    m.send_failed = c.failed;
    m.user = c.user;
    EXPECT_EQ(message_actions(s, m), c.want) << c.name;
  }
}

// Edit and delete targets replace each other, and starting a reply clears both, so one message
// action at a time is open. Each step sets a conflicting target first to show that it gets
// cleared.
TEST(chat_content, TargetsOfTheActions) {
  ChatGuiRig rig;
  const ChatSnapshot s = content_snapshot();
  ChatMessage m;
  m.id = "m1";
  m.text = "testo\nAllegato: a.png";
  TeamChat& chat = *rig.chat;
  const MessageKey key{"torvale", "m1"}, other{"torvale", "m2"};
  chat.delete_target = other;
  start_edit(chat, key, m);
  EXPECT_EQ(chat.edit_target, key);
  EXPECT_EQ(chat.edit_text, m.text);  // the whole text, attachment line too
  EXPECT_FALSE(chat.delete_target.has_value());
  start_delete(chat, other);
  EXPECT_EQ(chat.delete_target, other);
  EXPECT_FALSE(chat.edit_target.has_value());
  chat.edit_target = key;
  // The reply needs the GUI as well as the chat state because it also moves the focus to the
  // draft.
  rig.frame([&](k7_gui::Region&) { start_reply(chat, rig.d.gui(), key); });
  EXPECT_EQ(chat.reply_target, key);
  EXPECT_FALSE(chat.edit_target || chat.delete_target);
  EXPECT_EQ(rig.d.gui().focused(), chat_draft_editor_id());
  // Without an endpoint "Salva" and "Elimina" send nothing but clear.
  chat.edit_target = key;
  save_edit(chat, s, m);
  EXPECT_FALSE(chat.edit_target.has_value());
  chat.delete_target = key;
  confirm_delete(chat, m);
  EXPECT_FALSE(chat.delete_target.has_value());
  // Saving an edit and confirming a deletion clear only their own target; the reply started
  // earlier survives both.
  EXPECT_TRUE(chat.reply_target.has_value());
}

// The list drawn in a scroll area, for the bubble tests.
struct ListRig : ChatGuiRig {
  // The list takes the snapshot as a shared pointer, so the tests fill this same object between
  // frames.
  std::shared_ptr<ChatSnapshot> snapshot = std::make_shared<ChatSnapshot>(content_snapshot());
  ChatViewOutput output;
  widgets::ScrollAreaOutput area;
  // The small window makes forty messages overflow, which the scrolling test relies on.
  ListRig() : ChatGuiRig("", {720, 400}) {}
  k7_gui::FrameOutput step() {
    return frame([&](k7_gui::Region& r) {
      widgets::ScrollAreaOptions o;
      // The view starts at the newest message and stays there until something scrolls it.
      o.stick_to_end = true;
      o.auto_shrink = false;
      area = widgets::scroll_area(r, "messages", o, [&](k7_gui::Region& inner) {
        // The current day comes from the same fixed instant that content_message counts from, so
        // the drawn list does not depend on the clock.
        chat_message_list(inner, *chat, snapshot, {}, day_number(std::uint64_t{1'741'000'000'000}, 0), output);
      });
    });
  }
};

// Times are ten minutes apart for each sequence number: number 7 lies 70 minutes after the base.
// The display name follows from the user id.
ChatMessage content_message(std::string id, std::uint64_t seq, std::string user, std::string text) {
  ChatMessage m;
  m.id = std::move(id);
  m.seq = seq;
  m.user = std::move(user);
  m.name = m.user == "u-ada" ? "Ada Rossi" : "Anna Verdi";
  m.text = std::move(text);
  m.ts = 1'741'000'000'000 + seq * 600'000;
  return m;
}

// The three hover buttons appear together or not at all, depending on whether the message was
// delivered.
TEST(chat_content, HoverButtonsByDeliveryState) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> seq;
    bool failed;
    const char* status;
    bool buttons;
  } cases[] = {
      {"delivered", 7, false, "✓", true},
      {"sending", std::nullopt, false, "In invio…", false},
      {"failed", 7, true, "Invio non riuscito", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListRig rig;
    ChatMessage m = content_message("own", 7, "u-ada", "il mio messaggio");
    m.seq = c.seq;
    m.send_failed = c.failed;
    rig.snapshot->messages = {m};
    auto out = rig.step();
    out = rig.step();
    const auto* status = chat_gui_test::node(out, Role::Label, c.status);
    ASSERT_NE(status, nullptr);
    // The buttons show only while the pointer is over the message. The status label serves as the
    // anchor: a point 150 to its left at the same height lies on the message's row. The move takes
    // one frame, and the next is read.
    rig.d.move_to({status->rect.left - 150.0f, chat_gui_test::centre_of(*status).y});
    rig.step();
    out = rig.step();
    EXPECT_EQ(chat_gui_test::node(out, Role::Button, "Modifica messaggio") != nullptr, c.buttons);
    EXPECT_EQ(chat_gui_test::node(out, Role::Button, "Elimina messaggio") != nullptr, c.buttons);
    EXPECT_EQ(chat_gui_test::node(out, Role::Button, "Rispondi") != nullptr, c.buttons);
  }
}

// Goes through a whole jump and then a reply in one list, since the second part needs the view to
// have been scrolled away from the jump's target.
TEST(chat_content, ReplyFocusesTheDraftAndTheQuoteScrollsOnce) {
  ListRig rig;
  // Odd numbers are Anna's and even ones the user's. The last message is then turned into an
  // answer to the first, so its quote points to the far end of the list.
  for (std::uint64_t i = 1; i <= 40; ++i)
    rig.snapshot->messages.push_back(content_message(fmt::format("m{:02}", i), i, i % 2 ? "u-anna" : "u-ada",
                                                     fmt::format("messaggio numero {}", i)));
  rig.snapshot->messages.back().reply_to = "m01";
  rig.snapshot->messages.back().user = "u-anna";
  auto out = rig.step();
  out = rig.step();
  ASSERT_GT(rig.area.max_offset, 0.0f);
  // The view must rest at the end here: the quote is then visible while its original is far above,
  // and the jump has a distance to cover.
  EXPECT_FLOAT_EQ(rig.area.offset, rig.area.max_offset);
  const auto* quote = chat_gui_test::node(out, Role::Button, "Vai al messaggio originale");
  ASSERT_NE(quote, nullptr);
  rig.d.click_at(chat_gui_test::centre_of(*quote));
  rig.step();
  out = rig.step();
  out = rig.step();
  // The request is cleared once it has been carried out. If it stayed set, each later frame would
  // pull the view back to the original.
  EXPECT_FALSE(rig.chat->jump_to.has_value());
  EXPECT_LT(rig.area.offset, rig.area.max_offset * 0.2f);
  EXPECT_NE(chat_gui_test::node(out, Role::Label, "messaggio numero 1"), nullptr);
  // Once: the list can be scrolled away again.
  rig.d.move_to({360, 200});
  rig.d.push(k7_gui::WheelEvent{0, -300});
  rig.step();
  rig.step();
  const float moved = rig.area.offset;
  // Two frames have passed since the wheel event, so a jump that repeated itself would have
  // brought the offset back near the top.
  EXPECT_GT(moved, 100.0f);
  // A reply from another's message moves the focus to the draft.
  out = rig.step();
  const k7_gui::AccessNode* text = nullptr;
  std::string shown;
  // Looks for one of Anna's messages among those on screen, hence the step of two. Which ones are
  // visible depends on the layout, so the number is found rather than fixed.
  for (int i = 1; i <= 39 && !text; i += 2) {
    const auto* n = chat_gui_test::node(out, Role::Label, fmt::format("messaggio numero {}", i));
    // A margin of 30 at both edges keeps the whole text, and the place where its hover button
    // appears, well inside the visible area.
    if (n && n->rect.top > rig.area.rect.top + 30 && n->rect.bottom < rig.area.rect.bottom - 30) {
      text = n;
      shown = fmt::format("m{:02}", i);
    }
  }
  ASSERT_NE(text, nullptr);
  rig.d.move_to(chat_gui_test::centre_of(*text));
  rig.step();
  out = rig.step();
  const auto* reply = chat_gui_test::node(out, Role::Button, "Rispondi");
  ASSERT_NE(reply, nullptr);
  rig.d.click_at(chat_gui_test::centre_of(*reply));
  rig.step();
  rig.step();
  // The key pairs the organisation with the id of the message found above, which shows that the
  // button acted on the hovered message and not on a neighbour.
  EXPECT_EQ(rig.chat->reply_target, (MessageKey{"torvale", shown}));
  EXPECT_EQ(rig.d.gui().focused(), chat_draft_editor_id());
}

}  // namespace
