// widgets tooltip: hover text shown after the style's tooltip delay (350 ms)
// in a popover-like frame at most 320 points wide, near the pointer.
//
//   Response r = ...;
//   widgets::hover_tooltip(region, r, "Close file");
//
// The hover start lives in GUI memory under the response's id with
// "tooltip"; while the delay runs, a repaint is asked for after the time
// that remains. Works for widgets that paint nothing. UI thread only.
#pragma once

#include <string_view>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace widgets {

// Returns true when the tooltip is shown in this frame.
bool hover_tooltip(k7_gui::Region& region, const k7_gui::Response& response, std::string_view text);

// Where a tooltip of `size` goes for the pointer at `pointer`: by the
// kit's popup rule (place_popup), 12 right of it and 18 below, moved left
// to stay on the screen, above the pointer when it would leave the bottom.
k7_gui::Vec2 tooltip_position(k7_gui::Vec2 pointer, k7_gui::Vec2 size, k7_gui::Vec2 screen);

// Whether the tooltip of `id` was shown in the latest frame (for views that
// must not show their own hover text over it).
bool tooltip_shown(k7_gui::GuiContext& ctx, k7_gui::Id id);

}  // namespace widgets
