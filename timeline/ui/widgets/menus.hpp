// widgets menus: the caption block of menus and the choice drop-down, a
// compact button naming the current choice that opens a menu of options.
//
//   std::vector<ChoiceOption> modes = {{"light", "Chiaro"}, {"dark", "Scuro"}};
//   widgets::choice_menu(region, current_label, 200, modes, [&](k7_gui::Region& body) {
//     changed |= widgets::choice_options(body, modes, current_id);
//   });
//
// The menu is ImGui's popup bound to the trigger (a click on the trigger
// toggles it; a click outside closes it, and Escape the topmost popup,
// k7_gui::GuiContext), placed by `place_popup`, drawn in `menu_frame`
// with its shadow; its width is fixed while it is open and its body is a
// scroll area at most `popup_max_height` tall. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/frames.hpp"

namespace widgets {

struct ChoiceOption {
  std::string id;     // compared with the current choice
  std::string label;  // shown
};

// Where a popup goes: its top-left corner and its size, cut to the window.
struct PopupPlace {
  k7_gui::Vec2 pos;
  k7_gui::Vec2 size;
  bool capped = false;  // taller than the window: cut to its height (the body scrolls)
  friend bool operator==(const PopupPlace&, const PopupPlace&) = default;
};

// The one placement rule of every popup the kit opens (menus, drop-downs,
// pickers, context menus, tooltips, the composer's mention list): a popup
// of `size` by `anchor`, `gap` away from it, inside `bounds` (the window's
// content rectangle). Down: below the anchor when it fits there, else above
// it, else shifted to lie inside the window over the anchor (against the
// edge on the side with more room), and as a last resort cut to the
// window's height. Across: at the anchor's left edge, moved left as far as
// needed, never wider than the window. The result never lies partly outside
// `bounds`; called each frame with the current window, an open popup stays
// inside when the window is resized. NaN and infinities count as 0. Pure.
PopupPlace place_popup(k7_gui::Rect anchor, k7_gui::Vec2 size, k7_gui::Rect bounds, float gap = 4.0f);

// The window's content rectangle: the viewport, from the origin.
k7_gui::Rect popup_bounds(const k7_gui::GuiContext& ctx);

// A block with margins 10 across and 6 down holding a `section_label`.
void dropdown_menu(k7_gui::Region& region, std::string_view text);

// The open menu's width: min(min(480, max(180, widest + 54)), max(screen
// width − 24, 1)), widest being the widest label (0 for none) laid out on
// one row at 13 pt, weight 440. Pure.
float choice_menu_width(float widest_label, float screen_width);

// The trigger (a Quiet button, 28 high, trailing chevron, at most
// `max_trigger_width` wide) and, while open, the menu filled by `content`
// with compact item spacing. Returns the trigger's response.
k7_gui::Response choice_menu(k7_gui::Region& region, std::string_view current_text, float max_trigger_width,
                             std::span<const ChoiceOption> options,
                             const std::function<void(k7_gui::Region&)>& content);

// A drop-down menu of any trigger: a click on `trigger` (the response of
// the button drawn just before) opens it by the trigger where place_popup
// puts it; a second click, a click outside or Escape closes it. `width`
// wide, in `menu_frame`, its body a scroll area at most `popup_max_height`
// tall (less when the window is smaller) with compact item spacing. A
// popover's content passes its own frame (`popover_frame`).
void dropdown_for(k7_gui::Region& region, const k7_gui::Response& trigger, float width,
                  const std::function<void(k7_gui::Region&)>& content, const FramePreset& frame = menu_frame());

// A context menu: a secondary click on `target` (a widget drawn just
// before) opens it at the pointer (placed by place_popup from there); the
// same frame and body as dropdown_for.
void context_menu(k7_gui::Region& region, const k7_gui::Response& target, float width,
                  const std::function<void(k7_gui::Region&)>& content);

// One option: a full-width Plain button 32 high, selected and with a
// trailing check mark when `current`. A click closes the menu.
k7_gui::Response choice_option_row(k7_gui::Region& region, std::string_view label, bool current);

// A compact menu entry (the same row as choice_option_row): full width, 32
// high, label 13 pt, the check icon and the selected state when `selected`;
// a click closes the menu it is in. Menus of any kind use it.
k7_gui::Response compact_menu_button(k7_gui::Region& region, std::string_view label, bool selected);

// A menu entry: the kit's button in its menu-item form (full width, 32
// high, padding 10, 13 pt at 440, Plain), with an optional leading icon. A
// click closes the menu it is in.
k7_gui::Response menu_item(k7_gui::Region& region, std::string_view label, std::optional<icon::Icon> leading);

// One row per option, in order. A click makes that option current (the
// holder receives a copy of its id); returns true when the id changed.
bool choice_options(k7_gui::Region& region, std::span<const ChoiceOption> options, std::string& current);
// The same where there may be no current choice (then no row is marked).
bool choice_options(k7_gui::Region& region, std::span<const ChoiceOption> options,
                    std::optional<std::string>& current);

}  // namespace widgets
