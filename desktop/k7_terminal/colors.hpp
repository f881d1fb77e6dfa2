// Terminal colours: what each colour index of the emulator core looks like
// in a palette. The view draws with them and colour queries are answered
// with them (not with colours the program set itself).
#pragma once

#include <array>
#include <cstddef>

#include "desktop/k7_vt/vt.hpp"
#include "timeline/ui/widgets/palette.hpp"

namespace k7_terminal {

// Index 0-15: a fixed table in the dark form; palette roles by k mod 8 in
// the light form (so bright equals normal).
k7_gui::Color terminal_ansi_rgba(std::size_t k, const widgets::Palette& palette);
// Any colour index 0-268 (k7_vt::NamedColor past 255).
k7_gui::Color terminal_color_rgba(std::size_t k, const widgets::Palette& palette);
// The same with the calling thread's current palette.
k7_gui::Color terminal_color_rgba(std::size_t k);

// Each channel times 0.66, clamped and truncated; opaque.
k7_gui::Color dimmed(k7_gui::Color c);

// The whole table, as the panel publishes it for the I/O thread.
std::array<k7_gui::Color, k7_vt::kColorCount> terminal_color_table(const widgets::Palette& palette);

}  // namespace k7_terminal
