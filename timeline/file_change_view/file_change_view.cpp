// Diff rows: gutter, fills, stripes, numbers, tab stops, and the clipping of
// runs of rows.
#include "timeline/file_change_view/file_change_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/file_change/diff_view.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace file_change_view {
namespace {

using file_change::kRowHeight;
using k7_gui::Color;
using k7_gui::Rect;
using k7_text_job::FontFamily;
using k7_text_job::FontId;
using k7_text_job::TextFormat;
using k7_text_job::TextJob;

constexpr FontId kMono{file_change::kCodeSize, FontFamily::monospace()};
// Row fills of changed lines (premultiplied), the same in light and dark.
constexpr Color kDeletedFill = Color::from_rgba_premultiplied(23, 11, 13, 24);
constexpr Color kAddedFill = Color::from_rgba_premultiplied(11, 21, 19, 24);
constexpr float kStripeWidth = 2.0f;
constexpr float kNoteSize = 12.0f;
constexpr std::string_view kNoFinalNewline = "No newline at end of file";
// The height a folded segment reserves before it was first drawn: its
// controls row.
constexpr double kFoldedSegmentEstimate = 22.0;
// Lines longer than this keep their tabs as the layout draws them (four
// spaces) rather than being re-measured at every tab: the expansion
// measures the row so far at each tab, which a huge line cannot afford.
constexpr std::size_t kMaxTabExpandedBytes = 64 * 1024;

std::uint64_t g_rows_laid_out = 0;

// The inputs every row of a view shares in one frame.
struct RowMetrics {
  float digit = 0;       // width of '0' in the code font
  float gutter = 0;      // (digits + 3) digit widths
  float available = 0;   // the region's available width
  float wrap = 0;        // the text's wrap width
  float pixels_per_point = 1;
};

RowMetrics row_metrics(const k7_gui::Region& region, const FileDiffView& view) {
  k7_gui::GuiContext& ctx = *region.ctx;
  RowMetrics m;
  m.digit = fonts::digit_width(ctx, kMono);
  m.gutter = static_cast<float>(view.number_digits + 3) * m.digit;
  m.available = std::max(region.available.x, 0.0f);
  m.wrap = view.text_view ? std::numeric_limits<float>::infinity()
                          : std::max(m.available - m.gutter - 2 * m.digit, m.digit);
  m.pixels_per_point = ctx.viewport().pixels_per_point;
  return m;
}

// A row's height before it is drawn: 24 points per row its length would
// wrap into, plus the note. Text views never wrap, so theirs is exact.
float estimated_height(const diff::DiffLine& line, const RowMetrics& m) {
  float rows = 1;
  if (std::isfinite(m.wrap) && m.wrap > 0) {
    const double width = static_cast<double>(line.body().size()) * m.digit;
    rows = static_cast<float>(std::max(1.0, std::ceil(width / m.wrap)));
  }
  return kRowHeight * rows + (line.no_final_newline ? kRowHeight : 0.0f);
}

void ensure_heights(FileDiffView& view, const RowMetrics& m) {
  file_change::RowHeights& heights = view.row_heights;
  if (heights.size() == view.lines.size() && heights.matches(m.wrap, m.pixels_per_point, m.digit)) return;
  std::vector<float> estimates;
  estimates.reserve(view.lines.size());
  for (const auto& line : view.lines) estimates.push_back(estimated_height(line, m));
  heights.reset(std::move(estimates), m.wrap, m.pixels_per_point, m.digit);
  view.segment_heights.assign(view.segments.size(), -1.0f);
}

void reserve(float width, double height) {
  if (height > 0.0) ImGui::Dummy({width, static_cast<float>(height)});
}

// The job with every tab re-placed so that it ends at the next stop, stops
// falling every two space widths from the row start. After a piece that
// ends in a tab, x is where the job so far ends (its last row) and r = x
// mod s; the tab goes in with leading space s − r − t (t: a lone tab's
// width), so it ends at x − r + s. While nothing can have wrapped, x is
// carried forward from that stop by the next piece's width instead of
// laying the whole job out again; past a possible wrap it is measured.
TextJob tab_expanded_job(k7_gui::GuiContext& ctx, const TextJob& line_job) {
  TextJob out;
  out.wrap = line_job.wrap;
  out.halign = line_job.halign;
  float x = 0;  // end of the job so far, while it fits on one row
  for (std::size_t k = 0; k < line_job.sections.size(); ++k) {
    const auto& slot = line_job.sections.slot(k);
    const TextFormat& format = line_job.sections.format(k);
    const FontId font{format.size, format.family};
    std::string_view text = std::string_view(line_job.text).substr(slot.byte_start, slot.byte_end - slot.byte_start);
    float leading = slot.leading_space;
    if (text.empty()) {
      out.append("", leading, format);
      x += leading;
      continue;
    }
    while (!text.empty()) {
      const std::size_t tab = text.find('\t');
      const std::string_view piece = tab == std::string_view::npos ? text : text.substr(0, tab);
      text.remove_prefix(tab == std::string_view::npos ? text.size() : tab + 1);
      const fonts::EndMetrics piece_metrics =
          fonts::text_end_metrics(ctx, TextJob::single_section(std::string(piece), format), font, format.color);
      out.append(piece, leading, format);
      x += leading + piece_metrics.end_x;
      leading = 0;
      if (tab == std::string_view::npos) break;
      if (x > out.wrap.max_width) x = fonts::text_end_metrics(ctx, out, font, format.color).end_x;
      const float s = piece_metrics.two_spaces;
      const float t = piece_metrics.tab;
      float r = s > 0 ? std::fmod(x, s) : 0.0f;
      if (r < 0) r += s;
      out.append("\t", s - r - t, format);
      x = x - r + s;
    }
  }
  return out;
}

// The layout job of line `i`: its own job at the row's wrap width, or its
// cached tab-expanded form.
const TextJob& row_job(k7_gui::GuiContext& ctx, FileDiffView& view, std::size_t i, const RowMetrics& m) {
  file_change::line_job(view, i);
  TextJob& job = view.lines[i].job.edit();
  job.wrap.max_width = m.wrap;
  if (job.text.find('\t') == std::string::npos || job.text.size() > kMaxTabExpandedBytes) return job;
  auto it = view.tab_layouts.find(i);
  if (it != view.tab_layouts.end() && it->second.wrap_width == m.wrap &&
      it->second.pixels_per_point == m.pixels_per_point && it->second.digit_width == m.digit)
    return it->second.job;
  file_change::TabLayout layout{tab_expanded_job(ctx, job), m.wrap, m.pixels_per_point, m.digit};
  auto& stored = view.tab_layouts.insert_or_assign(i, std::move(layout)).first->second;
  return stored.job;
}

std::string row_label(const diff::DiffLine& line, const std::optional<std::uint64_t>& number) {
  const std::string_view what = line.kind == '+' ? "Added line" : line.kind == '-' ? "Deleted line" : "Line";
  return number ? fmt::format("{} {}", what, *number) : std::string(what);
}

}  // namespace

