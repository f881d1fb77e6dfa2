/*
 * Checks single-line text editing at two levels. Two tests run line_edit inside a HeadlessDriver:
 * they push events, run frames until idle, then compare the caller's buffer and what the frames
 * painted or copied. The table test calls LineEditCore directly, without a GUI. Texts are UTF-8
 * bytes, while cursor positions count characters, so an emoji of four bytes is one step.
 */
#include "gui/k7_gui/line_editor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_gui {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, above the 16-bit range

// The field through the headless driver: every step is real input, and the
// buffer's bytes are checked after each.
TEST(LineEditor, KeepsCharactersAboveU16ThroughPasteTypeDeleteUndo) {
  HeadlessDriver d({.size = {300, 60}});
  std::string buffer;
  Response field;
  auto layout = [&](GuiContext& ctx) {
    fullscreen_window("edit", [&] { field = line_edit(ctx, "field", buffer, {}); });
  };
  // The field has to be laid out once before the click can hit it.
  d.frame(layout);
  d.click_at({20, 10});  // focus
  d.frames_until_idle(layout);
  ASSERT_TRUE(field.has_focus);

  struct Step {
    const char* what;
    std::function<void()> input;
    std::string want;
  };
  // The steps share one buffer, cursor and undo history, so their order matters. Home and two
  // Rights put the cursor at 2, just behind the emoji, and Backspace must then remove all four of
  // its bytes. Redo leaves the cursor at 1, which is where the last step inserts.
  const Step steps[] = {
      {"paste", [&] { d.push(PasteEvent{"a" + kEmoji + "b"}); }, "a" + kEmoji + "b"},
      {"type", [&] { d.push(TextEvent{"c"}); }, "a" + kEmoji + "bc"},
      {"home, right, right", [&] { d.key(Key::Home), d.key(Key::Right), d.key(Key::Right); }, "a" + kEmoji + "bc"},
      {"backspace over the emoji", [&] { d.key(Key::Backspace); }, "abc"},
      {"undo", [&] { d.key(Key::Z, {.ctrl = true}); }, "a" + kEmoji + "bc"},
      {"redo", [&] { d.key(Key::Y, {.ctrl = true}); }, "abc"},
      {"type an emoji", [&] { d.push(TextEvent{kEmoji + kEmoji}); }, "a" + kEmoji + kEmoji + "bc"},
  };
  for (const Step& s : steps) {
    s.input();
    d.frames_until_idle(layout);
    EXPECT_EQ(buffer, s.want) << s.what;
  }
}

// A secret field: the key never reaches a painted text, a node value or the
// clipboard, while paste still fills it; a masked-only field (a code) keeps
// painting and copying its text.
TEST(LineEditor, ObscuredFieldPaintsDotsAndNeverCopies) {
  struct Case {
    const char* what;
    bool obscured;
    // An obscured field ignores a cut altogether: nothing is copied and the text stays.
    std::string painted, copied, after_cut;
  };
  // One dot stands for one character: "sk-" and the emoji give four dots, though they take seven
  // bytes.
  const std::string dot = "\xE2\x80\xA2";
  const Case cases[] = {
      {"obscured", true, dot + dot + dot + dot, "", "sk-" + kEmoji},
      {"masked only", false, "sk-" + kEmoji, "sk-" + kEmoji, ""},
  };
  for (const Case& c : cases) {
    HeadlessDriver d({.size = {300, 60}, .nodes = true});
    std::string buffer;
    LineEditStyle style;
    style.label = "Key";
    style.masked = true;
    style.obscured = c.obscured;
    auto layout = [&](GuiContext& ctx) { fullscreen_window("edit", [&] { line_edit(ctx, "key", buffer, style); }); };
    d.frame(layout);
    d.click_at({20, 10});
    d.frames_until_idle(layout);
    d.push(PasteEvent{"sk-" + kEmoji});
    d.frames_until_idle(layout);
    EXPECT_EQ(buffer, "sk-" + kEmoji) << c.what;  // paste works either way
    const FrameOutput out = d.frame(layout);
    std::string painted;
    for (const PaintedText& t : out.texts) painted += t.text;
    // All painted texts are joined, so the secret appearing in any of them would fail the
    // comparison.
    EXPECT_EQ(painted, c.painted) << c.what;
    for (const AccessNode& n : out.nodes)
      if (n.role == Role::TextInput) {
        // Holds in both cases: a masked field keeps its value out of the node even when it paints
        // it.
        EXPECT_EQ(n.value, "") << c.what;
      }
    d.key(Key::A, {.ctrl = true});
    d.push(CopyEvent{});
    // Stays empty unless a frame reports copied text, which is what the obscured case expects.
    std::string copied;
    for (const FrameOutput& o : d.frames_until_idle(layout))
      if (o.copied_text) copied = *o.copied_text;
    EXPECT_EQ(copied, c.copied) << c.what;
    // Relies on the selection made by Ctrl+A still standing after the copy.
    d.push(CutEvent{});
    d.frames_until_idle(layout);
    EXPECT_EQ(buffer, c.after_cut) << c.what;
  }
}

TEST(LineEditCore, EditingTable) {
  struct Row {
    const char* what;
    std::string start;
    std::function<void(LineEditCore&)> act;
    std::string want;
    std::size_t cursor;
  };
  // A new core starts with its cursor at the end of the text, which the undo, word and delete rows
  // rely on. A "\r\n" pair pastes as one space, not two.
  const Row rows[] = {
      {"paste with newlines stays one line", "", [](LineEditCore& c) { c.paste("a\r\nb\nc"); }, "a b c", 5},
      {"invalid bytes become U+FFFD", "", [](LineEditCore& c) { c.paste("x\xFFy"); }, "x\xEF\xBF\xBDy", 3},
      {"paste replaces the selection", "hello world",
       [](LineEditCore& c) {
         c.set_cursor(0, false);
         // `true` extends the selection from the earlier position, so 0 then 5 selects "hello".
         c.set_cursor(5, true);
         c.paste(kEmoji);
       },
       kEmoji + " world", 1},
      {"paste is one undo step", "ab",
       [](LineEditCore& c) {
         c.paste("xyz");
         c.key(Key::Z, {.ctrl = true});
       },
       "ab", 2},
      {"ctrl+backspace deletes a word", "one two",
       [](LineEditCore& c) { c.key(Key::Backspace, {.ctrl = true}); }, "one ", 4},
      {"delete at the end does nothing", "ab", [](LineEditCore& c) { c.key(Key::Delete, {}); }, "ab", 2},
      {"cut takes the selection", "abc",
       [](LineEditCore& c) {
         c.select_all();
         EXPECT_EQ(c.cut(), "abc");
       },
       "", 0},
      {"control characters are not typed", "", [](LineEditCore& c) { c.type("a\x01\x1B" "b"); }, "ab", 2},
  };
  for (const Row& r : rows) {
    LineEditCore c(r.start);
    r.act(c);
    EXPECT_EQ(c.text(), r.want) << r.what;
    EXPECT_EQ(c.cursor(), r.cursor) << r.what;
  }
  LineEditCore sel("a" + kEmoji + "b");
  // Positions 1 to 2 enclose just the emoji, so the copy must return its four bytes whole.
  sel.set_cursor(1, false);
  sel.set_cursor(2, true);
  EXPECT_EQ(sel.copy(), kEmoji);
}

}  // namespace
}  // namespace k7_gui
