// widgets place: sensing a rectangle that a widget positions itself (a tab's
// close square, a row's activity indicator) rather than one the layout
// allocates. Same behaviour as k7_gui::allocate_id (clipping, later widgets
// taking the pointer, keyboard focus, accessibility actions) without moving
// the layout cursor. UI thread only, inside a window.
#pragma once

#include <cstdint>
#include <string_view>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/response.hpp"

namespace widgets {

// An id of ours folded to the 32 bits ImGui keeps (never 0).
std::uint32_t imgui_id_of(k7_gui::Id id);

// Senses `rect` under `imgui_id` in the current window. Clipped away: a
// Response with visible = false.
k7_gui::Response interact_at(k7_gui::GuiContext& ctx, std::uint32_t imgui_id, k7_gui::Rect rect, k7_gui::Sense sense);

// The text an id is made from: `text`, or `fallback` when it is empty (ImGui
// cannot give an empty text an id of its own).
inline std::string_view id_text(std::string_view text, std::string_view fallback) {
  return text.empty() ? fallback : text;
}

// True when `rect` overlaps `clip` (both in screen points).
inline bool overlaps(k7_gui::Rect rect, k7_gui::Rect clip) {
  return rect.right > clip.left && rect.left < clip.right && rect.bottom > clip.top && rect.top < clip.bottom;
}

}  // namespace widgets
