// What the main window shows while no session is open: the project's
// avatar and name, a hint and "New session", placed 28 % down the window.
//
//   empty_view_column(region, app, 696.0f);
//
// UI thread only, inside a window.
#pragma once

#include "desktop/k7_app/app.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_app {

inline constexpr std::string_view kChooseSessionHint = "Choose a session or start something new.";
inline constexpr std::string_view kNewSessionLabel = "New session";

// The empty view: column `width` wide, its content after
// k7_timeline::empty_view_top_space of the available height.
void empty_view_column(k7_gui::Region& region, App& app, float width);

// Avatar, project name, hint and "New session" (enabled while the App is
// idle; a click creates a session, or defers it while a switch runs).
void choose_session_view(k7_gui::Region& region, App& app);

}  // namespace k7_app
