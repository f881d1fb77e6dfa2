// widgets arc_points: the points of a circular arc, shared by the kit's
// spinners and the timeline's activity drawings. Pure; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "gui/k7_gui/response.hpp"

namespace widgets {

// An arc around the centre of `rect` (the mid-point of its corners).
// Angles in radians; with y growing downwards 0 points right and π/2 down.
struct Arc {
  k7_gui::Rect rect;
  float radius = 0.0f;
  double start = 0.0, end = 0.0;
  std::size_t segments = 0;
};

// One point per index i in [first, last): t = i / segments and angle =
// (1 − t)·start + t·end in double precision; the point is centre + (cos,
// sin) × radius, with cosine and sine narrowed to float before they are
// scaled. An empty range, or 0 segments, gives no points. Allocates the
// list only.
std::vector<k7_gui::Vec2> arc_points(const Arc& arc, std::size_t first, std::size_t last);

}  // namespace widgets
