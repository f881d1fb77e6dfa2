/*
 * Places widgets in the current ImGui window and turns what ImGui knows about them into Responses.
 * allocate() makes an id and hands over to allocate_id(), which reserves the rectangle, tests the
 * pointer and passes the raw flags to GuiContext::interact() for the final Response.
 * last_item_response() joins the same path for an item that ImGui has already submitted. Clipped
 * items skip interact() and have a bare Response recorded instead.
 */
#include "gui/k7_gui/interaction.hpp"

#include "imgui.h"
#include "imgui_internal.h"

namespace k7_gui {

namespace {
Rect to_rect(const ImRect& r) { return {r.Min.x, r.Min.y, r.Max.x, r.Max.y}; }
bool disabled_now() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }
}  // namespace

Region current_region(GuiContext& ctx) {
  Region region;
  region.ctx = &ctx;
  region.style = ctx.style();
  ImGuiWindow* w = ImGui::GetCurrentWindowRead();
  // Without a window only ctx and style are set; the rest keeps its defaults.
  if (!w) return region;
  ImVec2 avail = ImGui::GetContentRegionAvail();
  region.available = {avail.x, avail.y};
  region.enabled = !disabled_now();
  region.clip = to_rect(w->ClipRect);
  // A child window reports its root's id, so its widgets share one layer with the parent's.
  region.layer_id = w->RootWindow ? w->RootWindow->ID : w->ID;
  const ImGuiWindowFlags flags = w->RootWindow ? w->RootWindow->Flags : w->Flags;
  if (flags & ImGuiWindowFlags_Tooltip) region.layer_order = LayerOrder::Tooltip;
  else if (flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal)) region.layer_order = LayerOrder::Foreground;
  else region.layer_order = LayerOrder::Middle;
  return region;
}

Response allocate(GuiContext& ctx, std::string_view id_text, Vec2 size, Sense sense) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImGuiID id = w->GetID(id_text.data(), id_text.data() + id_text.size());
  return allocate_id(ctx, id, size, sense);
}

Response allocate_id(GuiContext& ctx, std::uint32_t id, Vec2 size, Sense sense) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 pos = w->DC.CursorPos;
  // A negative or NaN size becomes 0, so the box never turns inside out.
  const ImVec2 sz(size.x > 0 ? size.x : 0.0f, size.y > 0 ? size.y : 0.0f);
  const ImRect bb(pos, ImVec2(pos.x + sz.x, pos.y + sz.y));
  // Moves the layout cursor on, so pos has to be read before.
  ImGui::ItemSize(sz);
  const bool enabled = !disabled_now();
  if (!ImGui::ItemAdd(bb, id)) {
    Response r;
    r.id = Id::of_imgui(id);
    r.rect = to_rect(bb);
    r.enabled = enabled;
    r.visible = false;
    // Clipped away (scrolled out, or pushed out by a pass laid out before
    // the sizes settle) it keeps the keyboard: what is typed into it now is
    // its own.
    r.has_focus = enabled && sense == Sense::Click && ctx.focused() == r.id;
    ctx.record_response(r);
    return r;
  }
  bool hovered = false, held = false, pressed = false;
  if (sense == Sense::Hover) {
    hovered = ImGui::ItemHoverable(bb, id);
  } else {
    // A widget added after this one over the pointer takes it (ImGui would
    // give it to the first); a press already held here stays here.
    const Rect rect = to_rect(bb);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    ctx.note_hit_rect(Id::of_imgui(id), w->ID, rect);
    // When a later widget covers the pointer, ButtonBehavior is not called and hovered, held and
    // pressed stay false.
    if (GImGui->ActiveId == id || !ctx.covered_by_later(Id::of_imgui(id), w->ID, rect, {mouse.x, mouse.y}))
      pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClickRelease);
  }
  const ImGuiIO& io = ImGui::GetIO();
  const bool press_now = hovered && io.MouseClicked[0];
  // The count runs on through quick clicks: the second press is a double click and the third a
  // triple one, not both.
  const int count = io.MouseClickedCount[0];
  return ctx.interact(Id::of_imgui(id), to_rect(bb), sense, enabled, pressed, hovered, held,
                      press_now && count == 2, press_now && count == 3);
}

Response last_item_response(GuiContext& ctx, bool clicked, bool changed, std::string_view id_text, Sense sense) {
  ImGuiContext& g = *GImGui;
  ImGuiID id = g.LastItemData.ID;
  if (id == 0) id = g.CurrentWindow->GetID(id_text.data(), id_text.data() + id_text.size());
  const bool enabled = !(g.LastItemData.InFlags & ImGuiItemFlags_Disabled);
  // Clipped away (most rows of a long list): nothing can have happened to it.
  if (!g.CurrentWindow->ClipRect.Overlaps(g.LastItemData.Rect)) {
    Response r;
    r.id = Id::of_imgui(id);
    r.rect = to_rect(g.LastItemData.Rect);
    r.enabled = enabled;
    r.visible = false;
    ctx.record_response(r);
    return r;
  }
  // The stored flag is only a rectangle test; IsItemHovered() adds ImGui's checks for covering
  // windows and other active items.
  const bool hovered = (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_HoveredRect) && ImGui::IsItemHovered();
  Response r = ctx.interact(Id::of_imgui(id), to_rect(g.LastItemData.Rect), sense, enabled, clicked, hovered,
                            ImGui::IsItemActive(), false, false);
  // interact() takes no changed flag, so the Response is recorded again with it. A disabled item
  // reports no change.
  if (enabled && changed) {
    r.changed = true;
    ctx.record_response(r);
  }
  return r;
}

}  // namespace k7_gui
