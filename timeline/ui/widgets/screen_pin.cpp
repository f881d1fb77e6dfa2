/*
 * Keeps the one pin in GUI memory under a fixed slot, so the clicked control and the scroll host
 * share it without knowing each other.
 */
#include "timeline/ui/widgets/screen_pin.hpp"

namespace widgets {
namespace {

const k7_gui::Id kPinSlot = k7_gui::Id::from("widgets-screen-pin");

}  // namespace

void pin_on_screen(k7_gui::GuiContext& ctx, k7_gui::Id who, float screen_top) {
  ctx.memory().put(kPinSlot, ScreenPin{who, screen_top, screen_top});
}

void report_pinned(k7_gui::GuiContext& ctx, k7_gui::Id who, float screen_top) {
  if (ScreenPin* pin = ctx.memory().get_ptr<ScreenPin>(kPinSlot); pin && pin->who == who) pin->landed_top = screen_top;
}

const ScreenPin* screen_pin(k7_gui::GuiContext& ctx) { return ctx.memory().get_ptr<ScreenPin>(kPinSlot); }

void age_screen_pin(k7_gui::GuiContext& ctx) {
  ScreenPin* pin = ctx.memory().get_ptr<ScreenPin>(kPinSlot);
  if (!pin) return;
  pin->landed_top.reset();
  // The count starts at 12 and must fall below 0, so the thirteenth call drops the pin.
  if (--pin->passes_left < 0) ctx.memory().remove(kPinSlot);
}

}  // namespace widgets
