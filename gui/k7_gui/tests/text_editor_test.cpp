/*
 * Runs the text editor in a headless window and checks the buffer, caret, selection and frame
 * output after simulated input. A shared rig owns the driver, the buffer and the layout function;
 * tests queue events on the driver, run frames, then read the results. Caret positions count
 * characters while buffer sizes count bytes, which is why wide characters appear throughout. Tests
 * that need focus call the rig's start step first, since it draws the editor, clicks it and only
 * then places the caret.
 */
#include "gui/k7_gui/text_editor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"

namespace k7_gui {
namespace {

// These take 4, 2 and 3 bytes for one character each, so a mix-up of byte and character offsets
// changes the expected results.
const std::string kGrinning = "\xF0\x9F\x98\x80";  // U+1F600
const std::string kE = "\xC3\xA9";              // é
const std::string kCjk = "\xE4\xB8\xAD";        // 中

// One editor filling a 400 × 300 window, with the program's fonts.
struct Rig {
  HeadlessDriver d{{.size = {400, 300}, .nodes = true}};
  std::string buffer;
  TextEditorStyle style;
  // The id is fixed for the rig's life, because the editor's state is looked up by it between
  // frames.
  Id id = text_editor_id("editor-under-test");
  TextEditorOutput out;
  std::function<void(GuiContext&)> before;  // runs ahead of the editor (a caller's keys)
  // The function holds a pointer to this rig, so a rig must stay where it was built: the layout of
  // a copy would still draw the first one's buffer.
  std::function<void(GuiContext&)> layout = [this](GuiContext& ctx) {
    fullscreen_window("editor", [&] {
      if (before) before(ctx);
      out = text_editor(ctx, id, buffer, style);
    });
  };

