// widgets gallery: one page that shows the kit — the palette strips of every
// theme with the dark-flag colours, and a type specimen of the program's
// fonts — in light and in dark, side by side. The UI kit's widgets join the
// same page as they are written.
//
//   k7-gui-selftest --gallery g.png     (desktop/bin) renders it offscreen
#pragma once

#include <ostream>
#include <string>

#include "gui/k7_gui/context.hpp"

namespace widgets {

// The page's size in points.
inline constexpr k7_gui::Vec2 kGallerySize{1280, 860};

// Draws the gallery into the current frame of `ctx` (fonts installed) and
// returns the bottom of its content (points; the page below it is empty).
// UI thread; leaves the thread's current palette as it found it.
float draw_kit_gallery(k7_gui::GuiContext& ctx);

// Renders the gallery offscreen (no DISPLAY needed) after
// `install_fonts(ctx)` (fonts::install_fonts) and writes it as PNG. Returns
// the exit code (0, or 1 with "Error: ..." on `err`).
int run_kit_gallery(const std::string& png_path, std::ostream& err, void (*install_fonts)(k7_gui::GuiContext&));

}  // namespace widgets
