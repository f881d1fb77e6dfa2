// k7_gui text layout: text jobs (gui/k7_text_job) laid out into galleys with
// the context's fonts (fonts_registry.hpp), hit-tested, and painted from our
// own glyph atlas (glyph_atlas.hpp). Full Unicode; never through ImFont.
//
//   TextJob job = k7_text_job::styled_text_job("Hello", 13, 440, colour);
//   job.wrap.max_width = 200;
//   std::shared_ptr<const Galley> g = layout_text_galley(ctx, job);   // cached
//   paint_galley(ctx, ImGui::GetWindowDrawList(), {x, y}, *g, {.fallback = text_colour});
//
// Rules: rows share one baseline and are as tall as their tallest line
// height; word wrap breaks after white space (not after no-break spaces) and
// between CJK ideographs; a word longer than the row breaks anywhere;
// trailing spaces hang past the row end (outside the rectangle of a wrapped
// row); break-anywhere keeps a combining
// mark with its base; "\n" is a hard break and "\r\n" one break; a tab is 4
// spaces of its font; other control characters take no space. Invalid UTF-8
// gives one U+FFFD per bad byte. An empty text gives one empty row; maximum
// rows 0 gives none. Cut text ends in the overflow character, the last row
// shortened until it fits. Sizes <= 0 or NaN lay out nothing (a job with no
// usable section gives an empty galley); sizes above 512 are clamped. A wrap
// width that is NaN or infinite does not wrap; <= 0 puts one glyph per row.
// Advances are unhinted font units scaled to the size, so widths do not
// depend on pixels per point. No kerning and no shaping (see `shape_run`).
//
// Cost: linear in the text. Galleys are immutable and shared; the cache in
// the context keys them by the job's hash, the wrap width and the pixels per
// point, and drops a galley that a layout pass did not use.
// UI thread only (the fonts and the atlas belong to the context).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_text_job/text_job.hpp"

struct ImDrawList;

namespace k7_gui {

class GuiContext;
class TextSystem;

using k7_text_job::FontId;
using k7_text_job::TextFormat;
using k7_text_job::TextJob;

inline constexpr float kMaxTextSize = 512.0f;  // points
inline constexpr float kTabSpaces = 4.0f;

// One laid-out character.
struct Glyph {
  float x = 0;        // pen position, relative to the row's left edge
  float advance = 0;  // points
  std::uint32_t byte = 0;     // offset of the character in the job's text
  std::uint32_t chr = 0;      // code-point index of the character
  char32_t code_point = 0;    // what is drawn (U+FFFD for a bad byte)
  std::uint32_t glyph_id = 0; // in its face; 0 draws the missing-glyph box
  std::uint16_t face = 0;     // the context's face index (fonts and weights)
  std::uint16_t section = 0;  // index into the job's sections
};

struct Row {
  Rect rect;              // relative to the galley's top-left
  float baseline = 0;     // from the row's top
  std::uint32_t glyph_begin = 0, glyph_end = 0;  // into Galley::glyphs
  std::size_t char_begin = 0, char_end = 0;      // code points of the row (newline excluded)
  std::size_t byte_begin = 0, byte_end = 0;
  bool ends_with_newline = false;
};

// A position between characters: both counts of the same place.
struct TextCursor {
  std::size_t chr = 0;
  std::size_t byte = 0;
  friend bool operator==(const TextCursor&, const TextCursor&) = default;
};

struct Galley {
  TextJob job;
  std::vector<Row> rows;
  std::vector<Glyph> glyphs;
  Vec2 size;                // points; 0 x 0 without rows
  bool elided = false;      // text was cut (maximum rows)
  std::size_t char_count = 0;

  std::span<const Glyph> row_glyphs(const Row& r) const {
    return {glyphs.data() + r.glyph_begin, r.glyph_end - r.glyph_begin};
  }

  // --- hit-testing (positions relative to the galley's top-left) ---
  // The cursor nearest to `p`: the row under p.y (clamped to the first and
  // last rows), then the nearest gap between characters.
  TextCursor cursor_from_pos(Vec2 p) const;
  // A zero-width rectangle, as tall as the row, where `c` is drawn. A cursor
  // at a wrap point belongs to the start of the next row.
  Rect cursor_rect(TextCursor c) const;
  // The row `c` is on (0 without rows).
  std::size_t row_of_cursor(TextCursor c) const;
  // One rectangle per row between the two cursors (in any order).
  std::vector<Rect> selection_rects(TextCursor a, TextCursor b) const;
  // The cursor for a code-point index (its byte offset filled in).
  TextCursor cursor_at_char(std::size_t chr) const;
};

// Lays out `job` with the fonts of `system`. Pure but for the glyph caches.
Galley layout_text(TextSystem& system, TextJob job);

// The shared galley of `job` from the context's cache, laid out on a miss.
std::shared_ptr<const Galley> layout_text_galley(GuiContext& ctx, const TextJob& job);
std::shared_ptr<const Galley> layout_text_galley(GuiContext& ctx, TextJob&& job);

// The advance of `c` in `font` (points), through the family's fallbacks.
float glyph_width(GuiContext& ctx, const FontId& font, char32_t c);

struct PaintOptions {
  Color fallback = Color::from_rgb(255, 255, 255);  // replaces the placeholder colour
  std::optional<Color> override_color;              // draws everything in one colour
  float opacity = 1.0f;
  std::optional<Rect> clip;  // screen points; only rows inside are painted
};

// Paints `galley` with its top-left at `pos` into `list` (the current
// window's draw list when null). Glyphs are rasterised on demand into the
// context's atlas at the viewport's pixels per point and placed at their
// laid-out pen positions to a quarter pixel (rows on whole pixels), so a
// text painted in many sections looks as the same text painted whole.
void paint_galley(GuiContext& ctx, ImDrawList* list, Vec2 pos, const Galley& galley, const PaintOptions& options);

// What the cache and the atlas did, for benchmarks and tests.
struct TextStats {
  std::size_t galleys_cached = 0;
  std::uint64_t cache_hits = 0, cache_misses = 0;
  std::uint64_t atlas_upload_bytes = 0;  // bytes handed to the texture registry
  std::uint64_t atlas_clears = 0;
  std::size_t atlas_glyphs = 0;
};
TextStats text_stats(GuiContext& ctx);

// The context's text system (fonts, glyph caches, atlas, galley cache).
TextSystem& text_system(GuiContext& ctx);

}  // namespace k7_gui
