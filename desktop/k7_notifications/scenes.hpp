// The notification settings page and the toast as a scene of
// k7-gui-selftest:
//
//   k7-gui-selftest --scene notifications --png n.png [--width 420]
//
// The page "Notifiche e suoni" (one switch off, the notice of a failed
// save) in the settings window's place, and a team message's toast in the
// window's bottom-right corner: at the default 1280 pt, or on a narrow
// window with --width 420. UI thread only.
#pragma once

#include "timeline/ui/widgets/scene_runner.hpp"

namespace k7_notifications {

widgets::Scene notifications_scene();

}  // namespace k7_notifications
