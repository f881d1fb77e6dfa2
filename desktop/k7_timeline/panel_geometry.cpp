/*
 * Places the timeline's overlays by plain arithmetic on the values passed in, with no state
 * between calls. The bottom fade and the "Jump to latest" decision share content_below and the
 * same 0.5-point limit, so they agree on when content lies below. Fades are laid out in the
 * visible intersection, while scroll distances use the full viewport.
 */
#include "desktop/k7_timeline/panel_geometry.hpp"

#include <algorithm>

namespace k7_timeline {

namespace {

// Written as negated comparisons so that a NaN edge also counts as empty.
bool empty(const k7_gui::Rect& r) { return !(r.left < r.right) || !(r.top < r.bottom); }

}  // namespace

float content_below(float content_height, float bottom_padding, float viewport_height, float scroll) {
  // The clamp comes before the subtraction, so overscroll gives a negative result: content 1000,
  // padding 40, viewport 600 and scroll 450 give 440 - 450 = -10.
  return std::max(0.0f, content_height + bottom_padding - viewport_height) - scroll;
}

EdgeFades edge_fades(k7_gui::Rect viewport, k7_gui::Rect clip, float scroll, float content_height,
                     float bottom_padding) {
  const k7_gui::Rect r{std::max(viewport.left, clip.left), std::max(viewport.top, clip.top),
                       std::min(viewport.right, clip.right), std::min(viewport.bottom, clip.bottom)};
  EdgeFades out;
  if (empty(r)) return out;
  // Half the height keeps the two bands from overlapping: a 30-point area gets 15 each, a
  // 100-point one 24 each.
  const float m = std::min(r.height() * 0.5f, kFadeMax);
  if (scroll > 0.5f) out.top = k7_gui::Rect{r.left, r.top, r.right, r.top + m};
  // The unclipped viewport height is used, because clipping hides part of the view without
  // changing how far it scrolls.
  if (content_below(content_height, bottom_padding, viewport.height(), scroll) > 0.5f)
    out.bottom = k7_gui::Rect{r.left, r.bottom - m, r.right, r.bottom};
  return out;
}

bool jump_to_latest_wanted(bool follow_bottom, float content_height, float bottom_padding, float viewport_height,
                           float scroll) {
  return !follow_bottom && content_below(content_height, bottom_padding, viewport_height, scroll) > 0.5f;
}

std::optional<k7_gui::Vec2> jump_to_latest_position(k7_gui::Rect composer, float t) {
  if (empty(composer)) return std::nullopt;
  const float half = kJumpButtonSize / 2.0f;
  // With the composer's top at 600 and t = 1, the top-left y is 600 - 22 - 16 = 562, which puts
  // the centre at 578.
  return k7_gui::Vec2{(composer.left + composer.right) / 2.0f - half,
                      composer.top - 16.0f - 6.0f + 8.0f * (1.0f - t) - half};
}

}  // namespace k7_timeline
