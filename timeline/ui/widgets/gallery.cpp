/*
 * Draws the kit's colours and fonts twice on one page, light on the left half and dark on the
 * right, and can render that page offscreen to a PNG. Drawing moves a y cursor down one half at a
 * time, and the text helpers return the size they painted so the next row can start below. Both
 * halves share the thread's palette slot, which drawing a half overwrites and draw_kit_gallery
 * puts back. The offscreen path installs fonts and a palette before it runs any frame.
 */
#include "timeline/ui/widgets/gallery.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace widgets {

namespace {

using k7_gui::Rect;
using k7_gui::Vec2;
using k7_text_job::FontFamily;
using k7_text_job::TextFormat;
using k7_text_job::TextJob;

// Lays out and paints a job at `pos`; returns its size.
Vec2 text(k7_gui::GuiContext& ctx, Vec2 pos, TextJob job) {
  const auto g = k7_gui::layout_text_galley(ctx, std::move(job));
  k7_gui::paint_galley(ctx, nullptr, pos, *g, {.fallback = palette_text()});
  return g->size;
}

Vec2 label(k7_gui::GuiContext& ctx, Vec2 pos, std::string_view s, float size, float weight, Color color) {
  return text(ctx, pos, k7_text_job::styled_text_job(s, size, weight, color));
}

// Same order as the array built by roles(). The caption under the strips uses entries 0 and 12 to
// name its two ends, so a role added or moved has to change in both places.
constexpr std::string_view kRoleNames[] = {"background", "surface", "raised", "hover", "border", "border_strong",
                                           "text", "text_secondary", "text_muted", "text_body", "text_disabled",
                                           "accent", "accent_text"};

std::array<Color, 13> roles(const Palette& p) {
  return {p.background, p.surface, p.raised, p.hover, p.border, p.border_strong, p.text,
          p.text_secondary, p.text_muted, p.text_body, p.text_disabled, p.accent, p.accent_text};
}

// One half of the page: everything in one form. Returns the bottom of what
// it drew.
float draw_form(k7_gui::GuiContext& ctx, Rect area, bool dark) {
  // Calls that take no palette, such as chrome_fill(), follow the thread's slot, so it must hold
  // this form's theme before anything is painted. It is left changed on return; draw_kit_gallery
  // restores it.
  palette_slot() = palette_for_theme(0, dark);
  const Palette p = palette();
  const k7_gui::Painter painter = k7_gui::Painter::current();
  painter.rect_filled(area, 0, p.surface);
  float x = area.left + 20, y = area.top + 16;
  y += label(ctx, {x, y}, dark ? "Dark" : "Light", 17, 600, p.text).y + 10;

  // Palette strips: one row per theme, one swatch per role.
  const float swatch = 22, gap = 4;
  for (std::uint8_t theme = 0; theme < kThemeCount; ++theme) {
    // Only the swatches use `t`. The row's name and the outlines keep the form's own theme 0, so
    // they look the same in every row.
    const Palette t = palette_for_theme(theme, dark);
    label(ctx, {x, y + 4}, theme_label(theme), 12, 440, p.text_secondary);
    float sx = x + 90;
    for (Color c : roles(t)) {
      painter.rect_filled({sx, y, sx + swatch, y + swatch}, 4, c);
      painter.rect_stroke({sx, y, sx + swatch, y + swatch}, 4, {0.5f, overlay_subtle(), k7_gui::StrokeKind::Inside});
      sx += swatch + gap;
    }
    y += swatch + gap;
  }
  label(ctx, {x + 90, y}, fmt::format("{} \u2026 {}", kRoleNames[0], kRoleNames[12]), 11, 440, p.text_muted);
  y += 18;
  // The colours that depend only on the dark flag, and chrome_fill.
  const FlagColors& f = flag_colors(dark);
  // With a step of 26 from x + 90, these 15 swatches end at x + 476, which is 496 points into a
  // half that is 640 wide. That is the room left for more entries.
  const Color flags[] = {f.danger, f.warning, f.info, f.success, f.cyan, f.violet, f.blue, f.orange, f.green,
                         f.overlay_subtle, f.overlay_strong, f.scrim, f.match_highlight_fill, f.match_highlight_text,
                         chrome_fill()};
  label(ctx, {x, y + 4}, "Flag colours", 12, 440, p.text_secondary);
  float sx = x + 90;
  for (Color c : flags) {
    painter.rect_filled({sx, y, sx + swatch, y + swatch}, 4, c);
    sx += swatch + gap;
  }
  y += swatch + 18;

  // Type specimen.
  const char* sample = "Quillmarsh sets type \u2014 0123456789";
  for (float w : {400.0f, 440.0f, 500.0f, 530.0f, 600.0f, 670.0f, 700.0f}) {
    label(ctx, {x, y}, fmt::format("{:.0f}", w), 11, 440, p.text_muted);
    y += label(ctx, {x + 40, y}, sample, 15, w, p.text).y + 2;
  }
  for (float w : {440.0f, 670.0f}) {
    TextJob j = k7_text_job::styled_text_job(std::string_view(sample), 15, w, p.text);
    // `italic` is a copy of the job's first section, so the edit takes effect only once set()
    // writes it back.
    auto italic = j.sections[0];
    italic.format.italics = true;
    j.sections.set(0, italic);
    label(ctx, {x, y}, fmt::format("{:.0f}i", w), 11, 440, p.text_muted);
    y += text(ctx, {x + 40, y}, std::move(j)).y + 2;
  }
  y += 6;
  struct Code {
    const char* name;
    k7_text_job::FontId font;
  } codes[] = {{"Text", k7_text_job::code_font_family(13, 400, false)},
               {"Bold", k7_text_job::code_font_family(13, 700, false)},
               {"Italic", k7_text_job::code_font_family(13, 400, true)}};
  // Bold and italic come from the font family that code_font_family returned; no weight or italics
  // flag is set on the format.
  for (const Code& c : codes) {
    TextFormat fmt_;
    fmt_.family = c.font.family;
    fmt_.size = c.font.size;
    fmt_.color = p.text;
    label(ctx, {x, y}, c.name, 11, 440, p.text_muted);
    y += text(ctx, {x + 40, y}, TextJob::single_section("fn main() { let x = 0x1F; } // Plex Mono", fmt_)).y + 2;
  }
  y += 6;
  y += label(ctx, {x, y}, "Fallbacks: \u2304 \U0001F600 \u2318 \u2325 \u21E7 \u203A \u00B7 \u00C9", 15, 440, p.text).y + 8;

  // A wrapped paragraph cut at its maximum rows.
  TextJob para = k7_text_job::styled_text_job(
      std::string_view("Every widget and view takes its colours, its style and its text from the kit. This "
                       "paragraph wraps at the width of its column and stops after three rows, where the last "
                       "row is shortened until the overflow character fits, and that character is appended."),
      13, 440, p.text_body);
  // In a half 640 points wide the column is 384.
  para.wrap.max_width = area.width() * 0.6f;
  para.wrap.max_rows = 3;
  // Must be computed before the job is moved into text(), because it reads the wrap width. The
  // bottom is provisional: the real one needs the painted height. The border takes the full wrap
  // width rather than the text's own, so it shows the column the text was wrapped to.
  const Rect box{x - 6, y - 4, x + para.wrap.max_width + 6, y};
  const Vec2 s = text(ctx, {x, y}, std::move(para));
  painter.rect_stroke({box.left, box.top, box.right, y + s.y + 4}, 6, {1, p.border, k7_gui::StrokeKind::Inside});
  return y + s.y + 4;
}

}  // namespace

