// The session view's states inside the timeline area: the welcome lines of
// an empty session (or its status line), the timeline with its rows, the
// "Loading history…" state, the empty view's top space, and the floating
// "Jump to latest" button.
//
//   timeline_body(region, view, messages.empty(), status, body);
//   if (jump_to_latest_button(region, view.timeline, 32.0f, opacity).clicked) ...;
//
// UI thread only, inside a window.
#pragma once

#include <optional>

#include "desktop/k7_timeline/timeline_row.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_timeline {

inline constexpr std::string_view kWelcomeTitle = "What would you like to work on?";
inline constexpr std::string_view kWelcomeHint = "Ask a question or describe a task below.";
inline constexpr std::string_view kLoadingHistory = "Loading history\u2026";
inline constexpr std::string_view kJumpToLatest = "Jump to latest";
inline constexpr float kWelcomeTop = 96.0f;

// Without messages: 96 pt down, centred, the status line when there is a
// turn status, else the two welcome lines. With messages: the shown
// timeline, every visible row drawn by timeline_row with `body`; a message
// action clicked in this frame replaces `view.pending_action`.
void timeline_body(k7_gui::Region& region, TimelineView& view, bool messages_empty,
                   const std::optional<TurnStatus>& turn_status, const RowBody& body);

// A spinner and "Loading history…"; the caller places it.
void loading_history_view(k7_gui::Region& region);

// The round arrow-down button; a click makes the timeline follow its newest
// row.
k7_gui::Response jump_to_latest_button(k7_gui::Region& region, document::Timeline& timeline, float size, float opacity);

// The empty view's space above its content: 28 % of `available_height`,
// within 48..200 points, on the 1/32-point grid.
float empty_view_top_space(float available_height);

}  // namespace k7_timeline
