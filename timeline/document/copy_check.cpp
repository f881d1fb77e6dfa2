/*
 * Turns the first unconsumed Copy event of a frame into a clipboard write of the selection, and
 * leaves that event unconsumed when nothing is selected.
 */
#include "timeline/document/copy_check.hpp"

#include <variant>

namespace document {

bool run_copy_check(Timeline& timeline, k7_gui::GuiContext& ctx) {
  if (ctx.focused() != k7_gui::Id{}) return false;
  for (auto& e : ctx.events()) {
    if (e.consumed || !std::holds_alternative<k7_gui::CopyEvent>(e.event)) continue;
    if (!timeline.has_selection()) return false;
    e.consumed = true;
    ctx.copy_text(timeline.selected_text());
    return true;
  }
  return false;
}

}  // namespace document
