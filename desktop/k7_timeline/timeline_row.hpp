// One row of the shown session's timeline, drawn by the timeline's scroll
// host: an instruction notice (a collapsible line), or a message with its
// role caption, its document, its action strip and, under the last message,
// the running turn's status line.
//
//   timeline.show(ctx, [&](k7_gui::Region& region, document::RowContext& row) {
//     timeline_row(region, row, context_a, context_b, body);
//   });
//
// The row's height is what it draws. It fills the document cache on the way
// (Timeline::row_document) and writes a clicked action into the frame's
// `pending_action`. UI thread only, inside the timeline's scroll area.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_timeline/timeline_rows.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "timeline/document/scroll_host.hpp"

namespace k7_timeline {

// Draws a message's document for the row (the message body). `interacting`:
// a drag runs, the primary button went down, a selection exists or a top
// edge is given; `pressing`: a drag runs or the button went down.
struct RowBodyCall {
  document::MessageDocument& document;
  bool interacting = false;
  bool pressing = false;
  bool bubble = false;  // a plain message while bubbles are on
};
using RowBody = std::function<void(k7_gui::Region&, document::RowContext&, RowBodyCall&)>;

void timeline_row(k7_gui::Region& region, document::RowContext& row, const RowContextA& a, RowContextB& b,
                  const RowBody& body);

// The fixed sentence and, with sources, the sources line.
void instruction_notice_body(k7_gui::Region& region, const std::vector<std::string>& sources);

// Copy, Edit and resend, Fork from here (as offered for the role) and a
// hovered user message's sent time, in the current row layout. `right_to_left`
// lays them out from the right edge of `width`.
void message_actions(k7_gui::Region& region, std::string_view role, const std::set<std::string>& final_answer_ids,
                     const document::TimelineMessage& message, float opacity,
                     std::optional<TimelineAction>& pending_action, bool hovered,
                     const IdMap<std::uint64_t>& sent_times, std::uint64_t now_ms, bool right_to_left, float width);

// The running turn's status: the text at 13 pt, weight 530, cut to one row
// with "…", centred in a 22-pt high rect as wide as the text; with
// `live_part_idle` an activity indicator 18..6 pt left of it.
void turn_status_line(k7_gui::Region& region, std::string_view text, bool live_part_idle);

}  // namespace k7_timeline
