/*
 * Checks how window events turn into shell input and how pointer positions and gestures turn into
 * a selection. Filter cases run a list of events through one shared set of results, which shows
 * when a key and the clipboard event after it count as one action. The pointer tests first map
 * positions to grid cells, then apply gestures in sequence to a single terminal, so each step
 * there starts from the selection the previous one left.
 */
#include <gtest/gtest.h>

#include <vector>

#include "desktop/k7_terminal/input.hpp"

namespace {

using k7_gui::InputEvent;
using k7_gui::Key;
using k7_gui::KeyEvent;
using k7_gui::Modifiers;
using namespace k7_terminal;

struct FilterRun {
  std::string bytes;
  // One entry per event, in order: true when the filter leaves the event for the rest of the UI,
  // false when it takes it.
  std::vector<bool> stays;
  bool copy = false;
};

// The byte string and the copy flag carry over from event to event, so two Left repeats give two
// sequences and a doubled Ctrl+C would show up as two 0x03 bytes.
FilterRun filter_all(const std::vector<InputEvent>& events, bool alt, bool selection, bool bracketed = false) {
  FilterRun run;
  k7_vt::Modes modes;
  modes.bracketed_paste = bracketed;
  for (const auto& e : events) run.stays.push_back(terminal_input_filter(e, alt, run.bytes, modes, selection, run.copy));
  return run;
}

// With a selection, Ctrl+C asks for a copy and sends nothing; without one it sends the interrupt
// byte. Both events of the pair are taken in either case, so neither reaches the rest of the UI.
TEST(TerminalInputFilter, EventsBecomeBytesOrStay) {
  const Modifiers ctrl{.ctrl = true}, shift{.shift = true};
  struct Case {
    const char* name;
    std::vector<InputEvent> events;
    bool alt;
    bool selection;
    std::string bytes;
    std::vector<bool> stays;
    bool copy;
  };
  const Case cases[] = {
      // Our layer sends the shortcut's key, then its event: one action each.
      {"ctrl_c_interrupts", {KeyEvent{Key::C, true, ctrl}, k7_gui::CopyEvent{}}, false, false, "\x03", {false, false}, false},
      {"ctrl_c_copies_selection", {KeyEvent{Key::C, true, ctrl}, k7_gui::CopyEvent{}}, false, true, "", {false, false}, true},
      {"ctrl_x_cuts", {KeyEvent{Key::X, true, ctrl}, k7_gui::CutEvent{}}, false, false, "\x18", {false, false}, false},
      {"ctrl_v_pastes_once", {KeyEvent{Key::V, true, ctrl}, k7_gui::PasteEvent{"a\r\nb\nc"}}, false, false, "a\rb\rc",
       {false, false}, false},
      {"shift_insert_pastes_once", {KeyEvent{Key::Insert, true, shift}, k7_gui::PasteEvent{"p"}}, false, false, "p",
       {false, false}, false},
      {"text", {k7_gui::TextEvent{"h\xc3\xa9"}}, false, false, "h\xc3\xa9", {false}, false},
      {"alt_text", {k7_gui::TextEvent{"a"}}, true, false, "\x1b" "a", {false}, false},
      {"arrow", {KeyEvent{Key::Up, true, {}}}, false, false, "\x1b[A", {false}, false},
      {"repeat_counts", {KeyEvent{Key::Left, true, {}, true}, KeyEvent{Key::Left, true, {}, true}}, false, false,
       "\x1b[D\x1b[D", {false, false}, false},
      {"tab_kept", {KeyEvent{Key::Tab, true, {}}}, false, false, "\t", {false}, false},
      {"escape", {KeyEvent{Key::Escape, true, {}}}, false, false, "\x1b", {false}, false},
      {"release_stays", {KeyEvent{Key::Up, false, {}}}, false, false, "", {true}, false},
      // A letter without Ctrl has no bytes: it stays for the rest of the UI.
      {"plain_letter_stays", {KeyEvent{Key::A, true, {}}}, false, false, "", {true}, false},
      {"ctrl_a", {KeyEvent{Key::A, true, ctrl}}, false, false, "\x01", {false}, false},
      {"wheel_stays", {k7_gui::WheelEvent{0, 10}}, false, false, "", {true}, false},
  };
  for (const auto& c : cases) {
    const FilterRun run = filter_all(c.events, c.alt, c.selection);
    EXPECT_EQ(run.bytes, c.bytes) << c.name;
    EXPECT_EQ(run.stays, c.stays) << c.name;
    EXPECT_EQ(run.copy, c.copy) << c.name;
  }
  // A bracketed paste is wrapped.
  EXPECT_EQ(filter_all({k7_gui::PasteEvent{"ls"}}, false, false, true).bytes, "\x1b[200~ls\x1b[201~");
}

// A pointer 25 points right of the origin is 2.5 cells in: column 2, and on its right half because
// the middle counts as right. At 24 points it is still on the left half.
TEST(TerminalPointer, GridPoints) {
  struct Case {
    k7_gui::Vec2 pointer;
    std::size_t offset;
    // Line, then column. The scroll offset is subtracted from the row on screen, so the top row at
    // offset 3 is line -3, in the history.
    k7_vt::Point point;
    k7_vt::Side side;
  };
  // Origin (6, 6), cells 10 × 20, 8 columns, 4 rows.
  const Case cases[] = {
      {{6 + 25, 6 + 45}, 0, {2, 2}, k7_vt::Side::Right},
      {{6 + 24, 6 + 45}, 0, {2, 2}, k7_vt::Side::Left},
      {{0, 0}, 0, {0, 0}, k7_vt::Side::Left},
      {{900, 900}, 0, {3, 7}, k7_vt::Side::Left},  // (900 - 6) / 10 = 89.4
      {{905, 900}, 0, {3, 7}, k7_vt::Side::Right},
      {{6 + 5, 6 + 5}, 3, {-3, 0}, k7_vt::Side::Right},
  };
  // Positions outside the grid are clamped to its edge cells, but beyond the right edge the side
  // still comes from the unclamped position: x = 900 is 4 points into its cell and gives Left, x =
  // 905 is 9 points in and gives Right.
  for (const auto& c : cases) {
    const GridPointer g = terminal_grid_point(c.pointer, {6, 6}, 10, 20, 8, 4, c.offset);
    EXPECT_EQ(g.point, c.point) << c.pointer.x << "," << c.pointer.y;
    EXPECT_EQ(g.side, c.side) << c.pointer.x << "," << c.pointer.y;
  }
}

TEST(TerminalPointer, GesturesSelect) {
  k7_vt::Terminal term({.columns = 20, .rows = 3});
  term.feed("hello brave world\r\nnext");
  // Column 7 is the "r" of "brave", so a word selection has to grow both ways from it.
  const GridPointer on_brave{{0, 7}, k7_vt::Side::Left};
  // A triple click selects the line, a double click the word.
  terminal_pointer_selection(term, {.clicked = true, .primary_click = true, .triple_click = true, .double_click = true},
                             on_brave);
  // The triple click arrives with double_click set as well, so it has to be tested first;
  // otherwise only "brave" would be selected.
  EXPECT_EQ(term.selection_text(), "hello brave world");
  terminal_pointer_selection(term, {.clicked = true, .primary_click = true, .double_click = true}, on_brave);
  EXPECT_EQ(term.selection_text(), "brave");
  // A plain click clears it.
  terminal_pointer_selection(term, {.clicked = true, .primary_click = true}, on_brave);
  EXPECT_FALSE(term.has_selection());
  // A drag starts a simple selection and moves its end; the release (a
  // click ending a drag) keeps it.
  terminal_pointer_selection(term, {.drag_started = true}, {{0, 0}, k7_vt::Side::Left});
  terminal_pointer_selection(term, {.dragging = true}, {{0, 3}, k7_vt::Side::Right});
  // Left of column 0 to right of column 3 takes in both end cells, four letters.
  EXPECT_EQ(term.selection_text(), "hell");
  // The release reports a click together with the drag, so the drag must win over the rule that a
  // plain click clears. It still moves the end, here to the second letter of "next".
  terminal_pointer_selection(term, {.clicked = true, .primary_click = true, .dragging = true},
                             {{1, 1}, k7_vt::Side::Right});
  // The blank cells after "world" aren't part of the text; the row ends in a newline.
  EXPECT_EQ(term.selection_text(), "hello brave world\nne");
  // Hovering without a gesture changes nothing; a keyboard activation clears.
  terminal_pointer_selection(term, {}, {{0, 0}, k7_vt::Side::Left});
  EXPECT_TRUE(term.has_selection());
  // An activation comes without clicked, so it needs its own way to clear.
  terminal_pointer_selection(term, {.activated = true}, {{0, 0}, k7_vt::Side::Left});
  EXPECT_FALSE(term.has_selection());
  // Moving the end with no selection starts none.
  terminal_pointer_selection(term, {.dragging = true}, {{0, 3}, k7_vt::Side::Right});
  EXPECT_FALSE(term.has_selection());
}

}  // namespace
