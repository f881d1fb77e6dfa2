// The banner strip under the header: a progress row while a project folder
// is chosen or a project opens, the project error banner ("Retry project
// data", "Dismiss"), the update restart's error ("Dismiss") and the client
// state banner ("Retry state load" and
// "Replace with current drafts" while saving is paused, else "Retry state
// save"); and the composer's reconnect notice.
//
//   if (banners_due(app)) banner_list(app, region);
//
// The retry actions are plain App operations (tested without drawing).
// UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gui/k7_gui/interaction.hpp"
#include "timeline/ui/widgets/frames.hpp"

namespace k7_app {

struct App;

inline constexpr std::string_view kOpeningProject = "Opening project…";
inline constexpr std::string_view kChoosingProject = "Choosing / validating project folder…";
inline constexpr std::string_view kPausedSuffix = "{} · Draft saving paused until state is recovered.";
inline constexpr std::string_view kReconnectNotice =
    "Backend reconnects automatically · waiting for a fresh session snapshot";

// Whether any banner row is due (the panel is shown then).
bool banners_due(const App& app);
// The client state banner's message, none when it is not due.
std::optional<std::string> state_banner_text(const App& app);

void banner_list(App& app, k7_gui::Region& region);
void project_status_row(k7_gui::Region& region, bool switching);
void project_error_banner(widgets::Tone tone, k7_gui::Color tone_color, std::string_view text, App& app,
                          k7_gui::Region& row);
void state_error_banner(widgets::Tone tone, k7_gui::Color tone_color, std::string_view text, App& app,
                        k7_gui::Region& row);
void reconnect_notice(k7_gui::Region& region);

// The banners' actions.
bool can_retry_project_data(const App& app);
void retry_project_data(App& app);
void dismiss_project_error(App& app);
void retry_state_load(App& app);
void replace_with_current_drafts(App& app);
void retry_state_save(App& app);

}  // namespace k7_app
