// The settings window and the menus as scenes of k7-gui-selftest:
//
//   k7-gui-selftest --scene settings [--page N] --png s.png
//   k7-gui-selftest --scene menus --png m.png
//
// "settings" draws the whole window (app_layout, no engine) with the
// settings open on page N (0 to 5, default 0); "menus" draws the
// application menu, the project menu with three recent projects and
// without a client state, and an option list with and without a match,
// each in its menu frame. UI thread only.
#pragma once

#include "timeline/ui/widgets/scene_runner.hpp"

namespace k7_app {

widgets::Scene settings_scene();
widgets::Scene menus_scene();

}  // namespace k7_app
