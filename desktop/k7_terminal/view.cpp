/*
 * Turns a terminal snapshot into a scene of background fills, text runs and an optional cursor
 * mark, and paints that scene with ImGui. terminal_scene does all the deciding without touching
 * the GUI, and paint_terminal_scene draws the result in order. Fills and the cursor mark hold
 * finished coordinates, while runs hold grid columns and lines that are scaled by the scene's
 * origin and cell when painted. The cell size therefore has to match the font the runs are drawn
 * in, which is what terminal_cell_size measures.
 */
#include "desktop/k7_terminal/view.hpp"

#include <imgui.h>

#include <cmath>

#include "client/k7_json/unicode.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_terminal {

using k7_gui::Color;
using GuiRect = k7_gui::Rect;
using k7_gui::Vec2;

// Height is rounded up to a whole number but width keeps its fraction, since a run is laid out as
// one text with the font's own advances. At an advance of 7.2, a width rounded to 8 would put the
// fill of column 10 at 80 and its letter at 72. Both are at least 1, and NaN passes through.
CellSize cell_size_of(CellSize m) {
  CellSize c = m;
  if (!std::isnan(c.width)) c.width = std::max(c.width, 1.0f);
  if (!std::isnan(c.height)) c.height = std::max(std::ceil(c.height), 1.0f);
  return c;
}

CellSize terminal_cell_metrics(k7_gui::GuiContext& ctx, const k7_text_job::FontId& font) {
  k7_text_job::TextFormat format;
  format.family = font.family;
  format.size = font.size;
  const auto g = k7_gui::layout_text_galley(ctx, k7_text_job::TextJob::single_section("M", format));
  CellSize c;
  c.width = g->glyphs.empty() ? g->size.x : g->glyphs.front().advance;
  c.height = g->rows.empty() ? g->size.y : g->rows.front().rect.height();
  return c;
}

CellSize terminal_cell_size(k7_gui::GuiContext& ctx) {
  return cell_size_of(terminal_cell_metrics(ctx, terminal_run_font(RunFont::Regular)));
}

k7_text_job::FontId terminal_run_font(RunFont font) {
  switch (font) {
    case RunFont::Bold: return {kTerminalFontSize, k7_text_job::FontFamily::named("production-code-bold")};
    case RunFont::Italic: return {kTerminalFontSize, k7_text_job::FontFamily::named("production-code-italic")};
    case RunFont::Regular: break;
  }
  return {kTerminalFontSize, k7_text_job::FontFamily::monospace()};
}

namespace {

Color look_up(std::size_t k, const k7_vt::Snapshot& snap, const TerminalColors& colors) {
  // An index past the table becomes the foreground before either lookup uses it. A colour set by
  // the program then wins over the theme's.
  if (k >= k7_vt::kColorCount) k = k7_vt::kForeground;
  if (const auto& o = snap.color_overrides[k]) return Color::from_rgb((*o)[0], (*o)[1], (*o)[2]);
  return colors.table[k];
}

// Colours 0 to 7 have dim versions of their own, and bright ones step down to the normal colour,
// so 9 becomes 1. Names without a dimmer version, such as the background, stay as they are.
std::uint16_t dim_index(std::uint16_t n) {
  if (n <= 7) return static_cast<std::uint16_t>(k7_vt::kDimBlack + n);
  if (n <= 15) return static_cast<std::uint16_t>(n - 8);
  if (n == k7_vt::kForeground) return k7_vt::kDimForeground;
  if (n == k7_vt::kBrightForeground) return k7_vt::kForeground;
  return n;
}

void append_utf8(std::string& out, char32_t c) { k7_json::append_utf8(out, c); }

bool selected(const std::optional<k7_vt::SelectionRange>& sel, k7_vt::Point p) {
  if (!sel) return false;
  if (p.line < sel->start.line || p.line > sel->end.line) return false;
  if ((p.line == sel->start.line || sel->block) && p.column < sel->start.column) return false;
  if ((p.line == sel->end.line || sel->block) && p.column > sel->end.column) return false;
  return true;
}

// Extends the last rectangle when the new one continues it in the same colour: 20 to 30 and 30 to
// 40 become 20 to 40. The exact float comparison works because terminal_scene computes a cell's
// right edge and its neighbour's left edge with the same expression. Cells have to come left to
// right to merge.
void add_fill(std::vector<TerminalFill>& fills, GuiRect r, Color c) {
  if (!fills.empty()) {
    TerminalFill& last = fills.back();
    if (last.color == c && last.rect.top == r.top && last.rect.bottom == r.bottom && last.rect.right == r.left) {
      last.rect.right = r.right;
      return;
    }
  }
  fills.push_back({r, c});
}

}  // namespace

