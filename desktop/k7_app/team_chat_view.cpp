/*
 * Draws the chat panel through a view function stored on the App, then carries the chat's output
 * fields over to the names the main window reads, so the two sides keep separate output types.
 */
#include "desktop/k7_app/team_chat_view.hpp"

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_team_chat/view.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_app {

ChatPanelOutput chat_panel_output(const k7_team_chat::ChatViewOutput& out) {
  ChatPanelOutput panel;
  panel.file_to_open = out.open_preview;
  panel.file_to_attach = out.attach_to_session;
  panel.close_requested = out.hide_chat;
  panel.pin_toggle_requested = out.toggle_placement;
  return panel;
}

// The stored function captures nothing; it works on the App passed with the call.
void install_team_chat_view(App& app) {
  app.views.team_chat = [](k7_gui::GuiContext& ctx, App& a, k7_gui::Vec2 size) {
    // The header reads the placement from the chat.
    a.team_chat.pinned = a.team_chat_pinned;
    k7_gui::Region region = k7_gui::current_region(ctx);
    return chat_panel_output(
        k7_team_chat::team_chat_view(region, a.team_chat, size, a.project_directory, a.agent_mode));
  };
}

}  // namespace k7_app
