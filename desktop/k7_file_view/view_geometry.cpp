/*
 * Stateless arithmetic that turns scroll positions, sizes and zoom into layout numbers. Code rows
 * are 20 pt high both in the offset and in the row window. The margins of a picture or page before
 * and after a zoom are what anchored_offset needs to hold a point still.
 */
#include "desktop/k7_file_view/view_geometry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace k7_file_view {

float gutter_width(std::size_t line_count) {
  int digits = 1;
  for (std::size_t n = line_count; n >= 10; n /= 10) ++digits;
  return 7.8f * static_cast<float>(digits) + 16.0f;
}

float line_offset(std::uint64_t line) { return static_cast<float>(line > 4 ? line - 4 : 0) * 20.0f; }

RowWindow visible_rows(float top, float bottom, std::size_t count) {
  if (count == 0) return {};
  // NaN, infinite and negative positions become row 0, because casting them to an unsigned integer
  // is undefined.
  const auto row = [](float y) { return std::isfinite(y) && y > 0 ? static_cast<std::size_t>(y) : std::size_t{0}; };
  std::size_t first = row(std::floor(top / 20.0f));
  std::size_t last = row(std::ceil(bottom / 20.0f)) + 1;
  if (last < first) last = first;
  // With 40 rows, top 1000 and bottom 1100 give [50, 56), which moves back to [34, 40) and keeps
  // its six rows.
  if (last > count) {
    const std::size_t length = last - first;
    last = count;
    first = length >= count ? 0 : count - length;
  }
  return {first, last};
}

float clamp_zoom(float zoom) { return std::isfinite(zoom) ? std::clamp(zoom, kMinZoom, kMaxZoom) : 1.0f; }

std::string zoom_caption(float zoom) { return fmt::format("{:.0f}%", zoom * 100.0f); }

FitLayout fit_picture(k7_gui::Vec2 natural, k7_gui::Vec2 viewport, float zoom) {
  const float nx = std::max(natural.x, 1.0f), ny = std::max(natural.y, 1.0f);
  // 1600 x 800 in a viewport of 824 x 624 takes min(0.5, 0.75, 1) = 0.5: at zoom 1, 800 x 400 with
  // margins 12 and 112.
  const float fit = std::min({std::max(viewport.x - 24.0f, 1.0f) / nx, std::max(viewport.y - 24.0f, 1.0f) / ny, 1.0f});
  FitLayout out;
  out.display = {natural.x * fit * zoom, natural.y * fit * zoom};
  out.margin = {std::max((viewport.x - out.display.x) * 0.5f, 12.0f), std::max((viewport.y - out.display.y) * 0.5f, 12.0f)};
  return out;
}

FitLayout page_column(float viewport_width, float zoom) {
  FitLayout out;
  out.display.x = std::max(viewport_width - 24.0f, 80.0f) * zoom;
  out.margin.x = std::max((viewport_width - out.display.x) * 0.5f, 12.0f);
  return out;
}

k7_gui::Vec2 anchored_offset(k7_gui::Vec2 offset, k7_gui::Vec2 anchor, float old_zoom, float new_zoom,
                             k7_gui::Vec2 old_margin, k7_gui::Vec2 new_margin) {
  const float ratio = old_zoom > 0 ? new_zoom / old_zoom : 1.0f;
  // Offset 100, anchor 50 and margins 12, zoomed from 1 to 2, give (100 + 50 - 12) * 2 + 12 - 50 =
  // 238.
  return {std::max((offset.x + anchor.x - old_margin.x) * ratio + new_margin.x - anchor.x, 0.0f),
          std::max((offset.y + anchor.y - old_margin.y) * ratio + new_margin.y - anchor.y, 0.0f)};
}

}  // namespace k7_file_view
