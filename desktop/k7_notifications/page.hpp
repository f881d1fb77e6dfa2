// The settings page "Notifiche e suoni" and the in-app toast.
//
//   notifications_settings_page(app.notifications, region);   // inside a scroll area
//   notification_toast(app.notifications, ctx, now);           // after the settings window
//
// UI thread only, inside a frame.
#pragma once

#include "desktop/k7_notifications/notifications.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_notifications {

// The hint, the two sections of three switches, and the settings notice.
// A frame that changed a switch saves the six once (save_notification_settings).
void notifications_settings_page(Notifications& n, k7_gui::Region& region);

// While the window is in sight and the toast is younger than 5 s: the
// floating area "k7-notification-toast", 20 pt in from the bottom-right
// corner, at most 380 pt wide, with the text and "Chiudi notifica" (which
// drops it); a repaint is asked for when it is due to go. Out of sight or
// due, the toast is dropped.
void notification_toast(Notifications& n, k7_gui::GuiContext& ctx, platform::SteadyTime now);

// The toast area's width on a screen `screen_width` wide: screen − 40,
// clamped to 0..380.
float toast_width(float screen_width);

inline constexpr double kToastSeconds = 5.0;

}  // namespace k7_notifications
