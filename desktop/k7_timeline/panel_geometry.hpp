// Where the session panel's overlays go: the fade bands at the timeline's
// top and bottom edges, whether "Jump to latest" is wanted, and where its
// 32-point button floats above the composer.
//
//   const EdgeFades f = edge_fades(viewport, clip, scroll, content, padding);
//   if (auto at = jump_to_latest_position(composer, t)) place_button(*at);
//
// Pure functions; any thread.
#pragma once

#include <optional>

#include "gui/k7_gui/response.hpp"

namespace k7_timeline {

inline constexpr float kFadeMax = 24.0f;
inline constexpr float kJumpButtonSize = 32.0f;

struct EdgeFades {
  // From the surface colour at the top edge to transparent below it.
  std::optional<k7_gui::Rect> top;
  // From transparent to the surface colour at the bottom edge.
  std::optional<k7_gui::Rect> bottom;
};

// The content left below the viewport: content + padding − viewport height
// (at least 0) − scroll.
float content_below(float content_height, float bottom_padding, float viewport_height, float scroll);

// Bands of min(half the height, 24) points inside viewport ∩ clip: the top
// one while scrolled more than 0.5 points, the bottom one while more than
// 0.5 points of content lie below. None for an empty intersection.
EdgeFades edge_fades(k7_gui::Rect viewport, k7_gui::Rect clip, float scroll, float content_height,
                     float bottom_padding);

// Wanted while not following the bottom and more than 0.5 points lie below.
bool jump_to_latest_wanted(bool follow_bottom, float content_height, float bottom_padding, float viewport_height,
                           float scroll);

// The button's top-left for the shown fraction t (0..1): centred on the
// composer, its centre 22 points above the composer's top when t is 1 and 8
// points lower when t is 0. None for an empty composer rectangle.
std::optional<k7_gui::Vec2> jump_to_latest_position(k7_gui::Rect composer, float t);

}  // namespace k7_timeline
