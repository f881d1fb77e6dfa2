// The settings modal's geometry: its size for a screen, and the page
// column left beside the page list.
//
//   k7_gui::Vec2 size = settings_window_size(screen);
//   float page_w = settings_page_width(size.x);
//
// Pure; any thread.
#pragma once

#include "gui/k7_gui/response.hpp"

namespace k7_app {

// The page list's column: 168 pt inside an 8-pt margin.
inline constexpr float kSettingsListWidth = 168.0f;

// The screen minus (48, 64), clamped to 320…760 wide and 280…600 high.
k7_gui::Vec2 settings_window_size(k7_gui::Vec2 screen);
// The page body's region: width − 224 by height − 32 (never below 1).
k7_gui::Vec2 settings_page_size(k7_gui::Vec2 window);

}  // namespace k7_app
