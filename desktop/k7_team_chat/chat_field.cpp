/*
 * Dresses the kit's text field in the chat's frame and draws it. The border depends on the
 * keyboard focus, so the focus is looked up under the field's id first, then the configuration is
 * built and shown.
 */
#include "desktop/k7_team_chat/chat_field.hpp"

#include "imgui_internal.h"

#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_team_chat {

widgets::TextField chat_text_field_config(std::string& text, std::string_view id, std::string_view hint,
                                          float desired_width, bool focused) {
  widgets::TextField f = widgets::text_field(text, hint);
  f.id = std::string(id);
  f.desired_width = desired_width;
  f.frame.fill = widgets::palette().surface;
  f.frame.inner_margin = {8, 8, 6, 6};
  f.frame.rounding = {6, 6, 6, 6};
  f.frame.stroke = {1.0f, focused ? widgets::palette().accent_text : widgets::overlay_strong_color()};
  return f;
}

k7_gui::Response chat_text_field(k7_gui::Region& region, std::string_view id, std::string& text,
                                 std::string_view hint, float desired_width, bool masked) {
  // The editor's id as line_edit derives it in the current window.
  const ImGuiID imgui_id = ImGui::GetCurrentWindow()->GetID(id.data(), id.data() + id.size());
  // ImGui hashes the id with the window's current id stack, so this lookup and show() must run
  // under the same PushID calls; otherwise the focused field would keep the unfocused border.
  const bool focused = region.ctx->focused() == k7_gui::Id::of_imgui(imgui_id);
  widgets::TextField field = chat_text_field_config(text, id, hint, desired_width, focused);
  field.edit.masked = masked;
  return field.show(region);
}

}  // namespace k7_team_chat
