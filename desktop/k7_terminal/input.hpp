// Terminal input: keys and pastes as the bytes an xterm-256color program
// expects, and the wheel's turn into lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/k7_vt/vt.hpp"
#include "gui/k7_gui/input.hpp"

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

}  // namespace k7_terminal