float draw_kit_gallery(k7_gui::GuiContext& ctx) {
  // A copy, since both forms overwrite the slot and would otherwise leave a theme 0 palette behind
  // for the caller's later drawing.
  const Palette saved = palette();
  const float half = kGallerySize.x / 2;
  float bottom = 0;
  k7_gui::fullscreen_window("Kit gallery", [&] {
    // C++ does not fix which argument runs first. Either order works because each call sets the
    // palette slot before reading it and paints its own half.
    bottom = std::max(draw_form(ctx, {0, 0, half, kGallerySize.y}, false),
                      draw_form(ctx, {half, 0, kGallerySize.x, kGallerySize.y}, true));
  });
  palette_slot() = saved;
  return bottom;
}

int run_kit_gallery(const std::string& png_path, std::ostream& err, void (*install_fonts)(k7_gui::GuiContext&)) {
  k7_gui::HeadlessDriver driver({.size = kGallerySize});
  install_fonts(driver.gui());
  install_default_palette(driver.gui());
  // The page is drawn twice, with the clock moved on by 1/60 s after each pass, and the pixels are
  // read after the second.
  for (int i = 0; i < 2; ++i) {
    driver.frame([](k7_gui::GuiContext& ctx) { draw_kit_gallery(ctx); });
    driver.advance(1.0 / 60);
  }
  // Read after the gallery has put the slot back, so this is the surface colour of the palette in
  // force before drawing, not that of the dark form. If reading the pixels fails, the function
  // returns before write_png is called.
  auto image = driver.pixels(palette_surface());
  if (!image) {
    err << "Error: " << image.error() << "\n";
    return 1;
  }
  if (auto ok = k7_gui::write_png(*image, png_path); !ok) {
    err << "Error: " << ok.error() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace widgets