void show_visible_segments(k7_gui::Region&, const DiffSegment& segment, FileDiffView&, const LineRun& draw_lines) {
  if (!segment.hidden) draw_lines(segment.start, segment.end);
}

k7_gui::Response show_file_diff(k7_gui::Region& region, FileDiffView& view, std::size_t i) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // The caller's width (a card's frame narrows it), the current clip.
  k7_gui::Region here = k7_gui::current_region(ctx);
  here.available.x = region.available.x;
  const RowMetrics m = row_metrics(here, view);
  ensure_heights(view, m);
  ++g_rows_laid_out;

  const diff::DiffLine& line = view.lines[i];
  const auto galley = k7_gui::layout_text_galley(ctx, row_job(ctx, view, i, m));
  const float h = std::max(galley->size.y, kRowHeight);
  const float width = std::max(m.available, galley->size.x + m.gutter + 2 * m.digit);
  const float note = line.no_final_newline ? kRowHeight : 0.0f;
  const auto id = ImGui::GetID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(i + 1)));
  const k7_gui::Response r = k7_gui::allocate_id(ctx, id, {width, h + note}, k7_gui::Sense::Hover);
  view.row_heights.set_measured(i, h + note);

  const auto number = line.new_number ? line.new_number : line.old_number;
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Label, r.enabled, row_label(line, number), std::nullopt,
                              std::string(line.body())};
  });
  if (!r.visible) return r;

  const k7_gui::Painter painter = k7_gui::Painter::current();
  const Rect row = r.rect;
  if (!view.text_view && (line.kind == '-' || line.kind == '+')) {
    painter.rect_filled(row, 0.0f, line.kind == '-' ? kDeletedFill : kAddedFill);
    painter.rect_filled({row.left, row.top, row.left + kStripeWidth, row.top + h}, 0.0f,
                        line.kind == '-' ? file_change::kDeletedStripe : file_change::kAddedStripe);
  }
  const Color weak = widgets::current_style(ctx).visuals.weak_text_color;
  if (number) {
    TextFormat format;
    format.family = kMono.family;
    format.size = kMono.size;
    format.color = weak;
    const auto digits = k7_gui::layout_text_galley(ctx, TextJob::single_section(std::to_string(*number), format));
    painter.galley(ctx, {row.left + m.gutter - m.digit - digits->size.x, row.top + kRowHeight / 2 - digits->size.y / 2},
                   *digits, {.fallback = weak});
  }
  // The text, clipped to its column.
  ImGui::PushClipRect({row.left + m.gutter + m.digit, row.top}, {row.left + width - m.digit, row.top + h}, true);
  painter.galley(ctx, {row.left + m.gutter + m.digit, row.top}, *galley, {.fallback = widgets::palette_text()});
  ImGui::PopClipRect();
  if (line.no_final_newline) {
    const auto text = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(kNoFinalNewline, kNoteSize, 400.0f, weak));
    painter.galley(ctx, {row.left + m.gutter + m.digit, row.top + h + kRowHeight / 2 - text->size.y / 2}, *text,
                   {.fallback = weak});
  }
  return r;
}

