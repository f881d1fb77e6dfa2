// widgets floating window: a top-level window over the whole GUI, with the
// toolkit's title bar (move, collapse, close) and resize grip, for details
// a view opens on demand — the executed code of an execute call.
//
//   bool open = true;
//   widgets::execute_code_window(ctx, details_id, open, [&](k7_gui::Region& r) { ... });
//   widgets::store_temp_flag(ctx.memory(), details_id, open);
//
// The toolkit keeps the window's position, size and collapsed state under
// its id for the run of the program, so a window closed and shown again
// comes back where it was. The title bar's close and collapse buttons also
// report Button nodes ("Close window", "Collapse window" or "Expand
// window"), so the agent mode can press them. UI thread only, inside
// GuiContext::run_frame; may be called from inside another window.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "gui/k7_gui/interaction.hpp"

namespace widgets {

struct FloatingWindowSpec {
  std::string_view title;                 // shown in the title bar
  k7_gui::Id id;                          // the window's identity
  k7_gui::Vec2 content_size{340, 420};    // content area when first shown
  k7_gui::Vec2 min_content_size{96, 32};  // smallest content area
};

// The window's ImGui name: the title, "###" and the id in 16 hex digits.
std::string floating_window_name(std::string_view title, k7_gui::Id id);

// Draws the window while `open` is true, running `body` in its content
// area (not while it is collapsed). The close button clears `open`. Nothing
// is drawn when `open` is false.
void floating_window(k7_gui::GuiContext& ctx, const FloatingWindowSpec& look, bool& open,
                     const std::function<void(k7_gui::Region&)>& body);

// The "Execute code" window of the execute call whose details flag lives
// under `details_id`: its own id is `details_id` with "window", 340 × 420 by
// default and at least 96 × 32.
void execute_code_window(k7_gui::GuiContext& ctx, k7_gui::Id details_id, bool& open,
                         const std::function<void(k7_gui::Region&)>& body);

}  // namespace widgets