// Dim changes named colours and leaves RGB and indexed ones alone.
Color terminal_cell_color(k7_vt::Color c, bool dim, const k7_vt::Snapshot& snap, const TerminalColors& colors) {
  switch (c.kind()) {
    case k7_vt::Color::Kind::Rgb: return Color::from_rgb(c.r(), c.g(), c.b());
    case k7_vt::Color::Kind::Named: return look_up(dim ? dim_index(c.index()) : c.index(), snap, colors);
    case k7_vt::Color::Kind::Indexed: break;
  }
  return look_up(c.index(), snap, colors);
}

TerminalScene terminal_scene(const k7_vt::Snapshot& snap, Vec2 origin, CellSize cell, bool focused,
                             const TerminalColors& colors) {
  TerminalScene scene;
  scene.origin = origin;
  scene.cell = cell;
  // Snapshot lines count from the top of the live screen, with history negative. Scrolled back by
  // 2, line -2 lands on row 0.
  const int offset = static_cast<int>(snap.display_offset);
  // A focused block cursor is drawn as a cell fill, so that the letter on it can take the surface
  // colour. Other cursors become a mark after the loop.
  const bool block_in_pass = snap.cursor_shape == k7_vt::CursorShape::Block && focused;
  for (const k7_vt::RenderCell& rc : snap.cells) {
    if (rc.flags & (k7_vt::kWideSpacer | k7_vt::kLeadingWideSpacer)) continue;
    const bool wide = (rc.flags & k7_vt::kWideChar) != 0;
    const int span = wide ? 2 : 1;
    const bool inverse = (rc.flags & k7_vt::kInverse) != 0;
    Color fg = terminal_cell_color(rc.fg, (rc.flags & k7_vt::kDim) != 0, snap, colors);
    Color bg = terminal_cell_color(rc.bg, false, snap, colors);
    // Dimming came before the swap, so in a dim inverse cell it is the fill that is dimmed.
    if (inverse) std::swap(fg, bg);
    const int line = rc.point.line + offset;
    const int column = rc.point.column;
    const GuiRect r{origin.x + static_cast<float>(column) * cell.width, origin.y + static_cast<float>(line) * cell.height,
                 origin.x + static_cast<float>(column + span) * cell.width,
                 origin.y + static_cast<float>(line + 1) * cell.height};
    const bool is_cursor = block_in_pass && rc.point == snap.cursor;
    if (is_cursor) {
      add_fill(scene.fills, r, colors.text);
      fg = colors.surface;
    } else if (selected(snap.selection, rc.point)) {
      add_fill(scene.fills, r, colors.selection_fill);
    } else if (!(rc.bg.kind() == k7_vt::Color::Kind::Named && rc.bg.index() == k7_vt::kBackground) || inverse) {
      // The test is on the colour's name, not its value: an RGB background equal to the default
      // one is still filled.
      add_fill(scene.fills, r, bg);
    }

    const bool underline = rc.underline() != k7_vt::Underline::None;
    const bool strikeout = (rc.flags & k7_vt::kStrikeout) != 0;
    TerminalRun* open = scene.runs.empty() ? nullptr : &scene.runs.back();
    const bool open_here = open && open->extendable && open->line == line && open->end_column == column;
    if ((rc.flags & k7_vt::kHidden) || rc.ch == U' ' || rc.ch == U'\t') {
      // A blank paints nothing, so its colour and font need not match the run's. An underlined or
      // struck-out blank is left out instead; the next letter then no longer meets end_column and
      // opens a run at its own column. Hidden cells count as blanks, which keeps later text in
      // place.
      if (open_here && !underline && !strikeout) {
        open->text.push_back(' ');
        open->end_column += 1;
      }
      continue;
    }
    const RunFont font = (rc.flags & k7_vt::kBold)     ? RunFont::Bold
                         : (rc.flags & k7_vt::kItalic) ? RunFont::Italic
                                                       : RunFont::Regular;
    // Wide, non-ASCII and combined characters each get their own run, so a glyph whose advance
    // differs from the cell width cannot shift the text after it.
    const bool ascii = rc.ch < 128 && !wide;
    if (rc.zero_width_count == 0 && ascii && open_here && open->color == fg && open->font == font &&
        open->underline == underline && open->strikeout == strikeout) {
      open->text.push_back(static_cast<char>(rc.ch));
      open->end_column += 1;
      continue;
    }
    TerminalRun run;
    run.font = font;
    append_utf8(run.text, rc.ch);
    for (std::size_t i = 0; i < rc.zero_width_count; ++i) append_utf8(run.text, rc.zero_width[i]);
    run.line = line;
    run.start_column = column;
    run.end_column = column + span;
    run.color = fg;
    run.extendable = rc.zero_width_count == 0 && ascii;
    run.underline = underline;
    run.strikeout = strikeout;
    scene.runs.push_back(std::move(run));
  }

  const int cursor_line = snap.cursor.line + offset;
  if (snap.cursor_shape != k7_vt::CursorShape::Hidden && cursor_line >= 0 &&
      cursor_line < static_cast<int>(snap.rows) && !block_in_pass) {
    const float left = origin.x + static_cast<float>(snap.cursor.column) * cell.width;
    const float top = origin.y + static_cast<float>(cursor_line) * cell.height;
    const float w = cell.width, h = cell.height;
    if (focused && snap.cursor_shape == k7_vt::CursorShape::Underline) {
      scene.cursor = TerminalCursorMark{{left, top + h - 1.5f, left + w, top + h}, colors.text, false};
    } else if (focused && snap.cursor_shape == k7_vt::CursorShape::Beam) {
      scene.cursor = TerminalCursorMark{{left, top, left + 1.5f, top + h}, colors.text, false};
    } else {
      // Unfocused cursors of every visible shape become this outline. The half-unit inset leaves
      // room for the 1-unit stroke: a cell from 10 to 20 is outlined at 10.5 and 19.5.
      scene.cursor =
          TerminalCursorMark{{left + 0.5f, top + 0.5f, left + w - 0.5f, top + h - 0.5f}, colors.text_muted, true};
    }
  }
  return scene;
}

