// The opened session's panel: the composer column at the bottom, the
// timeline above it, session switching (cached sessions at once, others
// after 300 ms of nothing with "Loading history…"), the turn status, the
// message actions the rows asked for, the layout snapshot for the UI
// trace, the fades at the timeline's edges and the floating "Jump to
// latest" above the composer.
//
//   install_session_view(app);     // app.views.session_view draws session_view_panel
//
// The composer column's height is the previous frame's: when it changes,
// the frame is laid out again (the GUI's discard pass), so the timeline
// never jumps. UI thread only, inside the main window's centre.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"
#include "gui/k7_gui/context.hpp"

namespace k7_app {

inline constexpr char kComposerRectName[] = "composer";
inline constexpr float kLoadingTop = 96.0f;
inline constexpr float kComposerSideRoom = 32.0f;
inline constexpr float kComposerExtraWidth = 24.0f;

// What the panel drew in a frame (tests and the benchmark read it).
struct SessionPanelFrame {
  k7_gui::Rect composer = document::kNoRect;  // empty until the composer column ran
  bool timeline_shown = false;  // the timeline area was drawn (not the wait or loading)
  bool loading_shown = false;   // "Loading history…"
  bool synced = false;          // the view was synced with the App's messages
};

// The whole panel for one frame; `session_id` is the opened session.
SessionPanelFrame session_view_panel(k7_gui::GuiContext& ctx, App& app, float column_width,
                                     std::string_view session_id, bool drop_hover);

// The composer column's width: min(column + 24, max(available − 32, 1)).
float composer_column_width(float column_width, float available);

// The status line the timeline gets: none without a status text, and none
// for "Writing…" or "Thinking…" once the reply shows in the timeline.
std::optional<k7_timeline::TurnStatus> panel_turn_status(const App& app);

// Carries out the action a row asked for in this frame (and clears it).
void apply_timeline_action(App& app);

// Makes the App's session view this panel, and its view without a session
// the empty view (the project, its hint and "New session").
void install_session_view(App& app);

}  // namespace k7_app
