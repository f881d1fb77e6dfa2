#include "timeline/ui/widgets/floating_window.hpp"

#include <fmt/format.h>

#include "gui/k7_gui/access.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/ui/widgets/place.hpp"

namespace widgets {

namespace {

// Senses one title-bar button a second time under an id of ours, so that it
// reports a node and answers the accessibility actions. The toolkit's own
// button, submitted first, keeps the pointer.
bool title_button_node(k7_gui::GuiContext& ctx, k7_gui::Id id, const ImRect& rect, const char* label,
                       std::optional<bool> toggled) {
  const k7_gui::Rect r{rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y};
  const k7_gui::Response resp = interact_at(ctx, imgui_id_of(id), r, k7_gui::Sense::Click);
  k7_gui::report(ctx, resp, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Button, resp.enabled, label, toggled}; });
  return resp.clicked;
}

}  // namespace

std::string floating_window_name(std::string_view title, k7_gui::Id id) {
  return fmt::format("{}###{:016x}", title, id.value);
}

void floating_window(k7_gui::GuiContext& ctx, const FloatingWindowSpec& look, bool& open,
                     const std::function<void(k7_gui::Region&)>& body) {
  if (!open) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  // The toolkit sizes a window with its title bar and padding: add them to
  // the content sizes asked for.
  const float title_bar = ImGui::GetFontSize() + style.FramePadding.y * 2.0f;
  const ImVec2 chrome(style.WindowPadding.x * 2.0f, style.WindowPadding.y * 2.0f + title_bar);
  ImGui::SetNextWindowSize({look.content_size.x + chrome.x, look.content_size.y + chrome.y}, ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints({look.min_content_size.x + chrome.x, look.min_content_size.y + chrome.y},
                                      {FLT_MAX, FLT_MAX});
  const std::string name = floating_window_name(look.title, look.id);
  const bool expanded = ImGui::Begin(name.c_str(), &open, ImGuiWindowFlags_NoSavedSettings);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  {
    // The title bar lies outside the content's clip rectangle.
    ImGui::PushClipRect(w->Rect().Min, w->Rect().Max, false);
    const ImRect bar = w->TitleBarRect();
    const float button = ImGui::GetFontSize();
    const ImVec2 close_min(bar.Max.x - style.FramePadding.x - button, bar.Min.y + style.FramePadding.y);
    const ImRect close_rect(close_min, {close_min.x + button, close_min.y + button});
    const ImVec2 collapse_min(bar.Min.x + style.FramePadding.x, bar.Min.y + style.FramePadding.y);
    const ImRect collapse_rect(collapse_min, {collapse_min.x + button, collapse_min.y + button});
    if (title_button_node(ctx, look.id.with("close"), close_rect, "Close window", std::nullopt)) open = false;
    const char* collapse_label = expanded ? "Collapse window" : "Expand window";
    if (title_button_node(ctx, look.id.with("collapse"), collapse_rect, collapse_label, expanded))
      ImGui::SetWindowCollapsed(expanded);
    ImGui::PopClipRect();
  }
  if (expanded && open) {
    k7_gui::Region region = k7_gui::current_region(ctx);
    body(region);
  }
  ImGui::End();
}

void execute_code_window(k7_gui::GuiContext& ctx, k7_gui::Id details_id, bool& open,
                         const std::function<void(k7_gui::Region&)>& body) {
  floating_window(ctx, {.title = "Execute code", .id = details_id.with("window")}, open, body);
}

}  // namespace widgets
