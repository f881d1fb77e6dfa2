// widgets basic widgets: the kit's small self-contained widgets — a toggle
// switch row, tabs with a close square and activity marks, a caption, a
// disclosure chevron, a letter avatar, a separator, a one-line text row, a
// hover-highlighted label — and one text search helper.
//
//   widgets::switch_row(region, "Sound", "Play a sound when a reply ends", settings.sound);
//   auto [tab, close] = widgets::tab_item(region, title, selected, busy, attention);
//
// Every widget reads the current palette when it draws, keeps no state of
// its own (the switch knob's animation lives in GUI memory), allocates its
// rectangle, paints only when visible and returns the toolkit's response.
// Ids come from the texts in the current ImGui id scope. UI thread only,
// inside a window; `str_after_match` and `avatar_*` are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_text_job/text_job.hpp"

namespace widgets {

// A row W wide and max(text height + 16, 36) high: title (13 pt, 500) and an
// optional description (12 pt, 440; empty means none) wrapped at W − 56,
// and a 28 × 16 switch at the right. A click (or Space/Enter while focused)
// flips `value` and marks the response changed. Reported as a switch.
k7_gui::Response switch_row(k7_gui::Region& region, std::string_view title, std::string_view description,
                            bool& value);

// A checkbox row: a 14 × 14 box (ticked: filled in Palette.accent with a
// check mark) and `label` at 13 pt, weight 440, in Palette.text, wrapped at
// the available width. A click (or Space/Enter while focused) flips
// `value` and marks the response changed. Reported as a CheckBox labelled
// with the label and toggled by the value. The id is the label in the
// current ImGui id scope.
k7_gui::Response checkbox(k7_gui::Region& region, std::string_view label, bool& value);

struct TabResult {
  k7_gui::Response response;
  bool close_clicked = false;  // the 20 × 20 close square was clicked (the tab then is not)
  bool middle_clicked = false; // the middle button was pressed over the tab
};
// A tab 72..224 wide (bold title width + 56) and 28 high; the width does not
// change with selection. Shows the close glyph while selected or hovered,
// and either an activity indicator (busy) or an amber dot (attention).
TabResult tab_item(k7_gui::Region& region, std::string_view title, bool selected, bool busy, bool attention);
TabResult tab_item_plain(k7_gui::Region& region, std::string_view title, bool selected, bool busy);

// A 12 pt caption at weight 530 in Palette.text_muted, cut with "…" to the
// available width; hovering a cut caption shows the whole text. Reported as
// a Label whose value is the whole text.
k7_gui::Response section_label(k7_gui::Region& region, std::string_view text);

// A 16 × 22 chevron ("⌄" open, "›" closed) reported as a button labelled
// "Collapse" or "Expand"; the caller flips its state on a click.
k7_gui::Response disclosure_toggle(k7_gui::Region& region, bool open);

// The avatar's letter: the name's first alphanumeric character (any
// script) in full upper case ("ß" gives "SS"), or "·" when there is none.
std::string avatar_letter(std::string_view name);
// h = h × 31 + byte over the UTF-8 bytes (wrapping 32-bit), mod 360.
std::uint32_t avatar_hue(std::string_view name);
// The opaque colour of a hue (saturation 0.45, value 0.55, sRGB-encoded).
k7_gui::Color avatar_opaque_color(std::uint32_t hue);
// The square's fill: the opaque colour at 35 % (each channel × 0.35 + 0.5).
k7_gui::Color avatar_color(std::string_view name);
// A size × size square with hover sensing, corner radius 4, the letter
// centred at 0.62 × size in Palette.text.
k7_gui::Response initial_avatar(k7_gui::Region& region, std::string_view name, float size);

// The available width × 1 point; a 0.5-point line across its middle.
void separator_line(k7_gui::Region& region);

// One row of text, cut with "…" at max(max_width, 0), 22 high and as wide
// as the text (at most max_width); clicks sensed.
k7_gui::Response presentation_row(k7_gui::Region& region, const std::variant<std::string, k7_text_job::TextJob>& text,
                                  float max_width);

// A clickable label whose colour becomes Palette.text while the pointer was
// over it in the previous pass.
k7_gui::Response tool_title_text(k7_gui::Region& region, std::string_view text, float size, float weight,
                                 k7_gui::Color color);

// The text from the first occurrence of `pattern` on; empty when absent.
std::string_view str_after_match(std::string_view text, std::string_view pattern);

}  // namespace widgets
