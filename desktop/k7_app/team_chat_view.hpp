// The team chat panel's view as the main window calls it, pinned or
// floating: the chat's own drawing with the program's project folder, the
// panel's placement and the agent mode, its output mapped onto what the
// main window applies.
//
//   install_team_chat_view(app);   // beside install_session_view
//
// UI thread only.
#pragma once

#include "desktop/k7_app/views.hpp"
#include "desktop/k7_team_chat/chat_types.hpp"

namespace k7_app {

struct App;

// The chat's requests as the main window's: open_preview → file_to_open,
// attach_to_session → file_to_attach, hide_chat → close_requested,
// toggle_placement → pin_toggle_requested.
ChatPanelOutput chat_panel_output(const k7_team_chat::ChatViewOutput& out);

void install_team_chat_view(App& app);

}  // namespace k7_app