void show_line_run(k7_gui::Region& region, FileDiffView& view, std::size_t start, std::size_t end) {
  end = std::min(end, view.lines.size());
  if (start >= end) return;
  k7_gui::Region here = k7_gui::current_region(*region.ctx);
  here.available.x = region.available.x;
  const RowMetrics m = row_metrics(here, view);
  ensure_heights(view, m);
  const file_change::RowHeights& heights = view.row_heights;

  const double base = heights.prefix(start);
  const float top = ImGui::GetCursorScreenPos().y;
  std::size_t first = heights.row_at(base + (here.clip.top - top));
  first = std::clamp(first, start, end);
  reserve(m.available, heights.prefix(first) - base);
  std::size_t i = first;
  for (; i < end && ImGui::GetCursorScreenPos().y < here.clip.bottom; ++i) show_file_diff(here, view, i);
  reserve(m.available, heights.prefix(end) - heights.prefix(i));
}

void show_diff_segments(k7_gui::Region& region, FileDiffView& view, const SegmentRenderer& renderer) {
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {spacing.x, 0.0f});
  const LineRun draw_lines = [&](std::size_t start, std::size_t end) { show_line_run(region, view, start, end); };
  k7_gui::Region here = k7_gui::current_region(*region.ctx);
  here.available.x = region.available.x;
  const RowMetrics m = row_metrics(here, view);
  ensure_heights(view, m);
  if (view.segment_heights.size() != view.segments.size()) view.segment_heights.assign(view.segments.size(), -1.0f);
  // Segments wholly outside the clip are not laid out: they reserve their
  // height (a shown one its rows', a folded one what it measured when last
  // drawn, else one controls row), consecutive ones in one piece.
  double pending = 0.0;
  for (std::size_t s = 0; s < view.segments.size(); ++s) {
    const DiffSegment segment = view.segments[s];
    const double estimate =
        !segment.hidden ? view.row_heights.prefix(segment.end) - view.row_heights.prefix(segment.start)
        : view.segment_heights[s] >= 0.0f ? view.segment_heights[s]
                                          : kFoldedSegmentEstimate;
    const double top = ImGui::GetCursorScreenPos().y + pending;
    if (top + estimate < here.clip.top || top > here.clip.bottom) {
      pending += estimate;
      continue;
    }
    reserve(m.available, pending);
    pending = 0.0;
    const float before = ImGui::GetCursorPosY();
    ImGui::PushID(static_cast<int>(s));
    k7_gui::Region inner = k7_gui::current_region(*region.ctx);
    inner.available.x = region.available.x;
    renderer(inner, segment, view, draw_lines);
    ImGui::PopID();
    if (segment.hidden) view.segment_heights[s] = ImGui::GetCursorPosY() - before;
  }
  reserve(m.available, pending);
  ImGui::PopStyleVar();
}

void show_diff_lines(k7_gui::Region& region, FileDiffView& view, const SegmentRenderer& renderer) {
  if (!view.text_view) {
    show_diff_segments(region, view, renderer);
    return;
  }
  widgets::ScrollAreaOptions area_options;
  area_options.axis = widgets::ScrollAxis::Horizontal;
  widgets::scroll_area(region, "file-lines", area_options,
                       [&](k7_gui::Region& inner) { show_diff_segments(inner, view, renderer); });
}

std::uint64_t rows_laid_out() { return g_rows_laid_out; }

}  // namespace file_change_view
