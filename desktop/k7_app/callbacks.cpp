// The window callbacks: logic before each frame, the per-frame update around
// the layout, the raw input hook and the clear colour.
#include <cmath>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/layout.hpp"
#include "gui/k7_gui/viewport_queries.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

void App::logic(k7_gui::GuiContext& ctx) {
  // The layout pumps in every frame it runs; a hidden window may draw none,
  // so its updates are applied here.
  if (k7_gui::viewport_hidden(ctx)) pump_engine_updates(ctx);
}

void App::update(k7_gui::GuiContext& ctx) {
  app_layout(*this, ctx);
}

void App::raw_input_hook(k7_gui::GuiContext& ctx, std::vector<k7_gui::InputEvent>& input) {
  (void)ctx;
  if (frame_trace) frame_trace->note_input(input);
  ui_trace.note_click(input);
}

std::array<float, 4> App::clear_color(k7_gui::GuiContext& ctx) const {
  (void)ctx;
  return {0, 0, 0, 1};
}

}  // namespace k7_app
