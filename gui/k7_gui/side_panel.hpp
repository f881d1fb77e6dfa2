// k7_gui side panels: regions cut from a remaining rectangle (the caller
// plans where), their resize handles and the sizes a user dragged them to.
//
//   Id key = panel_key("k7-card", "k7-files");
//   float w = dragged_panel_size(ctx, key).value_or(280);     // the run's dragged size
//   panel_area(ctx, "k7-files", rect, [&] { ... content ... });
//   PanelHandle h = panel_resize_handle(ctx, key, rect, PanelEdge::Left, w, 200, 520);
//
// A dragged size lives in the context's memory under the panel's key for
// the run (never saved). The handle is a 6-pt band over the panel's
// resizable edge with the id key.with("__resize"); it reports a Splitter
// node. UI thread only, inside a window.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_gui {

// The edge a panel resizes at: a right-hand panel at its left edge, a
// bottom panel at its top edge, a left panel at its right edge.
enum class PanelEdge : std::uint8_t { Left, Top, Right };

inline constexpr float kResizeBand = 6.0f;

// The key of a panel's dragged size: the area's id combined with the
// panel's.
Id panel_key(std::string_view area_id, std::string_view panel_id);
// The id of the panel's resize handle (key + "__resize").
Id panel_resize_id(Id key);

// The size the user dragged the panel to in this run, if any.
std::optional<float> dragged_panel_size(GuiContext& ctx, Id key);

struct PanelHandle {
  bool hovered = false;
  bool dragged = false;
  std::optional<float> new_size;  // the dragged size when the drag changed it
};

// The resize handle over `rect`'s `edge`. While dragged, the size follows
// the pointer from the size at the press (`size`), clamped to min..max, and
// is stored under `key`.
PanelHandle panel_resize_handle(GuiContext& ctx, Id key, Rect rect, PanelEdge edge, float size, float min_size,
                                float max_size);

// Lays out `body` in a child region exactly covering `rect` (clipped to it),
// with no background, padding or scroll bars.
void panel_area(GuiContext& ctx, std::string_view id, Rect rect, const std::function<void()>& body);

// Reports a pane node (role Pane) for a region of the window, labelled with
// its region name.
void report_pane(GuiContext& ctx, std::string_view region_name, Rect rect);

}  // namespace k7_gui
