// The update dialog as a scene of k7-gui-selftest:
//
//   k7-gui-selftest --scene update-dialog --png u.png [--phase NAME]
//
// Without --phase every phase and notice on one page, each as the dialog
// draws it; with --phase (idle, idle-info, idle-check-failed,
// idle-download-failed, checking, downloading, downloading-restart,
// ready-chat, ready, ready-unknown) that one as the modal over 1280 × 800.
// UI thread only.
#pragma once

#include "timeline/ui/widgets/scene_runner.hpp"

namespace k7_updates {

widgets::Scene update_dialog_scene();

}  // namespace k7_updates