void paint_terminal_scene(k7_gui::GuiContext& ctx, GuiRect content, const TerminalScene& scene) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect({content.left, content.top}, {content.right, content.bottom}, true);
  const k7_gui::Painter painter(list);
  for (const TerminalFill& f : scene.fills) painter.rect_filled(f.rect, 0.0f, f.color);
  for (const TerminalRun& run : scene.runs) {
    // Trailing blanks are cut before layout, so the underline and strikeout, which take their
    // width from the laid-out text, end at the last visible character.
    const std::size_t end = run.text.find_last_not_of(' ');
    if (end == std::string::npos) continue;
    const k7_text_job::FontId font = terminal_run_font(run.font);
    k7_text_job::TextFormat format;
    format.family = font.family;
    format.size = font.size;
    format.color = run.color;
    const auto g = k7_gui::layout_text_galley(ctx, k7_text_job::TextJob::single_section(run.text.substr(0, end + 1), format));
    if (g->glyphs.empty()) continue;
    const float left = scene.origin.x + static_cast<float>(run.start_column) * scene.cell.width;
    const float top = scene.origin.y + static_cast<float>(run.line) * scene.cell.height;
    k7_gui::paint_galley(ctx, list, {left, top}, *g, {.fallback = run.color});
    if (run.underline)
      painter.rect_filled({left, top + scene.cell.height - 1.5f, left + g->size.x, top + scene.cell.height - 0.5f},
                          0.0f, run.color);
    if (run.strikeout)
      painter.rect_filled({left, top + scene.cell.height * 0.5f, left + g->size.x, top + scene.cell.height * 0.5f + 1.0f},
                          0.0f, run.color);
  }
  if (scene.cursor) {
    if (scene.cursor->outline) painter.rect_stroke(scene.cursor->rect, 0.0f, {1.0f, scene.cursor->color});
    else painter.rect_filled(scene.cursor->rect, 0.0f, scene.cursor->color);
  }
  list->PopClipRect();
}

void paint_exited_notice(k7_gui::GuiContext& ctx, GuiRect content, CellSize cell) {
  const k7_text_job::FontId font = terminal_run_font(RunFont::Regular);
  k7_text_job::TextFormat format;
  format.family = font.family;
  format.size = font.size;
  const Color muted = widgets::palette_text_muted();
  format.color = muted;
  const auto g = k7_gui::layout_text_galley(ctx, k7_text_job::TextJob::single_section(std::string(kExitedNotice), format));
  // Centres the notice on a row measured up from the bottom edge. With a bottom of 420, an inset
  // of 6 and 17-high cells, the centre is 405.5. It lines up with the last grid row when the
  // height holds whole rows plus both insets.
  const float centre = (content.bottom - kTerminalInset) - cell.height / 2.0f;
  k7_gui::paint_galley(ctx, nullptr, {content.left + kTerminalInset, centre - g->size.y / 2.0f}, *g, {.fallback = muted});
}

}  // namespace k7_terminal
