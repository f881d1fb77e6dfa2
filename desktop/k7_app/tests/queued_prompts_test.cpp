/*
 * Follows a queued prompt from its row label to the command its buttons send. The first tests call
 * queued_prompt_label and apply_queued_action directly on an App; the card tests draw the composer
 * headless and click the same actions. Both read the outcome from the worker's command channel and
 * from the App's drafts and flags. Taking the commands empties the channel, so an empty result
 * means nothing was sent since the last take.
 */
#include "desktop/k7_app/queued_prompts.hpp"

#include <gtest/gtest.h>

#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_app/tests/composer_fixture.hpp"

namespace k7_app {
namespace {

using k7_engine::InboxDelivery;
using k7_engine::InboxItem;
using QueuedKind = QueuedPromptAction::Kind;

// The label is the first line that is not blank, with its own spaces kept, plus a count of files.
// In "\n  \t\n  second line  \r\nthird" the first two lines are blank and skipped, and the third
// loses its "\r" but keeps the spaces on both sides. When every line is blank the text part is
// empty, so one file gives just " · 1 attached".
TEST(QueuedPrompts, RowLabels) {
  struct Row {
    const char* what;
    std::string text;
    std::vector<std::string> files;
    std::string want;
  } rows[] = {
      {"first line", "fix the tests\nthen more", {}, "fix the tests"},
      {"blank lines skipped", "\n  \t\n  second line  \r\nthird", {}, "  second line  "},
      {"files counted", "look", {"a.png", "b.txt"}, "look · 2 attached"},
      {"blank only, with a file", " \n\n ", {"a.png"}, " · 1 attached"},
      {"blank only", "\n\n", {}, ""},
      {"empty", "", {}, ""},
      {"no-break space is blank", "\xC2\xA0\nreal", {}, "real"},
  };
  for (const Row& r : rows) {
    InboxItem item{"msg_1", r.text, r.files, InboxDelivery::queue};
    EXPECT_EQ(queued_prompt_label(item), r.want) << r.what;
  }
  // A megabyte on one line stays whole in the label (the row cuts it when drawn).
  InboxItem huge{"msg_2", std::string(1 << 20, 'x') + "\nnext", {}, InboxDelivery::queue};
  // 1 << 20 is 1,048,576 characters; "\nnext" adds nothing because the label ends at the line
  // break.
  EXPECT_EQ(queued_prompt_label(huge).size(), std::size_t{1} << 20);
}

struct QueueRig {
  testing_support::Harness h;
  // Bound to the App inside h, so h must stay declared before it: members are initialised in the
  // order of declaration.
  App& app = *h.app;
  QueueRig() {
    app.opened_session = "ses_1";
    app.session_loaded = true;
    app.queued_items = {{"msg_a", "first prompt", {}, InboxDelivery::queue},
                        {"msg_b", "steer me", {"x.png"}, InboxDelivery::steer},
                        {"msg_c", "  \n", {}, InboxDelivery::queue}};
  }
};

// Steer and SendNow both become a SteerQueued, told apart by interrupt_first alone; Remove becomes
// a CancelQueued. Each row tests for the exact command type first, since get_if gives null for
// another one.
TEST(QueuedPrompts, ActionsBecomeCommands) {
  struct Row {
    QueuedKind kind;
    std::function<bool(const k7_engine::EngineCommand&)> want;
  } rows[] = {
      {QueuedKind::Steer,
       [](const auto& c) {
         auto* s = std::get_if<k7_engine::command::SteerQueued>(&c);
         return s && !s->interrupt_first && s->inbox_item_id == "msg_a" && s->session_id == "ses_1";
       }},
      {QueuedKind::SendNow,
       [](const auto& c) {
         auto* s = std::get_if<k7_engine::command::SteerQueued>(&c);
         return s && s->interrupt_first && s->inbox_item_id == "msg_a";
       }},
      {QueuedKind::Remove,
       [](const auto& c) {
         auto* s = std::get_if<k7_engine::command::CancelQueued>(&c);
         return s && s->inbox_item_id == "msg_a" && s->session_id == "ses_1";
       }},
  };
  for (const Row& r : rows) {
    // A fresh rig for each kind, so one action's effect on the queue or the channel cannot reach
    // the next.
    QueueRig q;
    apply_queued_action(q.app, "ses_1", {"msg_a", r.kind});
    const auto sent = q.h.worker.take_commands();
    ASSERT_EQ(sent.size(), 1u) << static_cast<int>(r.kind);
    EXPECT_TRUE(r.want(sent[0])) << static_cast<int>(r.kind);
    // These three kinds leave the draft alone; moving text into it belongs to Edit.
    EXPECT_FALSE(q.app.drafts.contains("ses_1"));
  }
  // An item that left the queue meanwhile: nothing.
  QueueRig q;
  apply_queued_action(q.app, "ses_1", {"msg_gone", QueuedKind::Remove});
  EXPECT_TRUE(q.h.worker.take_commands().empty());
}

// Edit is a cancel plus a move of the text. The draft changes as soon as the cancel is accepted by
// the channel, with no reply from the engine needed. The queued text goes first, then an empty
// line, then the old draft: "first prompt" and "my words" give "first prompt\n\nmy words". A blank
// draft is replaced, so no stray white space trails the prompt.
TEST(QueuedPrompts, EditMovesTheTextBeforeTheDraftOnceCancelled) {
  struct Row {
    const char* what;
    std::optional<std::string> draft;
    std::string want;
  } rows[] = {
      {"no draft", std::nullopt, "first prompt"},
      {"blank draft", " \n\t", "first prompt"},
      {"a draft", "my words", "first prompt\n\nmy words"},
  };
  for (const Row& r : rows) {
    QueueRig q;
    q.app.client_state_failed = true;  // dirty sessions are then listed
    // Without a draft the map gets no entry, which sets the missing draft apart from the blank
    // one.
    if (r.draft) q.app.drafts["ses_1"] = *r.draft;
    apply_queued_action(q.app, "ses_1", {"msg_a", QueuedKind::Edit});
    const auto sent = q.h.worker.take_commands();
    ASSERT_EQ(sent.size(), 1u) << r.what;
    EXPECT_TRUE(std::holds_alternative<k7_engine::command::CancelQueued>(sent[0])) << r.what;
    EXPECT_EQ(q.app.drafts["ses_1"], r.want) << r.what;
    EXPECT_TRUE(q.app.focus_draft_requested) << r.what;
    EXPECT_TRUE(q.app.touched_sessions.contains("ses_1")) << r.what;
  }
  {
    // A refused cancel (the channel closed) leaves the prompt queued and the draft alone.
    QueueRig q;
    q.app.drafts["ses_1"] = "mine";
    // With the channel closed the cancel cannot be sent. Moving the text anyway would leave the
    // prompt both queued and in the draft.
    q.h.worker.close_commands();
    apply_queued_action(q.app, "ses_1", {"msg_a", QueuedKind::Edit});
    EXPECT_EQ(q.app.drafts["ses_1"], "mine");
    EXPECT_FALSE(q.app.focus_draft_requested);
  }
  {
    // While the App cannot act nothing moves.
    QueueRig q;
    q.app.session_loaded = false;
    apply_queued_action(q.app, "ses_1", {"msg_a", QueuedKind::Edit});
    EXPECT_TRUE(q.h.worker.take_commands().empty());
    // Looks with contains, because operator[] would itself create the entry.
    EXPECT_FALSE(q.app.drafts.contains("ses_1"));
  }
}

// The composer drawn headless, with its nodes.
using testing_support::ComposerFrames;

// Draws one row of each sort: a plain prompt, one already steering with a file, and one whose text
// is blank. The blank one still counts towards the "3 Queued" title and has its own buttons.
TEST(QueuedPromptsCard, RowsSteeringAndCollapse) {
  ComposerFrames f;
  f.app.queued_items = {{"msg_a", "first prompt", {}, InboxDelivery::queue},
                        {"msg_b", "steer me", {"x.png"}, InboxDelivery::steer},
                        {"msg_c", "  \n", {}, InboxDelivery::queue}};
  f.run();
  EXPECT_NE(f.label_with("3 Queued"), nullptr);
  EXPECT_NE(f.label_with("first prompt"), nullptr);
  EXPECT_NE(f.label_with("steer me · 1 attached"), nullptr);
  EXPECT_NE(f.label_with("Steering"), nullptr);
  // Two rows offer "Steer"; the steering one does not.
  EXPECT_EQ(f.all(k7_gui::Role::Button, "Steer").size(), 2u);
  EXPECT_EQ(f.all(k7_gui::Role::Button, "Edit").size(), 3u);
  EXPECT_EQ(f.all(k7_gui::Role::Button, "Remove").size(), 3u);
  // One per row, and the composer's own send menu.
  EXPECT_EQ(f.all(k7_gui::Role::Button, "More").size(), 4u);

  // The first row's "Steer" puts one SteerQueued on the channel.
  f.click(f.all(k7_gui::Role::Button, "Steer").front());
  auto sent = f.h.worker.take_commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto* steer = std::get_if<k7_engine::command::SteerQueued>(&sent[0]);
  ASSERT_NE(steer, nullptr);
  // The id shows that the first "Steer" in node order belongs to the first row.
  EXPECT_EQ(steer->inbox_item_id, "msg_a");

  // "Collapse" → "Queued 3"; its click opens the card again.
  f.click(f.node(k7_gui::Role::Button, "Collapse"));
  EXPECT_TRUE(f.app.queue_collapsed);
  // Draws the card in its new state before its nodes are read; the title must be gone while
  // "Queued 3" stands in for it.
  f.run();
  EXPECT_EQ(f.label_with("3 Queued"), nullptr);
  f.click(f.node(k7_gui::Role::Button, "Queued 3"));
  EXPECT_FALSE(f.app.queue_collapsed);
  f.run();
  EXPECT_NE(f.label_with("3 Queued"), nullptr);
}

TEST(QueuedPromptsCard, WithoutActingOnlyCollapseWorks) {
  ComposerFrames f;
  f.app.queued_items = {{"msg_a", "first prompt", {}, InboxDelivery::queue}};
  // This one flag stops the App from acting, while the queue itself stays filled and shown.
  f.app.history_loading = true;  // not idle
  f.run();
  for (const char* label : {"Steer", "Edit", "Remove", "More"}) {
    const auto* n = f.node(k7_gui::Role::Button, label);
    ASSERT_NE(n, nullptr) << label;
    // The buttons stay in the node tree and are marked disabled, so the row still tells a screen
    // reader what it offers.
    EXPECT_TRUE(n->disabled) << label;
  }
  f.click(f.node(k7_gui::Role::Button, "Steer"));
  EXPECT_TRUE(f.h.worker.take_commands().empty());
  const auto* collapse = f.node(k7_gui::Role::Button, "Collapse");
  ASSERT_NE(collapse, nullptr);
  // Collapsing changes just the view and sends nothing, so it need not wait for the App to be
  // idle.
  EXPECT_FALSE(collapse->disabled);
  f.click(collapse);
  EXPECT_TRUE(f.app.queue_collapsed);
}

TEST(QueuedPromptsCard, EditFromTheRowFocusesTheEditorNextFrame) {
  ComposerFrames f;
  f.app.queued_items = {{"msg_a", "queued words", {}, InboxDelivery::queue}};
  f.app.drafts["ses_1"] = "draft words";
  f.run();
  f.click(f.node(k7_gui::Role::Button, "Edit"));
  EXPECT_EQ(f.app.drafts["ses_1"], "queued words\n\ndraft words");
  // A single frame must be enough to carry the focus request over to the draft's editor.
  f.run(1);
  EXPECT_EQ(f.d.gui().focused(), draft_editor_id("ses_1"));
}

TEST(QueuedPromptsCard, SendNowFromTheMoreMenu) {
  ComposerFrames f;
  f.app.queued_items = {{"msg_b", "steer me", {}, InboxDelivery::steer}};
  f.run();
  // A prompt that is already steering has no "Steer" button, but its menu can still send it now,
  // which adds the interruption.
  EXPECT_EQ(f.node(k7_gui::Role::Button, "Steer"), nullptr);
  f.click(f.node(k7_gui::Role::Button, "More"));
  const auto* now = f.node(k7_gui::Role::Button, "Send now");
  ASSERT_NE(now, nullptr);
  // The row's "More" sits at the right edge: the menu stays on the screen.
  EXPECT_LE(now->rect.right, f.d.gui().viewport().size.x);
  f.click(now);
  const auto sent = f.h.worker.take_commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto* steer = std::get_if<k7_engine::command::SteerQueued>(&sent[0]);
  ASSERT_NE(steer, nullptr);
  EXPECT_TRUE(steer->interrupt_first);
  EXPECT_EQ(steer->inbox_item_id, "msg_b");
}

TEST(QueuedPromptsCard, AMegabyteOfTextStaysOneRow) {
  ComposerFrames f;
  f.app.queued_items = {{"msg_a", std::string(1 << 20, 'x') + "\nsecond line", {"f.txt"}, InboxDelivery::queue},
                        {"msg_b", "short", {}, InboxDelivery::queue}};
  f.run();
  // The node carries the whole label even though the drawn row is cut, so the search text is the
  // full million characters and the file count.
  const k7_gui::AccessNode* big = f.label_with(std::string(1 << 20, 'x') + " · 1 attached");
  const k7_gui::AccessNode* small = f.label_with("short");
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  // Equal heights with the short row show that the long text did not wrap; the next check shows
  // that it ends before the buttons begin.
  EXPECT_EQ(big->rect.bottom - big->rect.top, small->rect.bottom - small->rect.top) << "one row, cut";
  EXPECT_LE(big->rect.right, f.node(k7_gui::Role::Button, "Steer")->rect.left);
}

}  // namespace
}  // namespace k7_app
