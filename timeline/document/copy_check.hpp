// The timeline's copy command: run once per frame by the timeline host,
// after every widget that can hold keyboard focus has seen the frame's
// events (a focused text field consumes its own Copy first).
#pragma once

#include "gui/k7_gui/context.hpp"
#include "timeline/document/timeline.hpp"

namespace document {

// When something is selected (whole messages, or a range whose ends differ),
// no widget has keyboard focus and the frame carries an unconsumed Copy,
// consumes it and puts `Timeline::selected_text` on the clipboard. True when
// it copied.
bool run_copy_check(Timeline& timeline, k7_gui::GuiContext& ctx);

}  // namespace document
