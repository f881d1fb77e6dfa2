/*
 * Checks the bytes that keys, pastes and wheel turns become, and the colours that terminal colour
 * indexes map to. Keys and pastes are compared against fixed modes, while the wheel test drives a
 * real k7_vt::Terminal, because its answer depends on the scroll position and on modes set by
 * escape sequences. The colour test compares a dark and a light palette.
 */
#include <gtest/gtest.h>

#include "desktop/k7_terminal/colors.hpp"
#include "desktop/k7_terminal/input.hpp"

namespace {

using k7_gui::Key;
using k7_terminal::KeyModifiers;

TEST(TerminalKeys, BytesOfKeys) {
  struct Case {
    Key key;
    KeyModifiers mods;
    bool app_cursor;
    // Empty when the key has no bytes of its own, which differs from sending an empty string.
    std::optional<std::string> bytes;
  };
  const KeyModifiers none{}, ctrl{.ctrl = true}, alt{.alt = true}, shift{.shift = true};
  const KeyModifiers ctrl_shift{.ctrl = true, .shift = true}, alt_ctrl{.alt = true, .ctrl = true};
  const KeyModifiers alt_shift{.alt = true, .shift = true}, command{.command = true};
  // The number after the semicolon is 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl, so Ctrl+Shift
  // gives 6 and Alt+Ctrl gives 7. Application cursor mode changes only the unmodified form: with
  // Shift, Up stays a CSI sequence. Ctrl with a letter keeps the letter's low five bits (Z, 0x5a,
  // becomes 0x1a), and adding Alt puts an escape in front.
  const Case cases[] = {
      {Key::Up, ctrl_shift, false, "\x1b[1;6A"},
      {Key::Up, alt, false, "\x1b[1;3A"},
      {Key::Up, none, false, "\x1b[A"},
      {Key::Up, none, true, "\x1bOA"},
      {Key::Up, shift, true, "\x1b[1;2A"},
      {Key::Home, shift, false, "\x1b[1;2H"},
      {Key::End, none, true, "\x1bOF"},
      {Key::Left, alt, false, "\x1b" "b"},
      {Key::Right, alt, false, "\x1b" "f"},
      {Key::Left, alt_shift, false, "\x1b[1;4D"},
      {Key::Left, alt_ctrl, false, "\x1b[1;7D"},
      {Key::Delete, ctrl, false, "\x1b[3;5~"},
      {Key::PageUp, none, false, "\x1b[5~"},
      {Key::F5, shift, false, "\x1b[15;2~"},
      {Key::F12, none, false, "\x1b[24~"},
      {Key::F1, ctrl_shift, false, "\x1bOP"},
      {Key::Escape, alt, false, "\x1b"},
      {Key::Tab, shift, false, "\x1b[Z"},
      {Key::Tab, none, false, "\t"},
      {Key::Backspace, none, false, "\x7f"},
      {Key::Backspace, ctrl, false, "\x08"},
      {Key::Backspace, alt, false, "\x1b\x7f"},
      {Key::Backspace, alt_shift, false, "\x7f"},
      {Key::Backspace, alt_ctrl, false, "\x08"},
      {Key::Enter, alt, false, "\r"},
      {Key::A, ctrl, false, "\x01"},
      {Key::Z, ctrl, false, "\x1a"},
      {Key::A, alt_ctrl, false, "\x1b\x01"},
      {Key::A, alt, false, std::nullopt},
      {Key::A, none, false, std::nullopt},
      {Key::Space, ctrl, false, std::string(1, '\0')},
      {Key::Num2, alt_ctrl, false, std::string("\x1b\0", 2)},
      {Key::Backslash, ctrl, false, "\x1c"},
      {Key::Minus, ctrl, false, "\x1f"},
      {Key::LeftBracket, ctrl, false, "\x1b"},
      {Key::RightBracket, alt_ctrl, false, "\x1b\x1d"},
      {Key::Period, ctrl, false, std::nullopt},
      {Key::Left, command, false, "\x01"},
      {Key::Backspace, command, false, "\x15"},
      {Key::Up, command, false, std::nullopt},
  };
  for (const auto& c : cases) {
    k7_vt::Modes modes;
    modes.app_cursor = c.app_cursor;
    EXPECT_EQ(k7_terminal::terminal_key_bytes(c.key, c.mods, modes), c.bytes) << static_cast<int>(c.key);
  }
}

TEST(TerminalKeys, Pastes) {
  k7_vt::Modes plain, bracketed;
  bracketed.bracketed_paste = true;
  // CR LF must become a single CR, or each pasted line would be entered twice.
  EXPECT_EQ(k7_terminal::terminal_paste_bytes("a\r\nb\nc", plain), "a\rb\rc");
  EXPECT_EQ(k7_terminal::terminal_paste_bytes("x\x1b[201~y", bracketed), "\x1b[200~xy\x1b[201~");
  // Removing the inner marker must not leave one made of its pieces.
  EXPECT_EQ(k7_terminal::terminal_paste_bytes("\x1b[20\x1b[201~1~rm -rf", bracketed), "\x1b[200~rm -rf\x1b[201~");
  // Three removals are needed: each one joins the pieces around it into another end marker, until
  // only "!" is left. A single pass would let the paste close its own bracket.
  EXPECT_EQ(k7_terminal::terminal_paste_bytes("\x1b[2\x1b[20\x1b[201~1~01~!", bracketed), "\x1b[200~!\x1b[201~");
}

TEST(TerminalKeys, WheelTurnsIntoLinesOrArrows) {
  k7_vt::Terminal term({.columns = 10, .rows = 3});
  // Twenty lines on three rows fill the scrollback, so the wheel has somewhere to go.
  for (int i = 0; i < 20; ++i) term.feed("line\r\n");
  float remainder = 0;
  const float cell = 10;
  // Turns smaller than a cell add up in remainder: 4 and 8 are below the cell height of 10, and
  // the third turn reaches 12, which scrolls one line and leaves 2.
  EXPECT_EQ(k7_terminal::terminal_wheel(4, cell, remainder, term), "");
  EXPECT_EQ(k7_terminal::terminal_wheel(4, cell, remainder, term), "");
  EXPECT_EQ(term.display_offset(), 0u);
  EXPECT_EQ(k7_terminal::terminal_wheel(4, cell, remainder, term), "");
  EXPECT_EQ(term.display_offset(), 1u);
  EXPECT_NEAR(remainder, 2.f, 1e-4);
  // About a hundred lines down, yet the offset stops at 0, the live screen.
  k7_terminal::terminal_wheel(-1000, cell, remainder, term);
  EXPECT_EQ(term.display_offset(), 0u);

  // On the alternate screen with alternate scroll on, the wheel sends arrow keys instead of moving
  // the view. The remainder is reset so that a fraction left by the turn above can't change the
  // count.
  term.feed("\x1b[?1049h\x1b[?1007h");
  remainder = 0;
  EXPECT_EQ(k7_terminal::terminal_wheel(20, cell, remainder, term), "\x1b[A\x1b[A");
  // Application cursor keys also apply to the arrows made from the wheel, so one line down is now
  // ESC O B.
  term.feed("\x1b[?1h");
  EXPECT_EQ(k7_terminal::terminal_wheel(-10, cell, remainder, term), "\x1bOB");
}

TEST(TerminalColors, IndexesInBothForms) {
  const auto dark = widgets::palette_for_theme(0, true);
  const auto light = widgets::palette_for_theme(0, false);
  using C = k7_gui::Color;
  using k7_terminal::terminal_color_rgba;
  // Indexes 16 to 231 are a 6 × 6 × 6 cube, so these two are its black and white corners. From 232
  // on, the greys rise by 10 from 8: index 255 gives 8 + 23 × 10 = 238.
  EXPECT_EQ(terminal_color_rgba(16, dark), C::from_rgb(0, 0, 0));
  EXPECT_EQ(terminal_color_rgba(231, dark), C::from_rgb(255, 255, 255));
  EXPECT_EQ(terminal_color_rgba(232, dark), C::from_rgb(8, 8, 8));
  EXPECT_EQ(terminal_color_rgba(255, light), C::from_rgb(238, 238, 238));
  EXPECT_EQ(terminal_color_rgba(k7_vt::kDimBlack + 1, dark), C::from_rgb(159, 76, 74));
  // In the light palette index 9 shares the colour of index 1; in the dark one the two must
  // differ.
  EXPECT_EQ(terminal_color_rgba(9, light), terminal_color_rgba(1, light));
  EXPECT_NE(terminal_color_rgba(9, dark), terminal_color_rgba(1, dark));
  EXPECT_EQ(terminal_color_rgba(k7_vt::kBrightForeground, dark), C::from_rgb(0xFA, 0xFA, 0xFA));
  EXPECT_EQ(terminal_color_rgba(k7_vt::kBrightForeground, light), light.text_secondary);
  // The default background and foreground come from the palette, so they follow the theme.
  EXPECT_EQ(terminal_color_rgba(k7_vt::kBackground, dark), dark.surface);
  EXPECT_EQ(terminal_color_rgba(k7_vt::kForeground, light), light.text);
  EXPECT_EQ(terminal_color_rgba(1, light), widgets::flag_colors(false).danger);
}

}  // namespace
