// widgets scroll_area: the kit's one scroll area — one axis, a maximum size,
// shrinking to its content, scroll-into-view, and floating scroll bars.
//
//   ScrollAreaOptions options;                            // vertical, unbounded, 64 × 64 minimum scrolled size
//   options.max_size = 180;
//   ScrollAreaOutput out = widgets::scroll_area(region, "k7-permissions", options, [&](k7_gui::Region& inner) {
//     ...rows...;
//     if (focused) widgets::scroll_into_view(inner, row_rect);
//   });
//   options.edge_fade = widgets::palette_surface();      // the tab strip's 24-pt fades at hidden edges
//
// Size along the scrolled axis: the available size capped at `max_size`, at
// least `min_scrolled_size`, then (with `auto_shrink`) no more than the
// content measured in the last pass. The other axis: a vertical area takes
// the available width; a horizontal one is as tall as its content. When the
// content's size changes the size it gives, the pass is discarded so the
// rendered pass is laid out at the right size (the first frame of an area
// costs one discarded pass).
//
// The wheel scrolls the area under the pointer; an area that cannot scroll
// that way hands the wheel to the one around it. The bars float over the
// content (they take no layout space), drawn in the kit's `ScrollStyle`
// (style.hpp): 4 wide, 0 from the outer edge, the handle at least 12 long,
// the handle's opacity 0.15 at rest, 0.3 while the pointer is over the area
// and 0.5 while the pointer is on the bar or drags it. A bar shows only
// while the content is longer than the area; it reports a "Slider" node
// labelled "Scroll bar" with the position in per cent as its value.
//
// The scroll position is kept by ImGui under the area's id (the id text in
// the current ImGui id scope: push ids to keep areas of repeated content
// apart); the measured content in GUI memory under the same id. UI thread
// only, inside a window.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace widgets {

enum class ScrollAxis : std::uint8_t { Vertical, Horizontal };

struct ScrollAreaOptions {
  ScrollAxis axis = ScrollAxis::Vertical;
  // Largest size along the axis (points); NaN, infinite or <= 0: unbounded.
  float max_size = std::numeric_limits<float>::infinity();
  // The least size along the axis while the content needs scrolling.
  k7_gui::Vec2 min_scrolled_size{64, 64};
  // Along the axis, no larger than the content.
  bool auto_shrink = true;
  // Scroll to this offset (points from the start) in this frame; clamped to
  // what the content allows.
  std::optional<float> scroll_to;
  // Follow the end: an area scrolled to its end (or shown for the first
  // time) stays at the end when its content grows; scrolling away from the
  // end stops following until the end is reached again. `scroll_to` wins.
  bool stick_to_end = false;
  // When set, `edge_fade_width`-point gradients in this colour over the
  // hidden edges, clipped to the area: opaque at the edge, transparent
  // inward; at the start while scrolled away from it, at the end while
  // content remains beyond it. Painted over the content, under the bar.
  std::optional<k7_gui::Color> edge_fade;
  float edge_fade_width = 24.0f;
};

struct ScrollAreaOutput {
  k7_gui::Id id;            // the area's id (its memory entry)
  k7_gui::Rect rect;        // the visible area, screen points
  k7_gui::Vec2 content_size;  // measured in this pass
  float offset = 0.0f;      // along the axis, points from the start
  float max_offset = 0.0f;  // 0 when nothing needs scrolling
  ScrollAxis axis = ScrollAxis::Vertical;

  // Scrolled away from the start / content remains past the end.
  bool before_hidden() const { return offset > 0.5f; }
  bool after_hidden() const { return offset < max_offset - 0.5f; }
};

using ScrollContent = std::function<void(k7_gui::Region& inner)>;

// Lays `content` out in the scroll area `id` and allocates the area's
// rectangle in the surrounding layout.
ScrollAreaOutput scroll_area(k7_gui::Region& region, std::string_view id, const ScrollAreaOptions& options,
                             const ScrollContent& content);

// Inside a scroll area's content: scrolls it as little as needed to show
// `rect` (screen points) along the area's axis. When it moves, the pass is
// discarded so the rendered pass shows the new position. Outside any area:
// nothing.
enum class ScrollAlign : std::uint8_t {
  Nearest,  // as little as needed (nothing when already visible)
  Center,   // the rectangle's centre at the area's centre, visible or not
};
void scroll_into_view(k7_gui::Region& inner, k7_gui::Rect rect, ScrollAlign align = ScrollAlign::Nearest);

// Inside a scroll area's content: the innermost area's visible rectangle
// (screen points), none outside any area. Content that lies outside it this
// frame need not be drawn.
std::optional<k7_gui::Rect> scroll_area_clip(const k7_gui::Region& inner);
// Whether `rect` (screen points) meets the innermost area's visible
// rectangle; true outside any area.
bool visible_in_scroll_area(const k7_gui::Region& inner, k7_gui::Rect rect);

// The handle's geometry along the axis of a bar `track` points long for
// `visible` of `content` points scrolled by `offset` of `max_offset`:
// start from the track's start, and length (at least `min_length`, at most
// the track).
struct ScrollHandle {
  float start = 0.0f, length = 0.0f;
  friend bool operator==(const ScrollHandle&, const ScrollHandle&) = default;
};
ScrollHandle scroll_handle(float track, float visible, float content, float offset, float max_offset,
                           float min_length);

}  // namespace widgets
