/*
 * Searches the frame's input events in order for a key press; consume_shortcut marks the press it
 * takes, while key_pressed leaves the events as they were.
 */
#include "gui/k7_gui/shortcut.hpp"

#include <variant>

#include "gui/k7_gui/context.hpp"

namespace k7_gui {

bool consume_shortcut(std::span<FrameEvent> events, Modifiers mods, Key key) {
  for (FrameEvent& e : events) {
    if (e.consumed) continue;
    const auto* k = std::get_if<KeyEvent>(&e.event);
    if (k == nullptr || !k->down || k->key != key || k->mods != mods) continue;
    // One call takes one press, so two presses in a frame satisfy two calls.
    e.consumed = true;
    return true;
  }
  return false;
}

bool consume_shortcut(GuiContext& ctx, Modifiers mods, Key key) { return consume_shortcut(ctx.events(), mods, key); }

bool key_pressed(GuiContext& ctx, Key key) {
  for (const FrameEvent& e : ctx.events())
    if (const auto* k = std::get_if<KeyEvent>(&e.event); k && k->key == key && k->down) return true;
  return false;
}

}  // namespace k7_gui
