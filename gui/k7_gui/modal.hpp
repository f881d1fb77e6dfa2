// k7_gui modal layer: dialogs over a backdrop that takes the pointer, the
// queries that decide who gets Escape, and fixed areas in the foreground.
//
//   ModalResult m = show_modal(ctx, {.id = "k7-settings", .title = "Settings",
//                                    .backdrop = widgets::scrim_color(), .size = {760, 600}},
//                              [&] { ...body... });
//   if (closed_by_body || m.should_close()) app.settings_open = false;
//
//   if (!popup_open(ctx) && topmost_modal(ctx)) ...     // Escape belongs to a dialog
//   fixed_area(ctx, "k7-team-chat-floating", rect, [&] { ...body... });
//
// A modal is two top-level windows drawn in front of everything drawn before
// them: a backdrop over the whole screen, filled with the given colour, and
// the dialog centred on the screen. The backdrop is hovered wherever the
// dialog is not, so nothing underneath sees the pointer; a primary press on
// it, while no popup is open, is a backdrop click. The dialog window carries
// the title as its accessible name (a "Window" node). A modal is shown in a
// frame by calling show_modal in it; it goes away in the first frame that
// does not call it. Modals drawn later lie above earlier ones; menus opened
// from a dialog lie above it.
//
// "Topmost" is judged from the previous frame (the modal shown last there),
// or, in a modal's first frame, from the modals shown so far in this one.
//
// UI thread only, inside GuiContext::run_frame and outside any ImGui window.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_gui {

struct ModalSpec {
  std::string_view id;     // stable id ("k7-settings")
  std::string_view title;  // the dialog's accessible name ("Settings")
  Color backdrop = Color::transparent();
  // The dialog's size; a height of 0 (or NaN, or negative) takes the height
  // the body laid out (measured in the first pass, which is then discarded).
  Vec2 size{320, 0};
};

struct ModalResult {
  Rect rect;                      // the dialog, in screen points
  bool backdrop_clicked = false;  // primary press on the backdrop, no popup open
  // Escape pressed without modifiers while this modal was topmost and no
  // popup was open; the key press is consumed.
  bool escape = false;
  bool should_close() const { return backdrop_clicked || escape; }
};

// Shows the modal `look.id` for this frame; `body` draws the dialog's
// content inside a window without padding or background (the caller paints
// its frame). Sizes stay within 1…16,384 points; a dialog may be larger
// than a small screen.
ModalResult show_modal(GuiContext& ctx, const ModalSpec& look, const std::function<void()>& body);

// The id of the modal on top (see above), none when no modal is shown.
std::optional<Id> topmost_modal(GuiContext& ctx);
// Whether `id` (the text given to show_modal) is the modal on top.
bool is_topmost_modal(GuiContext& ctx, std::string_view id);
// Whether a popup (a menu, a drop-down) is open.
bool popup_open(GuiContext& ctx);

// A window at the fixed rectangle `rect`, in front of the windows drawn
// before it and below modals: not movable, not resizable, no decoration,
// padding or background. Returns whether the pointer is over it.
bool fixed_area(GuiContext& ctx, std::string_view id, Rect rect, const std::function<void()>& body);

// A window sized to its content whose point `pivot` (0..1 on each axis of
// its size) sits at `anchor`: a toast in a corner, a card beside a control.
// No decoration, padding or background; `id` is the window's name. Returns
// whether the pointer is over it or its child windows.
bool anchored_area(GuiContext& ctx, std::string_view id, Vec2 anchor, Vec2 pivot, const std::function<void()>& body);

}  // namespace k7_gui
