/*
 * Lets the user drag a panel's edge and lays out panel content in a borderless child region. The
 * press that starts a drag stores the size in the context's memory; while the button stays down,
 * each frame derives the new size from it and stores that under the panel's key, where
 * dragged_panel_size finds it for the next layout.
 */
#include "gui/k7_gui/side_panel.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_gui {

namespace {

// The size at the press of a drag, kept while the button is held.
struct DragStart {
  float size = 0;
};

// A NaN or infinite size becomes lo. The upper bound is raised to lo because std::clamp needs
// ordered bounds: with lo 200 and hi 150 the result is 200.
float clamp_size(float v, float lo, float hi) {
  if (!std::isfinite(v)) return lo;
  return std::clamp(v, lo, std::max(lo, hi));
}

}  // namespace

Id panel_key(std::string_view area_id, std::string_view panel_id) { return Id::from(area_id).with(panel_id); }

Id panel_resize_id(Id key) { return key.with("__resize"); }

std::optional<float> dragged_panel_size(GuiContext& ctx, Id key) { return ctx.memory().get<float>(key); }

PanelHandle panel_resize_handle(GuiContext& ctx, Id key, Rect rect, PanelEdge edge, float size, float min_size,
                                float max_size) {
  PanelHandle out;
  const Id handle_id = panel_resize_id(key);
  Rect band = rect;
  const float half = kResizeBand / 2.0f;
  switch (edge) {
    case PanelEdge::Left:
      band.left = rect.left - half;
      band.right = rect.left + half;
      break;
    case PanelEdge::Right:
      band.left = rect.right - half;
      band.right = rect.right + half;
      break;
    case PanelEdge::Top:
      band.top = rect.top - half;
      band.bottom = rect.top + half;
      break;
  }
  ImGui::SetCursorScreenPos({band.left, band.top});
  // The id's upper half is folded into the lower 32 bits, so both halves count.
  const Response r = allocate_id(ctx, static_cast<std::uint32_t>(handle_id.value ^ (handle_id.value >> 32)),
                                 {std::max(band.width(), 1.0f), std::max(band.height(), 1.0f)}, Sense::Hover);
  report(ctx, r, [] { return WidgetInfo{Role::Splitter, true, std::nullopt, std::nullopt}; });
  if (!r.visible) return out;
  const ImGuiIO& io = ImGui::GetIO();
  const Id start_id = handle_id.with("start");
  const bool held = io.MouseDown[0];
  if (r.hovered && ImGui::IsMouseClicked(0)) ctx.memory().put(start_id, DragStart{size});
  // Runs after the store above, so a click already released in this frame starts no drag.
  if (!held) ctx.memory().remove(start_id);
  const DragStart* start = ctx.memory().get_ptr<DragStart>(start_id);
  out.hovered = r.hovered;
  out.dragged = start != nullptr;
  if (out.hovered || out.dragged)
    ctx.set_cursor(edge == PanelEdge::Top ? CursorShape::ResizeVertical : CursorShape::ResizeHorizontal);
  if (start) {
    const ImVec2 origin = io.MouseClickedPos[0];
    float delta = 0;
    switch (edge) {
      case PanelEdge::Left: delta = origin.x - io.MousePos.x; break;
      case PanelEdge::Right: delta = io.MousePos.x - origin.x; break;
      case PanelEdge::Top: delta = origin.y - io.MousePos.y; break;
    }
    if (!std::isfinite(delta)) delta = 0;
    // Measured from the press, not the last frame, so clamping adds no drift: at a left edge, size
    // 280, pressed at x 1000 and now at 960, gives 280 + 40 = 320.
    const float next = clamp_size(start->size + delta, min_size, max_size);
    if (next != size) {
      ctx.memory().put(key, next);
      out.new_size = next;
    }
  }
  return out;
}

void panel_area(GuiContext& ctx, std::string_view id, Rect rect, const std::function<void()>& body) {
  (void)ctx;
  const float w = std::max(rect.width(), 1.0f), h = std::max(rect.height(), 1.0f);
  ImGui::SetCursorScreenPos({rect.left, rect.top});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::BeginChild("##panel", {w, h}, false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings);
  // The child took its padding at BeginChild; popping here keeps zero padding from windows opened
  // in the body.
  ImGui::PopStyleVar();
  body();
  // ImGui wants EndChild whatever BeginChild returned.
  ImGui::EndChild();
  ImGui::PopID();
}

void report_pane(GuiContext& ctx, std::string_view region_name, Rect rect) {
  if (!ctx.nodes_enabled()) return;
  Response r;
  r.id = Id::from("k7-pane").with(region_name);
  r.rect = rect;
  report(ctx, r, [&] { return WidgetInfo{Role::Pane, true, std::string(region_name), std::nullopt}; });
}

}  // namespace k7_gui
