#include "timeline/ui/widgets/remembered_box.hpp"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "imgui_internal.h"

namespace widgets {

namespace {

struct KeptHeight {
  float height = 0.0f;
};

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

std::optional<float> remembered_height(const k7_gui::GuiContext& ctx, k7_gui::Id id) {
  if (const KeptHeight* kept = ctx.memory().get_ptr<KeptHeight>(id)) return kept->height;
  return std::nullopt;
}

RememberedBox remembered_box(k7_gui::GuiContext& ctx, k7_gui::Id id, k7_gui::Rect area, BoxAnchor anchor,
                             const std::function<void(k7_gui::Region&)>& content) {
  const std::optional<float> kept = remembered_height(ctx, id);
  const float width = std::max(finite_or_zero(area.width()), 1.0f);
  const float room = std::max(finite_or_zero(area.height()), 0.0f);
  const float height = std::min(kept.value_or(0.0f), room);
  const float top = anchor == BoxAnchor::Bottom ? area.bottom - height : area.top;
  RememberedBox out{{area.left, top, area.left + width, top + height}, kept.has_value()};

  // The child is as tall as the room while measuring, so its content is
  // never cut short; only the kept height is claimed from the layout.
  ImGui::SetCursorScreenPos({area.left, top});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  const float child_h = kept ? std::max(height, 1.0f) : std::max(room, 1.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings;
  // Content taller than the room shows the end it is anchored to: a box at
  // the bottom is cut at its top.
  const float cut = kept && anchor == BoxAnchor::Bottom ? std::max(*kept - height, 0.0f) : 0.0f;
  ImGui::SetNextWindowScroll({0.0f, cut});
  ImGui::BeginChild(static_cast<ImGuiID>(id.value ^ (id.value >> 32)), {width, child_h}, false, flags);
  ImGui::PopStyleVar();
  if (!kept) ImGui::PushClipRect({area.left, top}, {area.left, top}, false);
  const float start = ImGui::GetCursorScreenPos().y;
  ImGui::BeginGroup();
  k7_gui::Region region = k7_gui::current_region(ctx);
  if (!kept) region.clip = {area.left, top, area.left, top};
  content(region);
  ImGui::EndGroup();
  const float measured = std::max(ImGui::GetItemRectMax().y - start, 0.0f);
  if (!kept) ImGui::PopClipRect();
  ImGui::EndChild();
  if (!kept || std::fabs(measured - *kept) > 0.01f) {
    ctx.memory().put<KeptHeight>(id, KeptHeight{measured});
    ctx.request_discard("remembered box resized");
  }
  return out;
}

}  // namespace widgets
