// The file viewer's layout numbers, apart from drawing so that they can be
// checked alone: the code view's gutter and row window, the zoom rules and
// the fitted, centred, anchored picture and page column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gui/k7_gui/context.hpp"

namespace k7_file_view {

inline constexpr float kMinZoom = 0.25f;
inline constexpr float kMaxZoom = 5.0f;
inline constexpr float kZoomIn = 1.2f;
inline constexpr float kZoomOut = 0.8333333f;

// 7.8 x (decimal digits of the line count) + 16.
float gutter_width(std::size_t line_count);
// The vertical offset that shows 1-based line `line` with three lines above it.
float line_offset(std::uint64_t line);

// The rows [first, last) that meet the band [top, bottom) (points from the
// content's top) of `count` rows of 20 pt: first = floor(top / 20), last =
// ceil(bottom / 20) + 1, moved back to end at `count` and never starting
// before row 0.
struct RowWindow {
  std::size_t first = 0, last = 0;
  friend bool operator==(const RowWindow&, const RowWindow&) = default;
};
RowWindow visible_rows(float top, float bottom, std::size_t count);

float clamp_zoom(float zoom);
// "{:.0f}%" of zoom x 100.
std::string zoom_caption(float zoom);

// A picture of `natural` size in a `viewport`: fitted (never enlarged, 12 pt
// kept free), times the zoom, centred with margins of at least 12.
struct FitLayout {
  k7_gui::Vec2 display;
  k7_gui::Vec2 margin;
};
FitLayout fit_picture(k7_gui::Vec2 natural, k7_gui::Vec2 viewport, float zoom);

// The page column: width max(viewport - 24, 80) x zoom, margin
// max((viewport - width) / 2, 12).
FitLayout page_column(float viewport_width, float zoom);

// The offset after a zoom from `old_zoom` to `new_zoom` that keeps the
// point `anchor` (relative to the viewport's top left) in place, with the
// margins before and after; no component below 0.
k7_gui::Vec2 anchored_offset(k7_gui::Vec2 offset, k7_gui::Vec2 anchor, float old_zoom, float new_zoom,
                             k7_gui::Vec2 old_margin, k7_gui::Vec2 new_margin);

}  // namespace k7_file_view
