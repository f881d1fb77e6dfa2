// The UI trace's scene of k7-gui-selftest: `ui-trace-hud`, the HUD with an
// action's summary and two warnings, and three flashes 0, 125 and 240 ms
// old, over the gallery's background.
#pragma once

#include "timeline/ui/widgets/scene_runner.hpp"

namespace k7_diagnostics {

widgets::Scene ui_trace_hud_scene();

}  // namespace k7_diagnostics
