// The composer's send controls: the button row at the right of the bottom
// bar (Send, Stop or "Stopping…", More, the context indicator), the More
// menu (Steer, Send now, Clear draft) and the prompt deliveries that a
// click and the frame's three send keys ask of App::send_prompt; and the
// notices about the turn and about sends above the queue (the turn error
// or just "Stopped", then the admission-unknown or request-failed notice).
//
//   composer_buttons(region, app, keys);   // once per frame, in the bar's slot
//   composer_send_notices(region, app);    // once per frame, above the queue
//
// The composer never builds an engine command itself: App::send_prompt
// judges every delivery with its own readiness test. The notices never
// touch the draft: they only report that it was kept. UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "desktop/k7_app/composer.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_app {

struct App;

inline constexpr std::string_view kSendHint = "Send  Enter";
inline constexpr std::string_view kSendEditHint = "Send edit  Enter";
inline constexpr std::string_view kBusySendHint = "Queue  Enter · Steer  ⌥Enter · Send now  ⇧⌘Enter";
inline constexpr std::string_view kSteerShortcut = "⌥Enter";
inline constexpr std::string_view kSendNowShortcut = "⇧⌘Enter";
inline constexpr std::string_view kStopLabel = "Stop";
inline constexpr std::string_view kStoppingLabel = "Stopping…";
// The row's width: Send, Stop, More (28 each), the indicator's slot and
// the spacing between them.
inline constexpr float kComposerButtonsWidth = 136.0f;

// The Send button's tooltip: "Send edit  Enter" while a message of the
// opened session is edited, the busy hint while its turn runs, else
// "Send  Enter".
std::string_view send_tooltip(const App& app);

// There is a draft to send and either App::send_prompt would take it now,
// or only a session open or the admission of an earlier prompt is
// awaited with nothing else in the way (the button then looks enabled
// although the send is refused until the App is idle; nothing is lost).
bool send_button_enabled(const App& app);

// Stop shows while the opened session's turn runs or an interrupt is
// pending; it is enabled only when an interrupt can go out now.
bool stop_shown(const App& app);
bool stop_enabled(const App& app);

// Steer and Send now in the More menu: idle, a draft, no edit.
bool more_deliveries_enabled(const App& app);

// The deliveries of one frame, in this order and each on its own: a click
// on Send or the Enter key (Queue), Alt+Enter (Steer), Ctrl+Shift+Enter
// (send now).
void deliver_prompts(App& app, bool send_clicked, const SendKeys& keys);

// Empties the session's draft text (an empty entry stays), keeps its
// attachments and marks the client state dirty.
void clear_draft(App& app, std::string_view session_id);

// The row: 8 points of space, then Send, Stop (while shown), More with its
// menu, and the context indicator.
void composer_buttons(k7_gui::Region& region, App& app, const SendKeys& keys);

// The More menu's entries: "Steer" and "Send now" (with their shortcuts),
// a separator, "Clear draft". Each closes the menu.
void composer_more_menu(k7_gui::Region& region, App& app, std::string_view session_id);

// --- the send notices ------------------------------------------------------------

inline constexpr std::string_view kStoppedText = "Stopped";
inline constexpr std::string_view kAdmissionUnknownNotice =
    "Admission unknown · sending blocked until Engine confirms this prompt ID. Automatic reconnect checks "
    "history/inbox; draft retained.";
inline constexpr std::string_view kRequestFailedNotice = "Request failed · draft retained.";

enum class SendNotice : std::uint8_t { None, AdmissionUnknown, RequestFailed };

// The admission-unknown notice wins over the request-failed one, which
// shows while the send error or any of the three request failure texts
// (interrupt, permission reply, agent or model change) is set.
SendNotice send_notice(const App& app);

// "Dismiss" of the request-failed notice: clears all four texts.
void dismiss_request_failure(App& app);

// A turn error starting with "aborted:" reads "Stopped" (muted, 12 pt, no
// frame); any other shows whole in a danger notice without "Dismiss".
void turn_error_notice(k7_gui::Region& region, const App& app);

// The turn error notice, then the send notice of send_notice.
void composer_send_notices(k7_gui::Region& region, App& app);

}  // namespace k7_app
