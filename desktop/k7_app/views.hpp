// The main window's seams to the views of other subsystems: the team chat
// panel, the files panel, the file viewer, the terminal, the session view
// and the empty state. Each draws into the region it is given and returns
// what the main window applies. The defaults draw nothing and ask for
// nothing; the program installs the real views, tests install scripted ones.
//
//   app.views.team_chat = [](k7_gui::GuiContext&, App&, k7_gui::Vec2) { return ChatPanelOutput{.close = true}; };
//
// UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_app {

struct App;

// What the team chat panel asks for, pinned or floating.
struct ChatPanelOutput {
  std::optional<std::string> file_to_open;
  std::optional<std::string> file_to_attach;
  bool close_requested = false;
  bool pin_toggle_requested = false;
  k7_gui::Rect rect;  // where the chat was drawn
};

// What the terminal panel asks for.
struct TerminalOutput {
  bool hide = false;
  std::optional<std::string> action;  // a UI action name to record
};

struct MainWindowViews {
  // The team chat's content for `size` (the chat's inner size).
  std::function<ChatPanelOutput(k7_gui::GuiContext&, App&, k7_gui::Vec2 size)> team_chat;
  // The files panel's header row; true asks to close the panel.
  std::function<bool(k7_gui::GuiContext&, App&)> files_header;
  // The tree or the search results.
  std::function<void(k7_gui::GuiContext&, App&)> files_body;
  std::function<void(k7_gui::GuiContext&, App&)> file_viewer;
  std::function<TerminalOutput(k7_gui::GuiContext&, App&, const std::string& key, bool focus)> terminal;
  // The opened session's view in a column of `column_width`.
  std::function<void(k7_gui::GuiContext&, App&, float column_width, bool drop_hover)> session_view;
  std::function<void(k7_gui::GuiContext&, App&)> empty_state;
};

}  // namespace k7_app
