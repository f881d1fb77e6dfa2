// Screen pins: a control that changes the height of what it heads (a card
// opened or closed) keeps its place on screen while the scroll area around
// it settles, instead of the area following its end.
//
//   if (clicked) widgets::pin_on_screen(ctx, card_id, header_top);  // at the click
//   widgets::report_pinned(ctx, card_id, header_top);              // every frame it is drawn
//
//   // the scroll host, after laying its rows out:
//   if (const widgets::ScreenPin* pin = widgets::screen_pin(ctx)) { ...shift by pin->shift()... }
//   widgets::age_screen_pin(ctx);                                   // once a pass
//
// One pin at a time (a later click replaces it); it lasts kScreenPinPasses
// layout passes from the click (a few frames), while the rows below it are
// measured.
// UI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/id.hpp"

namespace widgets {

inline constexpr int kScreenPinPasses = 12;

struct ScreenPin {
  k7_gui::Id who;
  float wanted_top = 0.0f;           // screen y where the control was at the click
  std::optional<float> landed_top;   // where it was drawn in this frame
  int passes_left = kScreenPinPasses;

  // How far the control moved down on screen in this frame (0 when it was
  // not drawn).
  float shift() const { return landed_top ? *landed_top - wanted_top : 0.0f; }
};

void pin_on_screen(k7_gui::GuiContext& ctx, k7_gui::Id who, float screen_top);
// Where the control is drawn in this frame (ignored unless it holds the pin).
void report_pinned(k7_gui::GuiContext& ctx, k7_gui::Id who, float screen_top);
// The pin, if one is held.
const ScreenPin* screen_pin(k7_gui::GuiContext& ctx);
// Ends a layout pass for the pin: it forgets where the control landed and
// is dropped after its last pass.
void age_screen_pin(k7_gui::GuiContext& ctx);

}  // namespace widgets
