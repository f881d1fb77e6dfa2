#include "gui/k7_gui/text_field.hpp"

#include "gui/k7_gui/interaction.hpp"
#include "imgui.h"
#include "imgui_internal.h"

namespace k7_gui {

Response input_text(GuiContext& ctx, const char* label, char* buf, std::size_t size, int imgui_flags) {
  ImGuiContext& g = *GImGui;
  const ImGuiID id = g.CurrentWindow->GetID(label);
  const Id our = Id::of_imgui(id);
  if (ctx.focus_gained() == our && g.ActiveId != id) {
    ImGui::SetKeyboardFocusHere();  // ImGui activates it on the next frame
  } else if (ctx.focus_gained().value != 0 && ctx.focused() != our && g.ActiveId == id) {
    ImGui::ClearActiveID();  // focus moved on (Tab): stop editing here
  }
  const bool changed = ImGui::InputText(label, buf, size, imgui_flags);
  if (ImGui::IsItemActivated() && ctx.focused() != our) ctx.take_focus(our);
  return last_item_response(ctx, false, changed);
}

}  // namespace k7_gui
