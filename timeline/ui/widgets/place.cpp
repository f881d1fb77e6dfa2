/*
 * Gives a self-placed rectangle the sensing of an ordinary item: it is registered with ImGui
 * first, then its hover and press state is gathered and handed to the context, which makes the
 * Response.
 */
#include "timeline/ui/widgets/place.hpp"

#include "imgui.h"
#include "imgui_internal.h"

namespace widgets {

using k7_gui::Id;
using k7_gui::Rect;
using k7_gui::Response;

// Both halves of the id are mixed by exclusive or; equal halves, such as 5 and 5, cancel to 0,
// which becomes 1 because ImGui reads 0 as no id.
std::uint32_t imgui_id_of(Id id) {
  const auto folded = static_cast<std::uint32_t>(id.value ^ (id.value >> 32));
  return folded == 0 ? 1u : folded;
}

Response interact_at(k7_gui::GuiContext& ctx, std::uint32_t id, Rect rect, k7_gui::Sense sense) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImRect bb({rect.left, rect.top}, {rect.right, rect.bottom});
  const bool enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  if (!ImGui::ItemAdd(bb, id, nullptr, ImGuiItemFlags_None)) {
    Response r;
    r.id = Id::of_imgui(id);
    r.rect = rect;
    r.enabled = enabled;
    r.visible = false;
    ctx.record_response(r);
    return r;
  }
  bool hovered = false, held = false, pressed = false;
  if (sense == k7_gui::Sense::Hover) {
    hovered = ImGui::ItemHoverable(bb, id);
  } else {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    ctx.note_hit_rect(Id::of_imgui(id), w->ID, rect);
    // An item already active skips the cover test, so a press begun on it still gets its release
    // under a later widget.
    if (GImGui->ActiveId == id || !ctx.covered_by_later(Id::of_imgui(id), w->ID, rect, {mouse.x, mouse.y}))
      pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClickRelease);
  }
  const ImGuiIO& io = ImGui::GetIO();
  const bool press_now = hovered && io.MouseClicked[0];
  const int count = io.MouseClickedCount[0];
  return ctx.interact(Id::of_imgui(id), rect, sense, enabled, pressed, hovered, held, press_now && count == 2,
                      press_now && count == 3);
}

}  // namespace widgets
