// widgets collapsing section: a header row that opens and closes an
// indented body, closed until the user opens it.
//
//   const k7_gui::Id id = widgets::scope_memory_id("execute-output");
//   widgets::collapsing_section(region, id, "Output 3 lines", [&](k7_gui::Region& body) { ... });
//
// The header is laid out and painted by our text layout (full Unicode, and
// a painted text the agent mode can read), one row cut with "…". The open
// state lives in the GUI memory under the section's id as a flag (see
// temp_memory.hpp); nothing stored means closed. UI thread only, inside a
// window.
#pragma once

#include <functional>
#include <string_view>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace widgets {

// Room the header keeps left of its label for the open mark, and the gap
// between them; the body is indented by kSectionIndent.
inline constexpr float kSectionIconWidth = 14.0f;
inline constexpr float kSectionIconSpacing = 4.0f;
inline constexpr float kSectionIndent = 18.0f;

struct CollapsingResult {
  k7_gui::Response header;
  bool open = false;  // the body was drawn in this frame
};

// Draws the header as wide as the available width: the mark ("›" closed,
// "⌄" open) and `label` in the kit's body text style (Palette.text), cut
// to the width left after the mark. A click on it (or Space/Enter while
// focused) flips the state, which takes effect in this frame. It reports a
// Button node labelled with the whole label and toggled while open. When
// open, `body` runs below the header, indented, inside an id scope of the
// section's own.
CollapsingResult collapsing_section(k7_gui::Region& region, k7_gui::Id id, std::string_view label,
                                    const std::function<void(k7_gui::Region&)>& body);
// The same, open while nothing is stored when `default_open` is set (a click
// stores the flipped state, which then holds whatever the default).
CollapsingResult collapsing_section(k7_gui::Region& region, k7_gui::Id id, std::string_view label, bool default_open,
                                    const std::function<void(k7_gui::Region&)>& body);

}  // namespace widgets
