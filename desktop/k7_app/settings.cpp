#include "desktop/k7_app/settings.hpp"

#include <algorithm>
#include <cmath>

namespace k7_app {

namespace {

float clamp_axis(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

}  // namespace

k7_gui::Vec2 settings_window_size(k7_gui::Vec2 screen) {
  return {clamp_axis(screen.x - 48.0f, 320.0f, 760.0f), clamp_axis(screen.y - 64.0f, 280.0f, 600.0f)};
}

k7_gui::Vec2 settings_page_size(k7_gui::Vec2 window) {
  // The list column takes 168 + 2 × 8; the page frame 20 on each side and
  // 16 above and below.
  return {std::max(window.x - 224.0f, 1.0f), std::max(window.y - 32.0f, 1.0f)};
}

}  // namespace k7_app
