// The send controls at the right of the composer's bottom row (send, stop,
// the "More" send menu, the context-usage indicator), which act on the
// frame's send keys; and the notices about failed or blocked sends above
// the queue.
//
// UI thread only.
#pragma once

#include "desktop/k7_app/composer.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_app {

struct App;

// The width the bottom row keeps for the send controls.
inline constexpr float kComposerButtonsWidth = 136.0f;

// Draws into `region` (kComposerButtonsWidth × 28, right of the tools row).
void composer_buttons(k7_gui::Region& region, App& app, SendKeys keys);

// The turn error, admission unknown and request failed notices.
void composer_send_notices(k7_gui::Region& region, App& app);

}  // namespace k7_app
