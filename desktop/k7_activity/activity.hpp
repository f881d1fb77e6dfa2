// The project folder job slot and the activity indicator's state, as the App
// holds them. The folder chooser and path check (one job at a time) and the
// indicator's render threads are built on these; until then the slot is
// always idle and the indicator does nothing each frame.
#pragma once

#include "gui/k7_gui/context.hpp"

namespace k7_activity {

// The project folder job: idle, or running the folder dialog or a path check.
class FolderJob {
 public:
  bool idle() const { return !running_; }
  bool running() const { return running_; }

 private:
  bool running_ = false;
};

// The activity indicator (native indicators rendered to animated pictures);
// nothing in the program enables native indicators.
class ActivityIndicator {
 public:
  // The per-frame step.
  void update(k7_gui::GuiContext& ctx);
  bool idle() const { return true; }
};

}  // namespace k7_activity
