/*
 * Checks when a draft counts as wholly selected, how its chips show that, and how the context menu
 * acts on the selection. Most tests set text and selection on a DraftRig, queue input, call run()
 * and then read rig.all, the chips or the clipboard. A menu choice takes two steps: right_click()
 * returns the frames whose nodes click_node() searches, and a further run() carries the choice
 * out. The selection is remembered when the menu opens, so later changes to it do not matter.
 */
#include "desktop/k7_composer_clipboard/draft_selection.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/k7_composer_clipboard/rich_format.hpp"
#include "desktop/k7_composer_clipboard/tests/draft_rig.hpp"

namespace k7_composer_clipboard {
namespace {

using k7_gui::Key;
using k7_gui::Modifiers;
using testing::attachment;
using testing::DraftRig;

const Modifiers kCtrlKey{.ctrl = true};
const std::vector<Attachment> kTwo = {attachment("/p/a.txt", "a.txt"), attachment("/p/src", "src", true)};

// Looks at the last frame alone, so outs must not be empty. A button without a toggled value
// counts as not selected, which lets the default find plain menu items as well as chips.
bool has_button(const std::vector<k7_gui::FrameOutput>& outs, std::string_view label, bool selected = false) {
  for (const auto& n : outs.back().nodes)
    if (n.role == k7_gui::Role::Button && n.label == label && n.toggled.value_or(false) == selected) return true;
  return false;
}

TEST(draft_selection, SelectAllKeyGoesThroughTheOwnerOtherChordsReachTheEditor) {
  struct Row {
    const char* what;
    Modifiers mods;
    bool taken;
  };
  const Row rows[] = {
      {"Ctrl+A", {.ctrl = true}, true},
      {"Command+A", {.super = true}, true},
      {"Ctrl+Shift+A", {.ctrl = true, .shift = true}, false},
      {"Ctrl+Alt+A", {.ctrl = true, .alt = true}, false},
      {"A alone", {}, false},
  };
  for (const Row& r : rows) {
    DraftRig rig;
    rig.focus("na\xc3\xafve \xf0\x9f\x98\x80");  // 7 characters
    // An empty selection in the middle, so that a full one afterwards can only come from the
    // chord.
    rig.select(2, 2);
    std::optional<bool> consumed;
    // Runs after handle_draft_clipboard and before the editor, so the flag tells whether the
    // owner's routine took the key. It stays unset if the key press was never seen.
    rig.before_editor = [&](k7_gui::GuiContext& ctx) {
      for (const auto& fe : ctx.events())
        if (const auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event); k && k->down && k->key == Key::A)
          consumed = fe.consumed;
    };
    rig.key(Key::A, r.mods);
    rig.run();
    ASSERT_TRUE(consumed) << r.what;
    EXPECT_EQ(*consumed, r.taken) << r.what;
    if (r.taken) {
      EXPECT_EQ(rig.core().selection_start(), 0u) << r.what;
      // Positions count characters: the text is 11 bytes long, yet its end is 7.
      EXPECT_EQ(rig.core().cursor(), 7u) << r.what;
      EXPECT_TRUE(rig.all) << r.what;
    }
  }
}

TEST(draft_selection, EmptyDraftStaysWhollySelectedUntilSomethingChanges) {
  struct Row {
    const char* what;
    std::function<void(DraftRig&)> input;
    bool still_all;
  };
  const Row rows[] = {
      {"Ctrl+C", [](DraftRig& r) { r.key(Key::C, kCtrlKey); }, true},
      {"Ctrl+A again", [](DraftRig& r) { r.key(Key::A, kCtrlKey); }, true},
      {"pointer moves", [](DraftRig& r) { r.d.move_to({300, 200}); }, true},
      {"typing", [](DraftRig& r) { r.d.push(k7_gui::TextEvent{"x"}); }, false},
      {"a paste", [](DraftRig& r) { r.d.push(k7_gui::PasteEvent{"y"}); }, false},
      {"Ctrl+X", [](DraftRig& r) { r.key(Key::X, kCtrlKey); }, false},
      {"an arrow key", [](DraftRig& r) { r.key(Key::Left); }, false},
      {"a primary click elsewhere", [](DraftRig& r) { r.d.click_at({400, 300}); }, false},
      {"the focus moves away", [](DraftRig& r) { r.d.gui().take_focus(k7_gui::Id::from("elsewhere")); }, false},
  };
  for (const Row& r : rows) {
    DraftRig rig;
    rig.attachments = kTwo;
    rig.focus();
    // Focus on an empty draft is not enough; it takes an explicit select all to set the flag.
    EXPECT_FALSE(rig.all) << r.what;
    rig.key(Key::A, kCtrlKey);
    const auto outs = rig.run();
    ASSERT_TRUE(rig.all) << r.what;
    EXPECT_TRUE(has_button(outs, "a.txt", true) && has_button(outs, "src", true)) << r.what;
    // Queued after select all has settled in a run of its own, so a change in the flag can be put
    // down to this input.
    r.input(rig);
    const auto after = rig.run();
    EXPECT_EQ(rig.all, r.still_all) << r.what;
    // A cut of an empty draft takes the chips along; otherwise they show the flag.
    if (!rig.attachments.empty()) {
      EXPECT_TRUE(has_button(after, "a.txt", r.still_all)) << r.what;
    }
  }
}

TEST(draft_selection, IncludedChipsShowTheirHoverText) {
  DraftRig rig;
  rig.attachments = kTwo;
  rig.focus();
  rig.key(Key::A, kCtrlKey);
  rig.run();
  ASSERT_TRUE(rig.all);
  // The rectangle comes from the last layout, so the chips must have been drawn before the pointer
  // can be aimed at their middle.
  const k7_gui::Rect chip = rig.chips[0].rect;
  rig.d.move_to({(chip.left + chip.right) / 2, (chip.top + chip.bottom) / 2});
  rig.run();
  // The hover text is looked for after the pointer has rested on the chip for half a second of the
  // driver's clock.
  rig.d.advance(0.5);
  const auto outs = rig.run();
  bool shown = false;
  for (const auto& t : outs.back().texts) shown |= t.text == "Allegato selezionato · incluso nella copia";
  EXPECT_TRUE(shown);
  EXPECT_TRUE(rig.all);
}

TEST(draft_selection, AWholeTextSelectionCountsInEitherDirectionOnlyWithFocus) {
  const std::string text = "h\xc3\xa9llo \xf0\x9f\x98\x80";  // 7 characters, 11 bytes
  struct Row {
    std::size_t anchor, cursor;
    bool all;
  };
  // In characters, so 7 is the end. 0 to 6 leaves out the last character and 1 to 7 the first;
  // either gap is enough to make the answer false.
  const Row rows[] = {{0, 7, true}, {7, 0, true}, {0, 6, false}, {1, 7, false}, {3, 3, false}};
  DraftRig rig;
  rig.focus(text);
  for (const Row& r : rows) {
    rig.select(r.anchor, r.cursor);
    // rig.all is worked out during layout, so a changed selection shows up only after a run.
    rig.run();
    EXPECT_EQ(rig.all, r.all) << r.anchor << ".." << r.cursor;
  }
  // Without focus nothing counts, the empty-draft flag included.
  rig.select(0, 7);
  rig.d.gui().take_focus(k7_gui::Id::from("elsewhere"));
  rig.run();
  EXPECT_FALSE(rig.all);
  // Puts the empty-draft flag in by hand, to show that it is ignored while another id has the
  // focus.
  rig.d.gui().memory().put(rig.id.with("empty-all-selected"), true);
  EXPECT_FALSE(all_text_selected(rig.d.gui(), rig.id, ""));
}

TEST(draft_menu, ShowsItsItemsAndCopiesTheSelectionSeenWhenItOpened) {
  DraftRig rig;
  rig.focus("one two three");
  rig.select(4, 7);
  const auto menu = rig.right_click();
  for (const char* label : {"Copia", "Taglia", "Incolla", "Seleziona tutto"})
    EXPECT_TRUE(has_button(menu, label)) << label;
  // Characters 4 to 7 are "two". The pair is stored under the editor's id, next to a flag for an
  // empty draft that is wholly selected.
  EXPECT_EQ(load_menu_selection(rig.d.gui(), rig.id), (MenuSelection{SelectionRange{4, 7}, false}));
  // Whatever moved the selection since, the remembered one is copied.
  rig.select(0, 0);
  ASSERT_TRUE(rig.click_node(menu, "Copia"));
  rig.run();
  EXPECT_EQ(rig.d.clipboard(), "two");
  EXPECT_EQ(rig.text, "one two three");
  // Clicking the menu's button must leave the keyboard with the editor.
  EXPECT_EQ(rig.d.gui().focused(), rig.id);
}

TEST(draft_menu, AChoiceMadeInADiscardedPassIsCarriedOutNextFrame) {
  DraftRig rig;
  rig.focus("one two three");
  rig.select(8, 13);
  bool once = true;
  // By this point in the pass the clipboard routine has already looked for requests, so this one
  // can be taken in a later pass or frame at the earliest. The once flag keeps the request and the
  // discard from being repeated.
  rig.before_editor = [&](k7_gui::GuiContext& ctx) {
    if (!once || ctx.pass_index() != 1) return;
    once = false;
    request_clipboard_action(ctx, rig.id, ClipboardAction::Copy);
    ctx.request_discard("layout moved");
  };
  rig.d.push(k7_gui::PointerMoveEvent{300, 200});
  rig.run();
  // Proves that the request was really made; otherwise the clipboard check would say nothing about
  // discarded passes.
  EXPECT_FALSE(once);
  EXPECT_EQ(rig.d.clipboard(), "three");
}

TEST(draft_menu, CutAndPasteActLikeTheirKeys) {
  DraftRig rig;
  rig.focus("one two three");
  // Characters 3 to 7 are " two" with its leading space, which leaves "one three", nine
  // characters; the paste at 9 then appends the cut piece.
  rig.select(3, 7);
  ASSERT_TRUE(rig.click_node(rig.right_click(), "Taglia"));
  rig.run();
  EXPECT_EQ(rig.text, "one three");
  EXPECT_EQ(rig.d.clipboard(), " two");
  rig.select(9, 9);
  ASSERT_TRUE(rig.click_node(rig.right_click(), "Incolla"));
  rig.run();
  EXPECT_EQ(rig.text, "one three two");

  // A rich draft on the clipboard comes in with its attachments.
  const Draft carried{"with files", kTwo};
  // Remembered as the rig's own copy, so the paths in kTwo are accepted without existing on disk.
  rig.clip.last_copied = carried;
  ASSERT_TRUE(rig.d.system_clipboard().set_html(
      rich_draft_html(k7_composer::draft_plain_text(carried), k7_composer::draft_json(carried)),
      k7_composer::draft_plain_text(carried)));
  rig.text.clear();
  rig.run();
  ASSERT_TRUE(rig.click_node(rig.right_click(), "Incolla"));
  rig.run();
  EXPECT_EQ(rig.text, "with files");
  EXPECT_EQ(rig.attachments, kTwo);
}

TEST(draft_menu, SelectAllThenCopyOnAnEmptyDraftTakesTheChips) {
  DraftRig rig;
  rig.attachments = kTwo;
  rig.focus();
  ASSERT_TRUE(rig.click_node(rig.right_click(), "Seleziona tutto"));
  rig.run();
  EXPECT_TRUE(rig.all);
  const auto menu = rig.right_click();
  // An empty draft has no range to remember, so the flag alone records that everything was
  // selected.
  EXPECT_EQ(load_menu_selection(rig.d.gui(), rig.id), (MenuSelection{std::nullopt, true}));
  ASSERT_TRUE(rig.click_node(menu, "Copia"));
  rig.run();
  ASSERT_TRUE(rig.copy);
  EXPECT_TRUE(rig.copy->copied);
  // With no text the plain form is just the paths, without an empty first line.
  EXPECT_EQ(rig.d.clipboard(), "/p/a.txt\n/p/src");
  // The request carried the selection's flag back: the chips stay highlighted.
  EXPECT_TRUE(rig.all);
}

TEST(draft_menu, PastedBytesThatAreNotUtf8BecomeReplacementCharacters) {
  DraftRig rig;
  rig.focus("a");
  rig.d.set_clipboard("b\xff\xc3(c");
  ASSERT_TRUE(rig.click_node(rig.right_click(), "Incolla"));
  rig.run();
  // 0xff can start no sequence and gives one replacement character. 0xc3 needs a continuation
  // byte, which "(" is not, so it gives a second one and "(" is kept.
  EXPECT_EQ(rig.text, "ab\xef\xbf\xbd\xef\xbf\xbd(c");
}

TEST(draft_menu, AgentModePasteWithNothingCopiedDoesNothing) {
  DraftRig rig;
  rig.agent = true;
  rig.focus("kept");
  // Agent mode pastes from the memory clipboard, which is empty here, so this text must not
  // appear.
  rig.d.set_clipboard("desktop text is not used");
  ASSERT_TRUE(rig.click_node(rig.right_click(), "Incolla"));
  rig.run();
  EXPECT_EQ(rig.text, "kept");
}

TEST(draft_menu, ALaterRequestReplacesTheFirstAndIsTakenOnce) {
  k7_gui::HeadlessDriver d;
  k7_gui::GuiContext& ctx = d.gui();
  const k7_gui::Id id = k7_gui::text_editor_id("k7-draftses_b");
  request_clipboard_action(ctx, id, ClipboardAction::Copy);
  request_clipboard_action(ctx, id, ClipboardAction::Paste);
  // No menu selection was stored for this id, so the request carries none. Taking it also removes
  // it, as the next line shows.
  EXPECT_EQ(take_clipboard_request(ctx, id), (ClipboardMenuRequest{std::nullopt, ClipboardAction::Paste}));
  EXPECT_FALSE(take_clipboard_request(ctx, id));
  // A request picks up the selection stored under this key, and the backward range 2 to 0 comes
  // back in the same order.
  ctx.memory().put(id.with("menu-selection"), MenuSelection{SelectionRange{2, 0}, false});
  request_clipboard_action(ctx, id, ClipboardAction::Cut);
  EXPECT_EQ(take_clipboard_request(ctx, id),
            (ClipboardMenuRequest{MenuSelection{SelectionRange{2, 0}, false}, ClipboardAction::Cut}));
}

}  // namespace
}  // namespace k7_composer_clipboard
