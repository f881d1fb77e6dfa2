// k7_gui shortcuts: one matcher over the frame's ordered input events.
//
//   if (consume_shortcut(ctx, {.ctrl = true}, Key::B)) toggle_sidebar();
//
// A shortcut matches a key press (not a release) whose modifiers are exactly
// the given ones (Ctrl+Shift+B does not match Ctrl+B; the command modifier is
// Ctrl). The first unconsumed match is marked consumed, so a later matcher
// or view in the same frame does not see it again. UI thread only.
#pragma once

#include <span>

#include "gui/k7_gui/input.hpp"

namespace k7_gui {

class GuiContext;

// True when this frame holds an unconsumed press of `key` with exactly
// `mods`; that press is then consumed.
bool consume_shortcut(GuiContext& ctx, Modifiers mods, Key key);

// The same test on a list of events (the matcher itself).
bool consume_shortcut(std::span<FrameEvent> events, Modifiers mods, Key key);

// True when `key` went down in this frame, with any modifiers, whoever
// consumed it; consumes nothing.
bool key_pressed(GuiContext& ctx, Key key);

}  // namespace k7_gui
