#include "timeline/ui/widgets/menus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace widgets {

using k7_gui::Response;

void dropdown_menu(k7_gui::Region& region, std::string_view text) {
  FramePreset block;
  block.inner_margin = {10, 10, 6, 6};
  FrameScope scope(block);
  k7_gui::Region inner = k7_gui::current_region(*region.ctx);
  inner.available.x = std::max(region.available.x - 20.0f, 0.0f);
  section_label(inner, text);
}

float choice_menu_width(float widest, float screen_width) {
  if (!(widest >= 0.0f)) widest = 0.0f;
  const float wanted = std::min(480.0f, std::max(180.0f, widest + 54.0f));
  const float cap = std::isnan(screen_width) ? 1.0f : std::max(screen_width - 24.0f, 1.0f);
  return std::min(wanted, cap);
}

namespace {
struct MenuState {
  bool open_last_frame = false;
  bool open_at_press = false;
  float body_height = 0.0f;  // content height of the last frame the body was shown
};

// The open popup `popup_id` in the kit's menu frame, `width` wide, its body
// a scroll area at most popup_max_height tall with compact item spacing.
// `pos`: where its top-left goes; none: ImGui's place for it (at the point
// where it was opened, kept on the screen). Returns whether it is open.
bool menu_popup(k7_gui::GuiContext& ctx, ImGuiID popup_id, MenuState& state, std::optional<ImVec2> pos, float width,
                const std::function<void(k7_gui::Region&)>& content) {
  if (!ImGui::IsPopupOpen(popup_id, 0)) return false;
  const FramePreset frame = menu_frame();
  const float inner_w = std::max(width - frame.inner_margin.left - frame.inner_margin.right, 1.0f);
  if (pos) ImGui::SetNextWindowPos(*pos, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, 0u);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_Popup | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoBackground;
  const bool open = ImGui::BeginPopupEx(popup_id, flags);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  if (!open) return false;
  {
    FrameScope scope(frame, width);
    const float max_h = popup_max_height(ctx.viewport().size.y);
    const float body_h = std::clamp(state.body_height > 0 ? state.body_height : max_h, 1.0f, max_h);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("##menu_body", {inner_w, body_h}, false, ImGuiWindowFlags_NoBackground);
    {
      const ItemSpacingScope spacing;
      k7_gui::Region body = k7_gui::current_region(ctx);
      const float top = ImGui::GetCursorPosY();
      content(body);
      state.body_height = ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y;
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
  }
  ImGui::EndPopup();
  return true;
}
}  // namespace

void dropdown_for(k7_gui::Region& region, const Response& trigger, float width,
                  const std::function<void(k7_gui::Region&)>& content) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::PushID(static_cast<int>(trigger.id.value));
  const ImGuiID popup_id = ImGui::GetID("##choice_menu");
  MenuState& state = ctx.memory().get_or_insert_with<MenuState>(trigger.id.with("choice_menu"), [] { return MenuState{}; });
  // ImGui closes an open popup as the pointer goes down outside it, before
  // the trigger sees its click; remember whether it was open at the press.
  if (trigger.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) state.open_at_press = state.open_last_frame;
  if (trigger.clicked) {
    if (!state.open_at_press && !ImGui::IsPopupOpen(popup_id, 0)) ImGui::OpenPopupEx(popup_id);
    state.open_at_press = false;
  }
  // Below the trigger, moved left as far as needed to stay on the screen
  // (a trigger near the right edge would otherwise open it off screen).
  const float screen_right = ctx.viewport().size.x;
  float left = trigger.rect.left;
  if (std::isfinite(screen_right) && left + width > screen_right) left = std::max(screen_right - width, 0.0f);
  state.open_last_frame = menu_popup(ctx, popup_id, state, ImVec2{left, trigger.rect.bottom + 4.0f}, width, content);
  ImGui::PopID();
}

void context_menu(k7_gui::Region& region, const Response& target, float width,
                  const std::function<void(k7_gui::Region&)>& content) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::PushID(static_cast<int>(target.id.value));
  const ImGuiID popup_id = ImGui::GetID("##context_menu");
  MenuState& state = ctx.memory().get_or_insert_with<MenuState>(target.id.with("context_menu"), [] { return MenuState{}; });
  if (target.visible && target.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopupEx(popup_id);
  state.open_last_frame = menu_popup(ctx, popup_id, state, std::nullopt, width, content);
  ImGui::PopID();
}

Response choice_menu(k7_gui::Region& region, std::string_view current_text, float max_trigger_width,
                     std::span<const ChoiceOption> options, const std::function<void(k7_gui::Region&)>& content) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ButtonSpec desc;
  desc.label = std::string(current_text);
  desc.max_width = max_trigger_width;
  desc.kind = ButtonKind::Quiet;
  desc.trailing_icon = icon::Icon::ChevronDown;
  const Response trigger = button(region, desc);
  // The labels are measured only while the menu is open or opening.
  const MenuState* state = ctx.memory().get_ptr<MenuState>(trigger.id.with("choice_menu"));
  float widest = 0.0f;
  if (trigger.clicked || (state && state->open_last_frame))
    for (const ChoiceOption& o : options) widest = std::max(widest, popup_text_width(ctx, o.label));
  dropdown_for(region, trigger, choice_menu_width(widest, ctx.viewport().size.x), content);
  return trigger;
}

Response menu_item(k7_gui::Region& region, std::string_view label, std::optional<icon::Icon> leading) {
  ButtonSpec desc;
  desc.label = std::string(label);
  desc.icon = leading;
  desc.height = 32.0f;
  desc.margin_x = 10.0f;
  desc.full_width = true;
  const Response r = button(region, desc);
  if (r.clicked) ImGui::CloseCurrentPopup();
  return r;
}

Response compact_menu_button(k7_gui::Region& region, std::string_view label, bool selected) {
  return choice_option_row(region, label, selected);
}

Response choice_option_row(k7_gui::Region& region, std::string_view label, bool current) {
  ButtonSpec desc;
  desc.label = std::string(label);
  desc.height = 32.0f;
  desc.margin_x = 10.0f;
  desc.full_width = true;
  desc.selected = current;
  if (current) desc.trailing_icon = icon::Icon::Check;
  const Response r = button(region, desc);
  if (r.clicked) ImGui::CloseCurrentPopup();
  return r;
}

bool choice_options(k7_gui::Region& region, std::span<const ChoiceOption> options, std::string& current) {
  bool changed = false;
  for (const ChoiceOption& o : options) {
    ImGui::PushID(o.id.data(), o.id.data() + o.id.size());
    k7_gui::Region row = k7_gui::current_region(*region.ctx);
    if (choice_option_row(row, o.label, o.id == current).clicked && o.id != current) {
      current = o.id;
      changed = true;
    }
    ImGui::PopID();
  }
  return changed;
}

bool choice_options(k7_gui::Region& region, std::span<const ChoiceOption> options, std::optional<std::string>& current) {
  bool changed = false;
  for (const ChoiceOption& o : options) {
    ImGui::PushID(o.id.data(), o.id.data() + o.id.size());
    k7_gui::Region row = k7_gui::current_region(*region.ctx);
    if (choice_option_row(row, o.label, current && *current == o.id).clicked) {
      changed = !current || *current != o.id;
      current = o.id;
    }
    ImGui::PopID();
  }
  return changed;
}

}  // namespace widgets
