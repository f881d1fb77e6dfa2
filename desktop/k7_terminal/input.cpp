/*
 * Turns GUI input into what a terminal program expects. terminal_input_filter takes the events,
 * appends bytes for the program and gets them from terminal_key_bytes and terminal_paste_bytes,
 * which follow the modes the program has set. The wheel becomes either arrow keys or a scroll of
 * the display, and pointer positions become grid points that drive the selection. The caller keeps
 * what must last between calls, such as the wheel remainder.
 */
#include "desktop/k7_terminal/input.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

namespace k7_terminal {
namespace {

using k7_gui::Key;

// The xterm modifier number: 1 means none, and Ctrl+Shift gives 1 + 1 + 4 = 6.
int modifier_parameter(KeyModifiers m) { return 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.ctrl ? 4 : 0); }

// Application cursor mode changes only the unmodified form. Ctrl+Up is ESC [1;5A in either mode,
// since the ESC O form has no place for the number.
std::string csi_letter(char c, int m, bool app_cursor) {
  if (m == 1) return app_cursor ? fmt::format("\x1bO{}", c) : fmt::format("\x1b[{}", c);
  return fmt::format("\x1b[1;{}{}", m, c);
}

std::string csi_tilde(int n, int m) {
  if (m == 1) return fmt::format("\x1b[{}~", n);
  return fmt::format("\x1b[{};{}~", n, m);
}

std::optional<char> control_of(Key key) {
  // Keeps the low five bits of the letter: C is 0x43 and becomes 0x03. This relies on A to Z being
  // consecutive in Key.
  if (key >= Key::A && key <= Key::Z) return static_cast<char>((static_cast<int>(key) - static_cast<int>(Key::A) + 'A') & 0x1F);
  switch (key) {
    case Key::Space:
    case Key::Num2: return '\x00';
    case Key::Backslash: return '\x1c';
    case Key::Slash:
    case Key::Minus: return '\x1f';
    case Key::LeftBracket: return '\x1b';
    case Key::RightBracket: return '\x1d';
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> terminal_key_bytes(Key key, KeyModifiers mods, const k7_vt::Modes& modes) {
  // With Command held, only these three keys give bytes: the control codes that line editors
  // commonly bind to line start, line end and deleting back to the start.
  if (mods.command) {
    switch (key) {
      case Key::Left: return std::string("\x01");
      case Key::Right: return std::string("\x05");
      case Key::Backspace: return std::string("\x15");
      default: return std::nullopt;
    }
  }
  const int m = modifier_parameter(mods);
  const bool app = modes.app_cursor;
  switch (key) {
    case Key::Up: return csi_letter('A', m, app);
    case Key::Down: return csi_letter('B', m, app);
    case Key::Right:
    case Key::Left: {
      const char c = key == Key::Right ? 'C' : 'D';
      // Alt alone sends ESC f or ESC b, the usual word movement of shells; with Ctrl or Shift
      // added the numbered form is used. The literals are split because f and b are hex digits and
      // would otherwise become part of the \x escape.
      if (mods.alt && !mods.ctrl && !mods.shift) return std::string(key == Key::Right ? "\x1b" "f" : "\x1b" "b");
      return csi_letter(c, m, app);
    }
    case Key::Home: return csi_letter('H', m, app);
    case Key::End: return csi_letter('F', m, app);
    case Key::Insert: return csi_tilde(2, m);
    case Key::Delete: return csi_tilde(3, m);
    case Key::PageUp: return csi_tilde(5, m);
    case Key::PageDown: return csi_tilde(6, m);
    case Key::F1: return std::string("\x1bOP");
    case Key::F2: return std::string("\x1bOQ");
    case Key::F3: return std::string("\x1bOR");
    case Key::F4: return std::string("\x1bOS");
    case Key::F5: return csi_tilde(15, m);
    case Key::F6: return csi_tilde(17, m);
    case Key::F7: return csi_tilde(18, m);
    case Key::F8: return csi_tilde(19, m);
    case Key::F9: return csi_tilde(20, m);
    case Key::F10: return csi_tilde(21, m);
    case Key::F11: return csi_tilde(23, m);
    case Key::F12: return csi_tilde(24, m);
    case Key::Escape: return std::string("\x1b");
    case Key::Tab: return std::string(mods.shift ? "\x1b[Z" : "\x09");
    case Key::Backspace:
      if (mods.alt && mods.ctrl) return std::string("\x08");
      if (mods.alt) return std::string(mods.shift ? "\x7f" : "\x1b\x7f");
      return std::string(mods.ctrl ? "\x08" : "\x7f");
    case Key::Enter:
    case Key::KeypadEnter: return std::string("\r");
    default: break;
  }
  // Keys that reach this point give bytes only with Ctrl. Plain and Alt-only characters return
  // nothing here and arrive as a TextEvent instead.
  const auto control = control_of(key);
  if (!control) return std::nullopt;
  // Built by count because the control byte can be NUL, as for Ctrl+Space, which a C string would
  // lose.
  if (mods.alt && mods.ctrl) return std::string("\x1b") + std::string(1, *control);
  if (mods.ctrl && !mods.alt) return std::string(1, *control);
  return std::nullopt;
}

// Line ends become the CR that Enter sends: "a\r\nb\nc" turns into "a\rb\rc".
std::string terminal_paste_bytes(std::string_view text, const k7_vt::Modes& modes) {
  std::string out;
  out.reserve(text.size() + 12);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back('\r');
      ++i;
    } else {
      out.push_back(text[i] == '\n' ? '\r' : text[i]);
    }
  }
  if (!modes.bracketed_paste) return out;
  // An end marker inside the text would close the paste early and the rest would count as typed,
  // so markers are removed before wrapping. After each removal the search steps back one marker
  // length, enough to find one formed across the joint.
  static constexpr std::string_view kEnd = "\x1b[201~";
  // Removing one marker can join the pieces of another around it.
  for (auto at = out.find(kEnd); at != std::string::npos; at = out.find(kEnd, at >= kEnd.size() ? at - kEnd.size() : 0))
    out.erase(at, kEnd.size());
  return "\x1b[200~" + out + std::string(kEnd);
}

// Collects pixels until they make whole lines. With cells 16 high, a delta of 10 does nothing; a
// second 10 makes 20, which is one line with 4 left in `remainder`. Truncation toward zero treats
// both directions alike, and positive means up.
std::string terminal_wheel(float delta, float cell_height, float& remainder, k7_vt::Terminal& term) {
  if (delta == 0) return {};
  remainder += delta;
  const float q = std::trunc(remainder / cell_height);
  int lines;
  // Casting NaN or an out-of-range float to int is undefined, so these cases are settled before
  // the cast; a cell height of 0 can lead to them.
  if (!(q == q)) lines = 0;
  else if (q >= static_cast<float>(std::numeric_limits<int>::max())) lines = std::numeric_limits<int>::max();
  else if (q <= static_cast<float>(std::numeric_limits<int>::min())) lines = std::numeric_limits<int>::min();
  else lines = static_cast<int>(q);
  if (lines == 0) return {};
  remainder -= static_cast<float>(lines) * cell_height;
  const auto& modes = term.modes();
  // On the alternate screen with this mode set, the program gets one arrow key per line and the
  // display stays put.
  if (modes.alt_screen && modes.alternate_scroll) {
    const std::string up = modes.app_cursor ? "\x1bOA" : "\x1b[A";
    const std::string down = modes.app_cursor ? "\x1bOB" : "\x1b[B";
    std::string out;
    // llabs works in long long, so the smallest int has a valid absolute value; the cap bounds the
    // string at 30000 bytes.
    const std::size_t count = static_cast<std::size_t>(std::min<long long>(std::llabs(lines), 10000));
    for (std::size_t i = 0; i < count; ++i) out += lines > 0 ? up : down;
    return out;
  }
  term.scroll_display(lines);
  return {};
}

// Returns true when the event is left for others and false when it is used up here. Bytes are
// appended, so several events can share one buffer in order.
bool terminal_input_filter(const k7_gui::InputEvent& event, bool alt_held, std::string& bytes,
                           const k7_vt::Modes& modes, bool has_selection, bool& copy_selection) {
  if (std::holds_alternative<k7_gui::CopyEvent>(event)) {
    // Without a selection, copy acts as Ctrl+C (0x03); with one, the caller does the copying.
    if (has_selection) copy_selection = true;
    else bytes.push_back('\x03');
    return false;
  }
  if (std::holds_alternative<k7_gui::CutEvent>(event)) {
    bytes.push_back('\x18');
    return false;
  }
  if (const auto* p = std::get_if<k7_gui::PasteEvent>(&event)) {
    bytes += terminal_paste_bytes(p->text, modes);
    return false;
  }
  if (const auto* t = std::get_if<k7_gui::TextEvent>(&event)) {
    // One ESC goes before the whole text, the usual way to send Alt.
    if (alt_held) bytes.push_back('\x1b');
    bytes += t->text;
    return false;
  }
  if (const auto* k = std::get_if<k7_gui::KeyEvent>(&event)) {
    if (!k->down) return true;
    // The copy, cut or paste event that follows does the work.
    if (k7_gui::clipboard_shortcut(k->key, k->mods)) return false;
    const auto b = terminal_key_bytes(k->key, {.alt = k->mods.alt, .ctrl = k->mods.ctrl, .shift = k->mods.shift}, modes);
    if (!b) return true;
    bytes += *b;
    return false;
  }
  return true;
}

// With cells of 8 by 16, the origin at 0 and an offset of 3, the pointer (29, 40) gives x = 3.625,
// so column 3 on the right side, and row 2, so line -1. Negative lines lie in the scrollback.
GridPointer terminal_grid_point(k7_gui::Vec2 pointer, k7_gui::Vec2 origin, float cell_width, float cell_height,
                                std::size_t columns, std::size_t rows, std::size_t display_offset) {
  GridPointer g;
  const float x = std::max((pointer.x - origin.x) / cell_width, 0.0f);
  const float whole = std::trunc(x);
  const float last_column = static_cast<float>(columns > 0 ? columns - 1 : 0);
  // Infinity and NaN go to the last column, so the cast to int gets a value in range.
  g.point.column = static_cast<int>(std::min(std::isfinite(whole) ? whole : last_column, last_column));
  const float row = std::floor((pointer.y - origin.y) / cell_height);
  const float last_row = static_cast<float>(rows > 0 ? rows - 1 : 0);
  // NaN needs its own test, as std::max would pass it on; infinite rows are caught by the clamp.
  const float clamped = std::min(std::max(std::isnan(row) ? 0.0f : row, 0.0f), last_row);
  g.point.line = static_cast<int>(clamped) - static_cast<int>(display_offset);
  g.side = std::isfinite(x) && x - whole >= 0.5f ? k7_vt::Side::Right : k7_vt::Side::Left;
  return g;
}

// On a click the order matters: the triple click is tested before the double one, so Line wins if
// both are set, and a plain click clears only when no drag is under way. Dragging moves the end of
// an existing selection and never starts one.
void terminal_pointer_selection(k7_vt::Terminal& term, const PointerGesture& g, GridPointer at) {
  if (g.clicked) {
    if (g.primary_click && g.triple_click) term.start_selection(k7_vt::SelectionKind::Line, at.point, at.side);
    else if (g.primary_click && g.double_click) term.start_selection(k7_vt::SelectionKind::Word, at.point, at.side);
    else if (g.drag_started) term.start_selection(k7_vt::SelectionKind::Simple, at.point, at.side);
    else if (g.dragging && term.has_selection()) term.update_selection(at.point, at.side);
    else if (g.activated || g.primary_click) term.clear_selection();
    return;
  }
  if (g.drag_started) term.start_selection(k7_vt::SelectionKind::Simple, at.point, at.side);
  else if (g.dragging && term.has_selection()) term.update_selection(at.point, at.side);
  else if (g.activated) term.clear_selection();
}

}  // namespace k7_terminal
