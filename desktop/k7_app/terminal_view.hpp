// The terminal panel in the main window: the view that draws the open
// terminal key's tabs and shells at the bottom of the window.
//
//   install_terminal_view(app);    // app.views.terminal draws terminal_panel
//
// UI thread only.
#pragma once

#include "desktop/k7_app/app.hpp"

namespace k7_app {

void install_terminal_view(App& app);

}  // namespace k7_app
