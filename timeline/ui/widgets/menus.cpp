/*
 * Opens, places and draws popup menus on top of ImGui's popup stack. A drop-down or context menu
 * decides when to open, then hands over to menu_popup, which places the window, draws the frame
 * and runs the caller's content in a scrolling child. State kept in the context's memory under the
 * trigger's id carries the measured body height and the open flag from one frame to the next. The
 * row helpers are meant to run inside that content, and a click on one closes the popup around it.
 * Triggers must be drawn before the menu call, since their response supplies the id, the click and
 * the anchor.
 */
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
  // The 20 points are the left and right margins of the block.
  inner.available.x = std::max(region.available.x - 20.0f, 0.0f);
  section_label(inner, text);
}

float choice_menu_width(float widest, float screen_width) {
  // Written as a negated comparison so that NaN is caught along with negative widths.
  if (!(widest >= 0.0f)) widest = 0.0f;
  const float wanted = std::min(480.0f, std::max(180.0f, widest + 54.0f));
  // NaN needs its own test because std::max would pass it through. For a normal screen, a widest
  // label of 100 gives 180, 300 gives 354 and 500 gives 480; a screen 300 wide caps all three at
  // 276.
  const float cap = std::isnan(screen_width) ? 1.0f : std::max(screen_width - 24.0f, 1.0f);
  return std::min(wanted, cap);
}

