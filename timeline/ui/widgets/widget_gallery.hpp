// widgets widget gallery: every widget of the kit in each of its states, in
// the light and the dark form of theme 0, composed from frames in which the
// states come from real input (the pointer over a widget, a button held
// down, focus moved with Tab, a menu opened by a click, a tooltip after its
// delay), then stacked under the kit's palette page.
//
//   k7-gui-selftest --gallery g.png --nodes gn.json
//
// UI thread only; takes a few seconds (one offscreen render per state).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/offscreen.hpp"

namespace widgets {

inline constexpr k7_gui::Vec2 kWidgetGallerySize{1280, 1400};

// Draws the widget page (both forms) into the current frame of `ctx`.
void draw_widget_gallery(k7_gui::GuiContext& ctx);

struct WidgetGalleryResult {
  k7_gui::Image image;  // kWidgetGallerySize
  // The page's nodes at rest, and those that only its states show (the open
  // menu's options), in the page's coordinates, in pre-order.
  std::vector<k7_gui::AccessNode> nodes;
};
// Renders the widget page with its injected states. Fonts must be
// installable by `install_fonts`.
std::expected<WidgetGalleryResult, std::string> render_widget_gallery(void (*install_fonts)(k7_gui::GuiContext&));

// Empty points kept below the palette page's content, above the widget page.
inline constexpr int kGalleryGap = 16;

// The whole gallery: the kit's palette page (cut below its content) with
// the widget page below it, as one PNG; with `nodes_path`, the widget
// page's node list as JSON in the PNG's coordinates (the root window is the
// whole picture).
// Returns the exit code (1 with "Error: ..." on `err`).
int run_gallery(const std::string& png_path, const std::optional<std::string>& nodes_path, std::ostream& err,
                void (*install_fonts)(k7_gui::GuiContext&));

}  // namespace widgets
