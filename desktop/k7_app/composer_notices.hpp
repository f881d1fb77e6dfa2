// The composer's notices about the turn and about sends: the turn error
// (or just "Stopped" for a turn the user stopped), then either the
// admission-unknown notice or the request-failed notice with its
// "Dismiss". The draft is never touched here: every notice only reports
// that it was kept.
//
//   composer_send_notices(region, app);   // once per frame, above the card
//
// UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "gui/k7_gui/interaction.hpp"

namespace k7_app {

struct App;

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

// A turn error starting with "aborted:" reads "Stopped" (muted, no
// frame); any other shows whole in a danger notice without "Dismiss".
void turn_error_notice(k7_gui::Region& region, const App& app);

// The turn error notice, then the send notice of send_notice.
void composer_send_notices(k7_gui::Region& region, App& app);

}  // namespace k7_app
