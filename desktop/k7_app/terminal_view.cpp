/*
 * Stores on the App a captureless function that runs the terminal panel over the App's tabs and
 * project folder, then returns its hide flag and action.
 */
#include "desktop/k7_app/terminal_view.hpp"

#include "desktop/k7_terminal/panel.hpp"

namespace k7_app {

void install_terminal_view(App& app) {
  app.views.terminal = [](k7_gui::GuiContext& ctx, App& a, const std::string& key, bool focus) {
    const k7_terminal::TerminalPanelEnv env{.host = k7_terminal::terminal_host(ctx), .start = {}};
    const k7_terminal::TerminalPanelResult r =
        k7_terminal::terminal_panel(ctx, a.terminals.tabs, key, a.project_directory, focus, env);
    return TerminalOutput{.hide = r.hide, .action = r.action};
  };
}

}  // namespace k7_app
