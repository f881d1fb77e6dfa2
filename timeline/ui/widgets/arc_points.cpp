/*
 * Walks an index range of an arc's even divisions and turns each index into a point.
 */
#include "timeline/ui/widgets/arc_points.hpp"

#include <cmath>

namespace widgets {

std::vector<k7_gui::Vec2> arc_points(const Arc& arc, std::size_t first, std::size_t last) {
  std::vector<k7_gui::Vec2> out;
  if (arc.segments == 0 || first >= last) return out;
  out.reserve(last - first);
  const float cx = (arc.rect.left + arc.rect.right) * 0.5f;
  const float cy = (arc.rect.top + arc.rect.bottom) * 0.5f;
  const double n = static_cast<double>(arc.segments);
  for (std::size_t i = first; i < last; ++i) {
    const double t = static_cast<double>(i) / n;
    // With start 0, end π and 4 segments, index 2 gives t = 0.5 and angle π/2; `end` itself is
    // index 4, so a whole arc needs `last` = segments + 1.
    const double angle = (1.0 - t) * arc.start + t * arc.end;
    const float c = static_cast<float>(std::cos(angle));
    const float s = static_cast<float>(std::sin(angle));
    out.push_back({cx + arc.radius * c, cy + arc.radius * s});
  }
  return out;
}

}  // namespace widgets
