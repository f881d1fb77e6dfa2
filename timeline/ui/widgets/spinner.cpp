/*
 * Computes the spinner arc and the label shimmer as functions of time, and paints the arc. The
 * painting entry points lead to paint_spinner: spinner allocates its own area, indicator_spinner
 * senses a given rectangle, and live_spinner paints only when no native indicator takes over. No
 * animation state is kept here, so the look depends on the time passed in.
 */
#include "timeline/ui/widgets/spinner.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/native_indicator.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/arc_points.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace widgets {

using k7_gui::Rect;
using k7_gui::Vec2;

SpinnerGeometry spinner_geometry(Rect rect) {
  SpinnerGeometry g;
  g.radius = std::min(rect.width(), rect.height()) * 0.5f - 2.0f;
  const float rounded = std::round(g.radius);
  // The comparison is false for NaN and negative values, and the cap bounds infinity, so the cast
  // only sees numbers it can represent. A 12 x 12 area has radius 4, raised to 8 segments; 40 x 40
  // has radius 18 and 18 segments.
  const std::size_t n = rounded > 0.0f ? static_cast<std::size_t>(std::min(rounded, 1000.0f)) : 0;
  g.segments = std::clamp<std::size_t>(n, 8, 128);
  return g;
}

std::vector<Vec2> arc_shape(Rect rect, double start, double fraction) {
  const SpinnerGeometry g = spinner_geometry(rect);
  // A negative fraction puts the end before the start, so the arc sweeps backward. At t = 0.25 the
  // spinner starts at 90 degrees and sweeps about 59.
  const Arc arc{rect, g.radius, start, start + fraction * 4.0 * std::numbers::pi / 3.0, g.segments};
  return arc_points(arc, 0, g.segments);
}

std::vector<Vec2> spinner_arc(Rect rect, double t) {
  return arc_shape(rect, 2.0 * std::numbers::pi * t, std::sin(t));
}

void paint_spinner(k7_gui::Region& region, Rect rect) {
  // Returning before the repaint request means a spinner out of view does not keep frames coming.
  if (!overlaps(rect, region.clip)) return;
  double t = 0.25;
  if (region.style.animation_time != 0.0f && region.ctx) {
    region.ctx->repaint()->request_after(0.033, "spinner");
    t = region.ctx->time();
  }
  const auto points = spinner_arc(rect, t);
  k7_gui::Painter::current().polyline(points, k7_gui::Stroke{3.0f, palette_text_muted(), k7_gui::StrokeKind::Middle},
                                      false);
}

k7_gui::Response spinner(k7_gui::Region& region) {
  k7_gui::Response r = k7_gui::allocate(*region.ctx, "##spinner", {12, 12}, k7_gui::Sense::Hover);
  k7_gui::report(*region.ctx, r, [] { return k7_gui::WidgetInfo{k7_gui::Role::ProgressIndicator, true}; });
  if (r.visible) paint_spinner(region, r.rect);
  return r;
}

void live_spinner(k7_gui::Region& region, Rect rect, k7_gui::Color background) {
  if (!overlaps(rect, region.clip)) return;
  if (k7_gui::register_native_indicator(region, rect, std::nullopt, background)) return;
  paint_spinner(region, rect);
}

void indicator_spinner(k7_gui::Region& region, Rect rect, k7_gui::Id id, k7_gui::Color background) {
  const k7_gui::Response r = interact_at(*region.ctx, imgui_id_of(id), rect, k7_gui::Sense::Hover);
  // Reported before live_spinner, so the accessibility node exists even when the arc is clipped or
  // drawn natively.
  k7_gui::report(*region.ctx, r, [] { return k7_gui::WidgetInfo{k7_gui::Role::ProgressIndicator, true}; });
  live_spinner(region, rect, background);
}

float shimmer_brightness(std::size_t index, std::size_t count, float time, bool is_static) {
  if (is_static) return 0.0f;
  const float n = static_cast<float>(std::max<std::size_t>(count, 1));
  float cycles = std::isfinite(time) ? time / 1.6f : 0.0f;
  float phase = cycles - std::floor(cycles);
  // Rounding can give exactly 1 for a tiny negative time, which is folded back to 0.
  if (!(phase >= 0.0f && phase < 1.0f)) phase = 0.0f;
  // The centre runs from 6 before the first character to 6 past the count, beyond the reach of 5,
  // so the wrap is not seen. With 8 characters at 0.8 s, phase is 0.5 and centre 4: index 4 gets
  // 1, index 2 gets 0.6.
  const float centre = (n + 12.0f) * phase - 6.0f;
  const float f = 1.0f - std::abs(static_cast<float>(index) - centre) / 5.0f;
  return std::clamp(f, 0.0f, 1.0f);
}

namespace {
// Byte length of the UTF-8 character at `i` (1 for a bad byte).
std::size_t char_len(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, so callers always advance and
  // never step past the end.
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}
}  // namespace

k7_text_job::TextJob weighted_text_job(std::string_view text, float time, bool is_static) {
  std::size_t count = 0;
  // Counted first because the shimmer's path depends on the total; both loops step with char_len,
  // so indices stay below the count.
  for (std::size_t i = 0; i < text.size(); i += char_len(text, i)) ++count;
  const Color muted = palette_text_muted(), bright = palette_text();
  k7_text_job::TextJob job;
  job.sections.reserve(count);
  k7_text_job::TextFormat format;
  format.size = 13.0f;
  format.weight = 500.0f;
  std::size_t index = 0;
  for (std::size_t i = 0; i < text.size(); ++index) {
    const std::size_t len = char_len(text, i);
    format.color = blend_colors(muted, bright, shimmer_brightness(index, count, time, is_static));
    job.append(text.substr(i, len), 0.0f, format);
    i += len;
  }
  return job;
}

}  // namespace widgets
