/*
 * Groups the embedded font files into named fonts, arranges those fonts into families in fallback
 * order and hands the result to a GUI context; two helpers measure text with that context's fonts.
 * The program's definitions grow out of the default ones, so a DejaVu font stays behind the
 * production font in each family. Installation comes before measuring, because a layout uses the
 * fonts registered at that moment.
 */
#include "timeline/fonts/fonts.hpp"

namespace fonts {

namespace {
// operator[] creates the font on its first file; later files with the same name add instances to
// it.
void add_file(k7_gui::FontDefinitions& defs, const EmbeddedFile& f) {
  defs.fonts[std::string(f.font)].instances.push_back({f.weight, f.italic, f.data});
}
}  // namespace

k7_gui::FontDefinitions default_definitions() {
  k7_gui::FontDefinitions defs;
  for (const EmbeddedFile& f : embedded_files())
    if (f.font == "dejavu-sans" || f.font == "dejavu-sans-mono") add_file(defs, f);
  defs.proportional = {"dejavu-sans"};
  defs.monospace = {"dejavu-sans-mono"};
  return defs;
}

k7_gui::FontDefinitions program_definitions() {
  k7_gui::FontDefinitions defs = default_definitions();
  // Replace any font of the same name, then add every instance in file order.
  for (std::string_view name : {"production-ui", "production-code", "production-code-bold", "production-code-italic"})
    defs.fonts.erase(std::string(name));
  for (const EmbeddedFile& f : embedded_files())
    if (f.font.starts_with("production-")) add_file(defs, f);
  defs.proportional.insert(defs.proportional.begin(), "production-ui");
  // Copied before "production-code" goes in front, so the bold and italic families fall back
  // straight to dejavu-sans-mono and not to the regular code face.
  const std::vector<std::string> fallbacks = defs.monospace;
  defs.monospace.insert(defs.monospace.begin(), "production-code");
  for (const char* name : {"production-code-bold", "production-code-italic"}) {
    std::vector<std::string> family{name};
    family.insert(family.end(), fallbacks.begin(), fallbacks.end());
    defs.named[name] = std::move(family);
  }
  return defs;
}

void install_fonts(k7_gui::GuiContext& ctx) {
  k7_gui::set_font_definitions(ctx, program_definitions());
  install_imgui_fonts(ctx);
}

EndMetrics text_end_metrics(k7_gui::GuiContext& ctx, TextJob job, const FontId& font, k7_gui::Color color) {
  EndMetrics m;
  const auto galley = k7_gui::layout_text_galley(ctx, std::move(job));
  if (!galley->rows.empty()) {
    const k7_gui::Row& last = galley->rows.back();
    auto glyphs = galley->row_glyphs(last);
    // Glyph positions count from the row's left: left 0, x 30 and advance 8 end at 38.
    m.end_x = last.rect.left + (glyphs.empty() ? 0.0f : glyphs.back().x + glyphs.back().advance);
  }
  m.two_spaces = 2.0f * k7_gui::glyph_width(ctx, font, U' ');
  k7_text_job::TextFormat format;
  format.family = font.family;
  format.size = font.size;
  format.color = color;
  m.tab = k7_gui::layout_text_galley(ctx, TextJob::single_section("\t", format))->size.x;
  return m;
}

float digit_width(k7_gui::GuiContext& ctx, const FontId& font) { return k7_gui::glyph_width(ctx, font, U'0'); }

}  // namespace fonts