namespace {

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

// Cleans the inputs first, then picks the vertical position, then clamps. In a window 600 high, a
// popup 100 high with gap 4 and an anchor from 552 to 580 would end at 684 below, so it goes above
// at 448.
PopupPlace place_popup(k7_gui::Rect anchor, k7_gui::Vec2 size, k7_gui::Rect bounds, float gap) {
  const float left = finite_or_zero(bounds.left), top = finite_or_zero(bounds.top);
  // Keeping right and bottom no smaller than left and top gives the clamps at the end a valid
  // range, even for an inverted rectangle.
  const float right = std::max(finite_or_zero(bounds.right), left);
  const float bottom = std::max(finite_or_zero(bounds.bottom), top);
  gap = std::max(finite_or_zero(gap), 0.0f);
  const k7_gui::Rect a{finite_or_zero(anchor.left), finite_or_zero(anchor.top), finite_or_zero(anchor.right),
                       finite_or_zero(anchor.bottom)};
  PopupPlace place;
  place.size = {std::min(std::max(finite_or_zero(size.x), 0.0f), right - left),
                std::max(finite_or_zero(size.y), 0.0f)};
  const float w = place.size.x;
  // A reference, so that capping the height below also changes the size that is returned.
  float& h = place.size.y;
  const float below = a.bottom + gap, above = a.top - gap - h;
  float y;
  if (h > bottom - top) {
    place.capped = true;
    h = bottom - top;
    y = top;
  } else if (below >= top && below + h <= bottom) {
    y = below;
  } else if (above >= top && above + h <= bottom) {
    y = above;
  } else {
    // Neither side holds it: against the edge on the roomier side, over the
    // anchor.
    y = bottom - a.bottom >= a.top - top ? bottom - h : top;
  }
  // The size has already been cut to the bounds, so each upper limit is at least its lower one. An
  // anchor at 700 with a popup 200 wide in an 800 wide window moves left to 600.
  place.pos = {std::clamp(a.left, left, right - w), std::clamp(y, top, bottom - h)};
  return place;
}

k7_gui::Rect popup_bounds(const k7_gui::GuiContext& ctx) {
  const k7_gui::Vec2 size = ctx.viewport().size;
  return {0.0f, 0.0f, std::max(finite_or_zero(size.x), 0.0f), std::max(finite_or_zero(size.y), 0.0f)};
}

namespace {
// Kept per trigger or target between frames. The press flags serve the drop-down's toggle, and the
// saved pointer position serves context menus.
struct MenuState {
  bool open_last_frame = false;
  bool open_at_press = false;
  float body_height = 0.0f;  // content height of the last frame the body was shown
  k7_gui::Vec2 opened_at;    // a context menu: the pointer when it opened
};

// The open popup `popup_id` in the kit's menu frame, `width` wide, placed by
// `anchor` (place_popup, `gap` away), its body a scroll area at most
// popup_max_height tall (at most what the window leaves) with compact item
// spacing. Returns whether it is open.
bool menu_popup(k7_gui::GuiContext& ctx, ImGuiID popup_id, MenuState& state, k7_gui::Rect anchor, float gap,
                float width, const std::function<void(k7_gui::Region&)>& content, const FramePreset& frame) {
  if (!ImGui::IsPopupOpen(popup_id, 0)) return false;
  const float chrome_y = frame.inner_margin.top + frame.inner_margin.bottom;
  const float max_h = popup_max_height(ctx.viewport().size.y);
  // The body's height as last measured (before that, the most it may take).
  float body_h = std::clamp(state.body_height > 0 ? state.body_height : max_h, 1.0f, max_h);
  const PopupPlace place = place_popup(anchor, {width, body_h + chrome_y}, popup_bounds(ctx), gap);
  width = std::max(place.size.x, 1.0f);
  // A capped popup loses height from its body, not its margins: in a window 200 high with 12 of
  // vertical margin the body gets 188 and scrolls.
  if (place.capped) body_h = std::max(place.size.y - chrome_y, 1.0f);
  const float inner_w = std::max(width - frame.inner_margin.left - frame.inner_margin.right, 1.0f);
  // Set on each frame, so an open popup follows its anchor and stays inside a resized window.
  ImGui::SetNextWindowPos({place.pos.x, place.pos.y}, ImGuiCond_Always);
  // ImGui's own padding, borders and background are switched off because FrameScope supplies the
  // frame. They are popped right after the window begins, so the content does not inherit them.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, 0u);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_Popup | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoBackground;
  const bool open = ImGui::BeginPopupEx(popup_id, flags);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  // EndPopup may only be called when the popup did begin, so this path leaves without it.
  if (!open) return false;
  {
    FrameScope scope(frame, width);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // EndChild must follow whatever BeginChild returns, so the result is not tested.
    ImGui::BeginChild("##menu_body", {inner_w, body_h}, false, ImGuiWindowFlags_NoBackground);
    {
      const ItemSpacingScope spacing;
      k7_gui::Region body = k7_gui::current_region(ctx);
      const float top = ImGui::GetCursorPosY();
      content(body);
      // The cursor has moved past one spacing after the last item, which is taken off: 104 of
      // travel with a spacing of 4 measures 100. It must be read while the spacing scope is
      // active. The next frame uses the height, so a change in content resizes the menu one frame
      // later.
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
                  const std::function<void(k7_gui::Region&)>& content, const FramePreset& frame) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::PushID(static_cast<int>(trigger.id.value));
  const ImGuiID popup_id = ImGui::GetID("##choice_menu");
  // choice_menu looks this entry up under the same key, so the two strings must stay equal;
  // otherwise an open menu would lose its measured width.
  MenuState& state = ctx.memory().get_or_insert_with<MenuState>(trigger.id.with("choice_menu"), [] { return MenuState{}; });
  // ImGui closes an open popup as the pointer goes down outside it, before
  // the trigger sees its click; remember whether it was open at the press.
  if (trigger.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) state.open_at_press = state.open_last_frame;
  if (trigger.clicked) {
    // If the menu was open at the press, ImGui has already closed it, and opening it here would
    // undo the closing click. Clearing the flag afterwards lets the next click open it, including
    // one that came without a mouse press.
    if (!state.open_at_press && !ImGui::IsPopupOpen(popup_id, 0)) ImGui::OpenPopupEx(popup_id);
    state.open_at_press = false;
  }
  state.open_last_frame = menu_popup(ctx, popup_id, state, trigger.rect, 4.0f, width, content, frame);
  ImGui::PopID();
}

void context_menu(k7_gui::Region& region, const Response& target, float width,
                  const std::function<void(k7_gui::Region&)>& content) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::PushID(static_cast<int>(target.id.value));
  const ImGuiID popup_id = ImGui::GetID("##context_menu");
  MenuState& state = ctx.memory().get_or_insert_with<MenuState>(target.id.with("context_menu"), [] { return MenuState{}; });
  if (target.visible && target.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    ImGui::OpenPopupEx(popup_id);
    const ImVec2 at = ImGui::GetIO().MousePos;
    // Saved once at opening so that the menu stays put while the pointer moves.
    state.opened_at = {at.x, at.y};
  }
  // An empty rectangle at the pointer: with gap 0 the menu's top edge touches it, or its bottom
  // edge when the menu goes above.
  const k7_gui::Rect at{state.opened_at.x, state.opened_at.y, state.opened_at.x, state.opened_at.y};
  state.open_last_frame = menu_popup(ctx, popup_id, state, at, 0.0f, width, content, menu_frame());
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
  // The click counts as well, so the first open frame already has the right width. Before the
  // first drop-down call there is no stored state, hence the null check.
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
  // Only the popup is closed here; the caller still gets the click and acts on it.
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
    // The option's id scopes the row, so two options with the same label stay distinct widgets;
    // ids must be unique within the list.
    ImGui::PushID(o.id.data(), o.id.data() + o.id.size());
    k7_gui::Region row = k7_gui::current_region(*region.ctx);
    // A click on the current option still closes the menu but reports no change.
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
      // Compared before the assignment, which would otherwise make both sides equal. With no
      // current choice any click counts as a change.
      changed = !current || *current != o.id;
      current = o.id;
    }
    ImGui::PopID();
  }
  return changed;
}

}  // namespace widgets
