// The main window's per-frame Leafsmith step, and the link as the program
// sets it up for its window.
//
//   if (auto path = leafsmith_take_open_request(app.leafsmith, ctx)) open it in the viewer;
//
// UI thread.
#pragma once

#include <optional>
#include <string>

#include "desktop/k7_app/app_types.hpp"
#include "desktop/k7_leafsmith/link.hpp"
#include "gui/k7_gui/context.hpp"

namespace k7_app {

// Notes whether the window has the keyboard focus; when a Leafsmith tool
// call ended after starting while the window was focused, gives the window
// the focus now and again a moment later; when one completed, asks
// Leafsmith for its active document; returns the active document's path
// once it is there (taking it out of the slot).
std::optional<std::string> leafsmith_take_open_request(LeafsmithState& state, k7_gui::GuiContext& ctx);

// The link for the window of `ctx`: its focus command raises the window
// (from any thread), its repaint asks for a frame.
k7_leafsmith::LeafsmithLink leafsmith_link_for(k7_gui::GuiContext& ctx);

// Fills the file viewer's Leafsmith seam: which files show through
// Leafsmith, their render jobs and "Edit in Leafsmith".
void install_leafsmith_hooks(k7_gui::GuiContext& ctx);

}  // namespace k7_app
