// The terminal panel's scene for k7-gui-selftest: two tabs, the second
// selected, focused and fed a byte stream (a file, or a sample of colours,
// bold, italic, dim, underline, CJK and emoji), with a selection and the
// block cursor.
//
//   scenes.push_back(k7_terminal::terminal_panel_scene());
#pragma once

#include "timeline/ui/widgets/scene_runner.hpp"

namespace k7_terminal {

widgets::Scene terminal_panel_scene();

}  // namespace k7_terminal
