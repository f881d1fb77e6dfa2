#include "desktop/k7_app/composer_buttons.hpp"

#include "gui/k7_gui/response.hpp"

namespace k7_app {

// The plain form: the slot stays empty and the keys do nothing.
void composer_buttons(k7_gui::Region& region, App&, SendKeys) {
  k7_gui::allocate(*region.ctx, "k7-send-controls", {kComposerButtonsWidth, 28.0f}, k7_gui::Sense::Hover);
}

void composer_send_notices(k7_gui::Region&, App&) {}

}  // namespace k7_app
