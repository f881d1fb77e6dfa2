// k7_gui window-state queries over the flags the window shell reports for
// the program's one window (each unreported, false or true; unreported is
// never true), and the mention picker's row report. UI thread only; O(1).
#pragma once

#include <string_view>

#include "gui/k7_gui/context.hpp"

namespace k7_gui {

// Minimized or occluded is reported true.
bool viewport_hidden(const GuiContext& ctx);
// Neither minimized nor occluded is reported true (the opposite of hidden).
bool viewport_visible(const GuiContext& ctx);
// Focused is reported true.
bool viewport_focused(const GuiContext& ctx);
// Focused and visible.
bool viewport_focused_and_visible(const GuiContext& ctx);

// Reports a row of the composer's mention picker: returns whether the
// context builds a node for `id` this frame; when it does, the node is a
// Button, enabled, toggled as `selected`, labelled "Mention " + `label`, at
// the widget's rectangle of this pass (or the last one).
bool report_mention_row(GuiContext& ctx, Id id, std::string_view label, bool selected);

}  // namespace k7_gui
