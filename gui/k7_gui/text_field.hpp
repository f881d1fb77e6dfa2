// k7_gui::input_text: ImGui's own text field joined to our keyboard focus.
// Tab and Shift+Tab reach it in submission order like every widget with
// Sense::Click (the field is then active for typing); Tab leaves it again;
// a click into it gives it our focus. Its clipboard is the context's (SDL
// in the window, memory offscreen).
//
// Same contract as ImGui::InputText (returns a Response whose `changed` is
// InputText's result). UI thread only, inside a frame.
#pragma once

#include <cstddef>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_gui {

Response input_text(GuiContext& ctx, const char* label, char* buf, std::size_t size, int imgui_flags = 0);

}  // namespace k7_gui
