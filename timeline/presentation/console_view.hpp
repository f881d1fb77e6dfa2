// presentation console view: a shell command and its output in a framed
// console with "COMMAND" and "OUTPUT" sections, each with a copy button and
// a scroll area at most 260 points tall.
//
//   presentation::show_console_view(region, p.command_text, p.output_text);
//
// The view keeps no state; its scroll areas ("console-command", "console")
// keep their offsets under ids in the current ImGui id scope, which the
// caller makes per presentation. UI thread only, inside a window.
#pragma once

#include <string_view>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace presentation {

// The console frame: inner margin 14 left, 8 right, 8 top, 12 bottom,
// corner radius 8, filled with Palette.background and outlined 0.5 pt in
// the strong overlay (alpha 26). Items inside are 6 pt apart.
inline constexpr float kConsoleMarginLeft = 14.0f, kConsoleMarginRight = 8.0f;
inline constexpr float kConsoleMarginTop = 8.0f, kConsoleMarginBottom = 12.0f;

// Draws the console; either text may be empty (its section is left out;
// both empty: an empty frame). "Copy command" and "Copy output" put exactly
// the command or the output on the clipboard. Returns the frame's response.
k7_gui::Response show_console_view(k7_gui::Region& region, std::string_view command, std::string_view output);

}  // namespace presentation
