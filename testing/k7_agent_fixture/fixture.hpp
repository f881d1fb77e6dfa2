// k7_agent_fixture: one screen of kit widgets at fixed places, so that the
// agent runner can be driven and tested before any view exists.
//
//   k7_gui::HeadlessDriver gui({.nodes = true});
//   k7_agent_fixture::install(gui.gui());        // fonts and the dark palette
//   k7_agent_fixture::FixtureScreen screen;
//   gui.frame(std::ref(screen));                 // or hand it to the runner
//
// One root area without padding or border (k7_gui::fullscreen_window), so
// its clip is the viewport. At 1280 x 800 points:
//   "Send" button (tooltip "Sends the message"; each click adds 1 to the
//     painted "Send clicked N"), "Save" and a disabled "Delete" in the top
//     row; a second "Save" is the last item of the list, after "Row 49";
//   "Wrap lines" switch row; "Message" text field (Enter paints
//     "Submitted: " + its text and empties it); "Open docs" (opens
//     kUrl) and "Copy greeting" (copies kGreeting);
//   "Corner" 100 x 40 at (-20, -10); "Edge" 80 x 28 with its left edge on
//     the viewport's right edge;
//   "Row 0" .. "Row 49" in a list 300 points high at y = 200, one row every
//     32 points, laid out whole;
//   "Drag me", a 40 x 40 handle at (600, 80), painting "Dragged X Y" (the
//     total drag in whole points); "Ready" painted once the clock passes 1 s.
// UI thread only.
#pragma once

#include <string>

#include "gui/k7_gui/context.hpp"

namespace k7_agent_fixture {

inline constexpr const char* kUrl = "https://example.com/docs";
inline constexpr const char* kGreeting = "hello from the fixture";

// Fonts and the default (dark) palette for the context.
void install(k7_gui::GuiContext& ctx);

struct FixtureScreen {
  int send_clicks = 0;
  bool wrap = false;
  std::string message;
  std::string submitted;  // empty until the first Enter
  bool has_submitted = false;
  k7_gui::Vec2 dragged;   // total drag of the handle, points

  void operator()(k7_gui::GuiContext& ctx);
};

}  // namespace k7_agent_fixture
