// fonts: the program's embedded fonts and families, and the kit's text
// measuring helpers.
//
//   fonts::install_fonts(ctx);   // once per GUI context, before install_default_palette
//
// Fonts (embedded from assets/fonts at build time, registered by reference):
//   "production-ui"          Inter, static instances cut from the variable
//                            font: roman 400 440 500 530 600 670 700, italic
//                            440 670; a weight is drawn with the nearest one
//   "production-code"        IBM Plex Mono Text (weight class 450)
//   "production-code-bold"   IBM Plex Mono Bold
//   "production-code-italic" IBM Plex Mono Text Italic
// and the GUI layer's own defaults, which stay as fallbacks: "dejavu-sans"
// (proportional) and "dejavu-sans-mono" (monospace). DejaVu Sans also draws
// what Inter lacks (U+2304, U+FFFD, U+1F600 ...).
//
// Families after install_fonts:
//   proportional            production-ui, dejavu-sans
//   monospace               production-code, dejavu-sans-mono
//   "production-code-bold"  production-code-bold, dejavu-sans-mono
//   "production-code-italic" production-code-italic, dejavu-sans-mono
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "gui/k7_gui/fonts_registry.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "gui/k7_text_job/text_job.hpp"

namespace fonts {

using k7_text_job::code_font_family;
using k7_text_job::FontId;
using k7_text_job::styled_text_job;
using k7_text_job::TextJob;

// One embedded file and the font instance it is.
struct EmbeddedFile {
  std::string_view file;  // its name in assets/fonts
  std::string_view font;  // the font name it is registered under
  float weight;
  bool italic;
  std::span<const std::uint8_t> data;
};
std::span<const EmbeddedFile> embedded_files();

// The GUI layer's default definitions: "dejavu-sans" in the proportional
// family, "dejavu-sans-mono" in the monospace family.
k7_gui::FontDefinitions default_definitions();

// The program's definitions: the defaults with the four embedded fonts put
// in front as described above. Pure but for reading the embedded data.
k7_gui::FontDefinitions program_definitions();

// Registers program_definitions() with the context (its text layout uses
// them from the next layout on) and builds ImGui's own atlas
// (install_imgui_fonts), which follows the pixels per point from then on.
// Call it before the first frame; a renderer that already exists uploads
// the new atlas before its next draw. UI thread.
void install_fonts(k7_gui::GuiContext& ctx);

// ImGui's own atlas, for ImGui's own text fields: Inter 400 (with DejaVu
// Sans merged in) as the default font and Plex Text (with DejaVu Sans Mono)
// second, at `size` points rasterised with FreeType at the viewport's pixels
// per point, over explicit ranges (Latin, Latin Extended, Greek, Cyrillic,
// punctuation, arrows, the kit's symbols). It also installs the context's
// font rebuild hook, so the atlas is built again at the start of the first
// frame after the pixels per point change; the context's renderers upload
// the new texture before they next draw. Returns false when ImGui could not
// build the atlas (the context then falls back to ImGui's default font).
bool install_imgui_fonts(k7_gui::GuiContext& ctx, float size = 13.0f);

struct EndMetrics {
  float end_x = 0;       // where the job's last row ends (0 without rows)
  float two_spaces = 0;  // twice the advance of a space in `font`
  float tab = 0;         // width of a lone tab in `font`
};
// Measures for the diff view: lays out `job` with the context's fonts; the
// end of its last row is the row's left plus the right edge of its last
// glyph (the row's left alone when it has none).
EndMetrics text_end_metrics(k7_gui::GuiContext& ctx, TextJob job, const FontId& font, k7_gui::Color color);

// The advance of "0" in `font`, in points.
float digit_width(k7_gui::GuiContext& ctx, const FontId& font);

}  // namespace fonts
