// Terminal input: keys and pastes as the bytes an xterm-256color program
// expects, and the wheel's turn into lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/k7_vt/vt.hpp"
#include "gui/k7_gui/input.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_terminal {

struct KeyModifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool command = false;  // the Mac command key; never set on our platforms
};

// The bytes of a pressed key, or none (plain typing arrives as text).
std::optional<std::string> terminal_key_bytes(k7_gui::Key key, KeyModifiers mods, const k7_vt::Modes& modes);

// Pasted text: CR LF and LF become CR; in bracketed paste mode the text is
// wrapped in the paste markers, with every end marker inside it removed
// (repeatedly, so that the text cannot rebuild one).
std::string terminal_paste_bytes(std::string_view text, const k7_vt::Modes& modes);

// The wheel over a terminal: `delta` points (positive: up, into the past)
// are added to `remainder`; whole cell heights become lines. Full-screen
// programs with alternate scroll get arrow keys (returned, to be sent);
// otherwise the view scrolls through the scrollback.
std::string terminal_wheel(float delta, float cell_height, float& remainder, k7_vt::Terminal& term);

// One of the frame's input events offered to a focused terminal: bytes for
// the shell are appended to `bytes`; a copy with a selection sets
// `copy_selection`. Returns whether the event stays in the frame's list for
// the rest of the window (false: the terminal took it). Our layer sends a
// clipboard shortcut as its key and then the copy, cut or paste event: the
// key is taken without bytes and the event acts, so Ctrl+C or Ctrl+V does
// one thing.
bool terminal_input_filter(const k7_gui::InputEvent& event, bool alt_held, std::string& bytes,
                           const k7_vt::Modes& modes, bool has_selection, bool& copy_selection);

// Where the pointer is on the grid: the cell under it (clamped to the
// screen, in the emulator's lines: scrolled-back rows are negative) and the
// half of the cell it is in.
struct GridPointer {
  k7_vt::Point point;
  k7_vt::Side side = k7_vt::Side::Left;
};
GridPointer terminal_grid_point(k7_gui::Vec2 pointer, k7_gui::Vec2 origin, float cell_width, float cell_height,
                                std::size_t columns, std::size_t rows, std::size_t display_offset);

// What the pointer did over the terminal in one frame.
struct PointerGesture {
  bool clicked = false;         // any button, or a keyboard or accessibility activation
  bool primary_click = false;   // the primary button
  bool triple_click = false;
  bool double_click = false;
  bool drag_started = false;
  bool dragging = false;        // a drag that started before this frame
  bool activated = false;       // keyboard or accessibility activation
};
// Applies a gesture to the emulator's selection at `at`.
void terminal_pointer_selection(k7_vt::Terminal& term, const PointerGesture& gesture, GridPointer at);

}  // namespace k7_terminal
