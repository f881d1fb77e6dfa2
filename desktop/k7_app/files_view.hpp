// The side panel's views in the main window: the tab row with the panel's
// buttons, the tree or the search results, and the open file's pane.
// Search requests go out through App::send_engine_command; a chosen result
// is recorded as "search_open" and opened like a file that model output
// named (inside the project only).
//
//   install_files_views(app);   // beside install_session_view
//
// UI thread only.
#pragma once

namespace k7_app {

struct App;

void install_files_views(App& app);

}  // namespace k7_app