  Rig() {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
    style.font = {14.0f, k7_text_job::FontFamily::monospace()};
    style.margin = {10, 10, 8, 8};
    style.desired_rows = 3;
  }
  std::vector<FrameOutput> run() { return d.frames_until_idle(layout); }
  // The lookup result is dereferenced unchecked, so use this only after a frame has shown the
  // editor, as start does.
  TextEditorState& state() { return *text_editor_state(d.gui(), id); }
  // Shows `text`, focuses the editor with a click and puts the caret at `cursor`.
  void start(std::string text, std::size_t cursor) {
    // The order matters. The first run lets the editor take over the text and gives the click
    // something to hit, the second handles the click, and the caret is set last because the click
    // moves it too.
    buffer = std::move(text);
    run();
    d.click_at({200, 12});
    run();
    // A failed assertion here returns from start only; the calling test goes on, with the caret
    // not yet placed.
    ASSERT_TRUE(out.response.has_focus);
    state().core.set_cursor(cursor, false);
  }
  // The pair is not sorted: the first value is the fixed end and the second the moving one. Two
  // Shift+Left presses from 4 give {4, 2}.
  std::pair<std::size_t, std::size_t> selection() {
    return {state().core.selection_start(), state().core.selection_end()};
  }
};

TEST(TextEditor, KeySequencesOverWideCharacters) {
  const std::string mixed = "a" + kE + kGrinning + kCjk;  // 4 characters, 10 bytes
  // The cursor and selection columns count characters. With no selection both ends equal the
  // caret, so {4, 4} means a bare caret at 4.
  struct Row {
    const char* what;
    std::string start;
    std::size_t cursor;
    std::function<void(Rig&)> input;
    std::string want;
    std::size_t want_cursor;
    std::pair<std::size_t, std::size_t> want_selection;
  };
  const Row rows[] = {
      {"typing keeps every character", "", 0, [](Rig& r) { r.d.push(TextEvent{"a" + kE + kGrinning + kCjk}); }, mixed, 4,
       {4, 4}},
      {"shift+left selects the emoji and the ideograph", mixed, 4,
       [](Rig& r) { r.d.key(Key::Left, {.shift = true}), r.d.key(Key::Left, {.shift = true}); }, mixed, 2, {4, 2}},
      {"backspace removes the whole emoji", "a" + kGrinning + "b", 2, [](Rig& r) { r.d.key(Key::Backspace); }, "ab", 1,
       {1, 1}},
      {"delete before an accented letter", "x" + kE + "y", 1, [](Rig& r) { r.d.key(Key::Delete); }, "xy", 1, {1, 1}},
      {"typing over a selection of wide characters", mixed, 1,
       [](Rig& r) {
         // From caret 1 the two presses select characters 1 to 3, the accented letter and the
         // emoji. The dash replaces both and leaves the caret at 2.
         r.d.key(Key::Right, {.shift = true}), r.d.key(Key::Right, {.shift = true});
         r.d.push(TextEvent{"-"});
       },
       "a-" + kCjk, 2, {2, 2}},
      {"shift+enter breaks the line", "ab", 1, [](Rig& r) { r.d.key(Key::Enter, {.shift = true}); }, "a\nb", 2,
       {2, 2}},
      {"enter breaks the line", "ab", 2, [](Rig& r) { r.d.key(Key::Enter); }, "ab\n", 3, {3, 3}},
      {"ctrl+enter is left to others", "ab", 2, [](Rig& r) { r.d.key(Key::Enter, {.ctrl = true}); }, "ab", 2, {2, 2}},
      {"ctrl+a then typing replaces everything", "one\ntwo", 3,
       [](Rig& r) {
         r.d.key(Key::A, {.ctrl = true});
         r.d.push(TextEvent{kGrinning});
       },
       kGrinning, 1, {1, 1}},
      {"ctrl+left moves by words", "one two three", 13, [](Rig& r) { r.d.key(Key::Left, {.ctrl = true}); },
       "one two three", 8, {8, 8}},
      {"ctrl+backspace deletes a word", "one two", 7, [](Rig& r) { r.d.key(Key::Backspace, {.ctrl = true}); },
       "one ", 4, {4, 4}},
      {"up keeps the column on the line above", "abc\ndef", 6, [](Rig& r) { r.d.key(Key::Up); }, "abc\ndef", 2,
       {2, 2}},
      {"down from the last line goes to the end", "abc\ndef", 5, [](Rig& r) { r.d.key(Key::Down); }, "abc\ndef", 7,
       {7, 7}},
      {"end and home of a row", "abc\ndef", 5,
       [](Rig& r) { r.d.key(Key::End), r.d.key(Key::Home, {.shift = true}); }, "abc\ndef", 4, {7, 4}},
      {"ctrl+home goes to the text's start", "abc\ndef", 6, [](Rig& r) { r.d.key(Key::Home, {.ctrl = true}); },
       "abc\ndef", 0, {0, 0}},
      {"undo takes back the last character", "", 0,
       [](Rig& r) {
         // Two letters arriving in one text event are still two undo steps, so a single undo
         // leaves "a".
         r.d.push(TextEvent{"ab"});
         r.d.key(Key::Z, {.ctrl = true});
       },
       "a", 1, {1, 1}},
      {"redo brings it again", "", 0,
       [](Rig& r) {
         r.d.push(TextEvent{"ab"});
         r.d.key(Key::Z, {.ctrl = true});
         r.d.key(Key::Z, {.ctrl = true, .shift = true});
       },
       "ab", 2, {2, 2}},
      {"a paste is one undo step", "x", 1,
       [](Rig& r) {
         // Unlike typed text, the whole paste goes in one undo, line break and emoji included.
         r.d.push(PasteEvent{"1\r\n2" + kGrinning});
         r.d.key(Key::Z, {.ctrl = true});
       },
       "x", 1, {1, 1}},
      {"a paste keeps its line breaks", "x", 1, [](Rig& r) { r.d.push(PasteEvent{"1\r\n2\r3"}); }, "x1\n2\n3", 6,
       {6, 6}},
  };
  for (const Row& row : rows) {
    // A new rig for each row keeps undo history, selection and focus from carrying over.
    Rig r;
    r.start(row.start, row.cursor);
    row.input(r);
    r.run();
    EXPECT_EQ(r.buffer, row.want) << row.what;
    EXPECT_EQ(r.state().core.cursor(), row.want_cursor) << row.what;
    EXPECT_EQ(r.selection(), row.want_selection) << row.what;
  }
}

// The frame in which a view's content changes size runs its layout again
// (a discarded pass, then the rendered one); the input goes to the first
// pass. Whatever that first pass does with the focused editor (drawn
// clipped away under what appeared above it, or not drawn at all), every
// typed text and paste of the frame reaches it exactly once.
TEST(TextEditor, TextAndPastesReachTheFocusedEditorOnceWhateverThePassesDo) {
  enum class FirstPass { Drawn, ClippedAway, NotDrawn };
  for (const FirstPass first : {FirstPass::Drawn, FirstPass::ClippedAway, FirstPass::NotDrawn}) {
    SCOPED_TRACE(static_cast<int>(first));
    Rig rig;
    rig.start("one ", 4);
    bool unsettled = false;  // the frame whose first pass differs
    rig.layout = [&](GuiContext& ctx) {
      fullscreen_window("editor", [&] {
        // Only the first pass of the marked frame differs; the second draws the editor normally.
        const bool odd_pass = unsettled && ctx.pass_index() == 1;
        // The discard is requested before the early return below, so the second pass also happens
        // when the editor is not drawn in the first.
        if (odd_pass) ctx.request_discard("content above measured");
        if (odd_pass && first == FirstPass::NotDrawn) return;
        // Something new above pushes the editor past the window's bottom
        // until its size is known.
        if (odd_pass && first == FirstPass::ClippedAway) ImGui::Dummy({10, 1000});
        rig.out = text_editor(ctx, rig.id, rig.buffer, rig.style);
      });
    };
    unsettled = true;
    rig.d.push(TextEvent{"two "});
    rig.d.push(PasteEvent{"three "});
    // One frame is run by hand, not until idle, so that its pass count can be checked.
    const FrameOutput out = rig.d.frame(rig.layout);
    EXPECT_EQ(out.passes, 2);
    unsettled = false;
    rig.run();
    // A lost event would leave a word out and a repeated one would double it, so comparing the
    // whole string catches both.
    EXPECT_EQ(rig.buffer, "one two three ");
  }
}

TEST(TextEditor, TheCallerTakesEnterFirstAndTheEditorNeverSeesIt) {
  Rig r;
  int taken = 0;
  r.before = [&](GuiContext& ctx) {
    for (FrameEvent& e : ctx.events())
      if (auto* k = std::get_if<KeyEvent>(&e.event); k && k->key == Key::Enter && !k->mods.shift && !e.consumed) {
        // Presses and releases are both marked as taken, but only presses are counted. Plain Enter
        // thus counts once, and Shift+Enter passes through to the editor.
        e.consumed = true;
        if (k->down) ++taken;
      }
  };
  r.start("ab", 2);
  r.d.key(Key::Enter);
  r.d.key(Key::Enter, {.shift = true});
  r.run();
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(r.buffer, "ab\n");  // only Shift+Enter reached the editor
}

// Text being composed lives in the editor's state and on screen, not in the buffer. It enters the
// buffer only when it arrives as a text event.
TEST(TextEditor, InputMethodCompositionIsShownThenCommitted) {
  Rig r;
  r.start("a", 1);
  const std::string composing = "\xE3\x81\xAB\xE3\x81\xBB";  // にほ
  r.d.push(CompositionEvent{composing, 2});
  auto outs = r.run();
  EXPECT_EQ(r.buffer, "a");
  EXPECT_EQ(r.state().composition, composing);
  ASSERT_FALSE(outs.empty());
  ASSERT_TRUE(outs.back().text_input_rect.has_value());
  // The reported input rectangle must start where the editor draws its caret.
  EXPECT_EQ(outs.back().text_input_rect->left, r.out.caret_rect.left);
  bool painted = false;
  for (const PaintedText& t : outs.back().texts) painted |= t.text == composing;
  EXPECT_TRUE(painted) << "the composition is drawn at the caret";

  const std::string committed = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
  // The empty event ends the composition, and the text event after it inserts the result. The
  // caret then stands at 3, one letter plus two ideographs, although the buffer holds 7 bytes.
  r.d.push(CompositionEvent{});
  r.d.push(TextEvent{committed});
  r.run();
  EXPECT_EQ(r.buffer, "a" + committed);
  EXPECT_TRUE(r.state().composition.empty());
  EXPECT_EQ(r.state().core.cursor(), 3u);
}

TEST(TextEditor, ATenMegabytePasteArrivesWholeAsOneEvent) {
  Rig r;
  r.start("", 0);
  std::string big;
  big.reserve(10'000'000);
  const std::string line = std::string(98, 'x') + kGrinning + "\n";  // 103 bytes, 100 characters
  while (big.size() + line.size() <= 10'000'000) big += line;
  // The loop stops after 97,087 lines, or 9,999,961 bytes, since one more would pass the limit.
  // The remaining 39 bytes are filled with single-byte letters, so no character is cut.
  big.append(10'000'000 - big.size(), 'y');
  ASSERT_EQ(big.size(), 10'000'000u);
  r.d.push(PasteEvent{big});
  r.run();
  EXPECT_EQ(r.buffer.size(), big.size());
  // A plain truth check keeps a failure from printing both ten-megabyte strings.
  EXPECT_TRUE(r.buffer == big);
  // The caret is compared with the number of characters, which is smaller than the byte size
  // because of the emoji.
  EXPECT_EQ(r.state().core.cursor(), r.state().core.chars().size());
}

TEST(TextEditor, OutsideChangesAreTakenOverAndOnlyTheEditedParagraphIsLaidOutAgain) {
  Rig r;
  std::string text;
  for (int i = 0; i < 50; ++i) text += "paragraph " + std::to_string(i) + "\n";
  r.start(text, 0);
  r.run();
  EXPECT_EQ(r.out.paragraphs_laid_out, 0u) << "an unchanged frame lays nothing out";
  r.d.push(TextEvent{"Z"});
  // A single frame is run because the count describes the latest frame; running until idle could
  // end on an unchanged frame that reports 0.
  r.d.frame(r.layout);
  EXPECT_EQ(r.out.paragraphs_laid_out, 1u);
  EXPECT_TRUE(r.out.response.changed);
  // The caller may assign the buffer between frames, and the editor must drop its own copy in
  // favour of it.
  r.buffer = "replaced";
  r.run();
  EXPECT_EQ(r.state().core.text(), "replaced");
}

// A 2 Mi-character line with no space: the editor lays out the segments in
// view and the caret's, never the whole line, and edits at a segment's edge
// keep every character in place.
TEST(TextEditor, OneLongLineKeepsOnlyTheLayoutInView) {
  Rig r;
  // This is 2,097,152 characters, far above the limit of 12,288 held characters checked below.
  const std::size_t n = 2u << 20;
  r.start(std::string(n, 'y'), 0);
  r.run();
  EXPECT_GT(r.out.chars_held, 0u);
  EXPECT_LE(r.out.chars_held, 3u * 4096u) << "laid out: " << r.out.chars_held;
  // To the end and type: the last segment is laid out, the first dropped once
  // out of view.
  r.d.key(Key::End, {.ctrl = true});
  r.d.push(TextEvent{"Z"});
  r.run();
  EXPECT_EQ(r.buffer.size(), n + 1);
  EXPECT_EQ(r.buffer.back(), 'Z');
  // The bound is wider here, 20,480 characters, as the start of the line and its end have both
  // been visited.
  EXPECT_LE(r.out.chars_held, 5u * 4096u) << "laid out: " << r.out.chars_held;
  // At a segment's edge: Home and End go to the shown row's ends, typing lands
  // at the caret.
  r.state().core.set_cursor(4096, false);
  r.d.push(TextEvent{"A"});
  r.run();
  // The slice starts six characters before the insertion point: positions 4090 to 4095, then the
  // new letter at 4096, then five more.
  EXPECT_EQ(r.buffer.substr(4090, 12), "yyyyyyAyyyyy");
  EXPECT_EQ(r.state().core.cursor(), 4097u);
  r.d.key(Key::Home);
  r.run();
  const std::size_t home = r.state().core.cursor();
  // Home stops at the start of the wrapped row, not at 0. A range is checked because the exact
  // position depends on how many glyphs fit the width.
  EXPECT_LE(home, 4097u);
  EXPECT_GT(home, 3000u);
  r.d.key(Key::End);
  r.run();
  // End likewise stays on a nearby row, at most at 8,193, instead of jumping to the end of the
  // two-million-character line.
  EXPECT_GT(r.state().core.cursor(), 4097u);
  EXPECT_LE(r.state().core.cursor(), 4096u * 2 + 1);
}

TEST(TextEditor, ClicksPlaceTheCaretOnAThreeRowText) {
  Rig r;
  r.start("abcd\nefgh\nijkl", 0);
  r.d.frame(r.layout);
  // The font is monospaced, so one glyph's advance turns a column number into a horizontal
  // position.
  const float w = glyph_width(r.d.gui(), r.style.font, U'a');
  ASSERT_GT(w, 1.0f);
  const Rect first = r.out.caret_rect;  // caret at 0: the text's top-left
  const float row = first.height();
  ASSERT_GT(row, 5.0f);
  // A click goes to the nearest gap between characters: 1.4 columns gives 1 and 1.6 gives 2. Rows
  // start at characters 0, 5 and 10, so 3.9 columns on row 1 gives 5 + 4 = 9, and a click far to
  // the right stops at 9 too.
  struct Click {
    float columns;  // advances from the left edge
    int row;
    std::size_t want;
  } clicks[] = {{0.2f, 0, 0}, {1.4f, 0, 1}, {1.6f, 0, 2}, {3.9f, 1, 9}, {9.0f, 1, 9}, {2.5f, 2, 12},
                {0.4f, 2, 10}};
  for (const Click& c : clicks) {
    r.d.advance(1.0);  // no double click
    // The half row aims at the middle of the line, away from its edges.
    r.d.click_at({first.left + c.columns * w, first.top + (c.row + 0.5f) * row});
    r.run();
    EXPECT_EQ(r.state().core.cursor(), c.want) << c.columns << " columns, row " << c.row;
    EXPECT_FALSE(r.state().core.has_selection());
  }
  // A double click selects the word under the pointer.
  const Vec2 p{first.left + 1.5f * w, first.top + 1.5f * row};
  r.d.advance(1.0);
  r.d.click_at(p);
  r.d.click_at(p);
  r.run();
  // The second row's word runs from character 5 up to 9, where the line break stands.
  EXPECT_EQ(r.selection(), (std::pair<std::size_t, std::size_t>{5, 9}));
}

TEST(TextEditor, ReadOnlySelectsAndCopiesButNeverEdits) {
  Rig r;
  r.style.read_only = true;
  r.start("keep me", 0);
  r.d.push(TextEvent{"x"});
  r.d.key(Key::Backspace);
  r.d.key(Key::Enter);
  r.d.push(PasteEvent{"pasted"});
  r.d.key(Key::A, {.ctrl = true});
  // A cut with everything selected must still copy the text while leaving the buffer as it was.
  r.d.push(CutEvent{});
  auto outs = r.run();
  EXPECT_EQ(r.buffer, "keep me");
  std::optional<std::string> copied;
  // The copy may come out in any of the frames that ran, so they are all searched.
  for (const FrameOutput& o : outs)
    if (o.copied_text) copied = o.copied_text;
  EXPECT_EQ(copied, "keep me");
}

TEST(TextEditor, ReportsATextInputWithTheHintAsLabelAndTheTextAsValue) {
  Rig r;
  r.style.hint = TextJob::single_section("Ask anything", {});
  // The text is set without start, so the node is checked on an editor that was never clicked.
  r.buffer = "naive " + kGrinning;
  auto outs = r.run();
  const AccessNode* node = nullptr;
  for (const AccessNode& n : outs.back().nodes)
    if (n.role == Role::TextInput) node = &n;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->label, "Ask anything");
  EXPECT_EQ(node->value, "naive " + kGrinning);
}

TEST(TextEditor, AFocusedCaretBlinksAndAnUnfocusedEditorAsksForNoFrame) {
  Rig r;
  r.buffer = "idle";
  r.run();
  r.d.advance(5);
  r.d.frame(r.layout);  // the glyph atlas settles
  EXPECT_EQ(r.d.gui().repaint()->pending(), 0u) << "unfocused: no frame asked for";
  r.start("idle", 0);
  r.run();
  // A short step keeps the focused editor waiting for its next blink, so exactly one repaint must
  // be pending.
  r.d.advance(0.2);
  r.d.frame(r.layout);
  ASSERT_EQ(r.d.gui().repaint()->pending(), 1u) << "focused: the caret's next blink";
  // With reduced motion the caret stays and nothing is asked for.
  r.d.advance(1.0);
  // The animation time is set inside the frame, ahead of the layout, so the editor already sees
  // zero while it draws.
  r.d.frame([&](GuiContext& ctx) {
    ctx.style().animation_time = 0;
    r.layout(ctx);
  });
  r.d.advance(1.0);
  r.d.frame([&](GuiContext& ctx) {
    ctx.style().animation_time = 0;
    r.layout(ctx);
  });
  EXPECT_EQ(r.d.gui().repaint()->pending(), 0u);
}

}  // namespace
}  // namespace k7_gui
