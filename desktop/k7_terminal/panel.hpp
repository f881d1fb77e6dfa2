// The terminal panel: the tab bar of one terminal key (the terminal icon,
// the tab strip, New, Restart and Hide), and the selected tab's terminal:
// started on first sight, resized with the panel, fed the keyboard, the
// clipboard, the wheel and the pointer, and drawn.
//
//   TerminalPanelResult r = terminal_panel(ctx, app.terminals.tabs, key, app.project_directory, focus, env);
//   if (r.hide) app.terminals.open_keys.erase(key);
//
// A frame holds the emulator lock from the input pass to the end of
// drawing. UI thread only, inside a window; the panel takes the rest of the
// window's space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/k7_terminal/running.hpp"
#include "desktop/k7_terminal/tabs.hpp"
#include "desktop/k7_terminal/view.hpp"
#include "gui/k7_gui/context.hpp"

namespace k7_terminal {

struct TerminalPanelResult {
  // "close_terminal_tab", "select_terminal_tab", "new_terminal_tab" or
  // "restart_terminal_tab".
  std::optional<std::string> action;
  bool hide = false;
};

// What the panel starts shells with.
struct TerminalPanelEnv {
  TerminalHost host;
  StartOptions start;
};

// The host of terminals drawn in `ctx`: repaints through its scheduler,
// passes read from its shared serial, clipboard writes through its window
// command queue.
TerminalHost terminal_host(k7_gui::GuiContext& ctx);

// Whether the context's keyboard focus is the tab's terminal.
bool terminal_has_focus(const k7_gui::GuiContext& ctx, const TerminalTab& tab);

// Hands the colour table to the I/O thread's colour replies (every frame;
// copied only when it changed).
void publish_terminal_colors(TerminalShared& shared, const std::array<k7_gui::Color, k7_vt::kColorCount>& table);

TerminalPanelResult terminal_panel(k7_gui::GuiContext& ctx, TerminalMap& terminals, const std::string& key,
                                   std::string_view project_dir, bool focus, const TerminalPanelEnv& env);

}  // namespace k7_terminal
