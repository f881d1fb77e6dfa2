// k7_gui interaction: the Region a widget is laid out in, and allocate(),
// which claims a rectangle and returns its Response.
//
//   Region region = current_region(ctx);
//   Response r = allocate(ctx, "send", {80, 24}, Sense::Click);
//   if (r.clicked) ...
//
// allocate() follows ImGui's ButtonEx: id -> size -> ItemSize -> ItemAdd
// (clipped: returns a Response with visible = false) -> behaviour. Every
// press-and-release over the widget is a click (a double click is a click
// and a double click). A widget added later over an earlier one takes the
// pointer (a tab's close square wins over the tab). Widgets with
// Sense::Click join the keyboard focus order: Tab and Shift+Tab move focus
// in submission order, Space and Enter click the focused widget, and the
// accessibility actions Activate(id) and Focus(id) click or focus it.
//
// Call between ImGui::Begin and ImGui::End, inside GuiContext::run_frame.
// UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_gui {

// Depth class of the layer a widget is drawn in.
enum class LayerOrder : std::uint8_t { Background = 0, Middle = 1, Foreground = 2, Tooltip = 3 };

struct Region {
  GuiContext* ctx = nullptr;
  Vec2 available;  // space left in the current window, points
  bool enabled = true;
  Rect clip;
  std::uint64_t layer_id = 0;  // the id of the root window drawn into
  LayerOrder layer_order = LayerOrder::Middle;
  Style style;
};

Region current_region(GuiContext& ctx);

Response allocate(GuiContext& ctx, std::string_view id_text, Vec2 size, Sense sense);
// With an id already made (an ImGui id widened, or an Id of ours folded to 32 bits).
Response allocate_id(GuiContext& ctx, std::uint32_t imgui_id, Vec2 size, Sense sense);

// A Response for the item ImGui submitted last (its own widgets: Checkbox,
// SliderFloat, InputText, ...), with `clicked` and `changed` as the widget
// returned them. It joins the responses kept for the next pass.
// Items ImGui adds without an id (ProgressBar, Text) get one from
// `id_text` in the current window. Pass Sense::Hover for items that take no
// keyboard focus (labels, progress bars).
Response last_item_response(GuiContext& ctx, bool clicked, bool changed, std::string_view id_text = {},
                            Sense sense = Sense::Click);

}  // namespace k7_gui
