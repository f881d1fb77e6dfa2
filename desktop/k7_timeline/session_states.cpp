/*
 * Draws what the timeline area shows for a session, choosing by whether it has messages. Without
 * messages, timeline_body draws a status line or two centred labels and leaves the timeline
 * untouched. With messages, it gathers the facts shared by the rows, lets the timeline call back
 * for each row it draws, and then passes a clicked action on to the view. The loading state and
 * the jump button are separate calls, and the button acts on the timeline directly.
 */
#include "desktop/k7_timeline/session_states.hpp"

#include <algorithm>
#include <cmath>

#include "desktop/k7_time/time_text.hpp"
#include "imgui.h"
#include "timeline/presentation/view_helpers.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_timeline {

namespace {

void centred_label(k7_gui::GuiContext& ctx, std::string_view text, float size, float weight, k7_gui::Color color,
                   float width) {
  k7_text_job::TextJob job = k7_text_job::styled_text_job(text, size, weight, color);
  job.wrap.max_width = std::max(width, 1.0f);
  // The text is laid out first because its measured width decides where it starts; from here on
  // the job lives in the galley, the local one having been moved away.
  const auto galley = k7_gui::layout_text_galley(ctx, std::move(job));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Rounded down to a whole unit: width 300 and text 101 wide give 99.5, so the label starts 99 to
  // the right.
  ImGui::SetCursorScreenPos({at.x + std::floor((width - galley->size.x) / 2.0f), at.y});
  k7_gui::Region r = k7_gui::current_region(ctx);
  presentation::wrapped_label(r, galley->job);
  // Only x goes back to the line's start; y stays below the label, so the next item follows under
  // it.
  ImGui::SetCursorScreenPos({at.x, ImGui::GetCursorScreenPos().y});
}

}  // namespace

float empty_view_top_space(float available_height) {
  // An infinite or NaN height counts as 0 and so ends at the 48-point minimum.
  const float h = std::isfinite(available_height) ? available_height : 0.0f;
  // A height of 100 gives 28, raised to 48; 333 gives 93.24, which the grid rounds to 93.25; 1000
  // gives 280, cut to 200.
  return std::round(std::clamp(0.28f * h, 48.0f, 200.0f) * 32.0f) / 32.0f;
}

void timeline_body(k7_gui::Region& region, TimelineView& view, bool messages_empty,
                   const std::optional<TurnStatus>& turn_status, const RowBody& body) {
  k7_gui::GuiContext& ctx = *region.ctx;
  if (messages_empty) {
    ImGui::Dummy({0.0f, kWelcomeTop});
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    if (turn_status) {
      k7_gui::Region r = k7_gui::current_region(ctx);
      r.available.x = width;
      // The status line takes the place of both welcome lines, hence the early return.
      TimelineView::show_turn_status(r, *turn_status);
      return;
    }
    centred_label(ctx, kWelcomeTitle, 20.0f, 530.0f, widgets::palette_text(), width);
    ImGui::Dummy({0.0f, 4.0f});
    centred_label(ctx, kWelcomeHint, 13.0f, 440.0f, widgets::palette_text_muted(), width);
    return;
  }

  document::Timeline& t = view.timeline;
  // Read once, so that the rows of one frame measure against the same moment.
  const std::uint64_t now_ms = k7_time::now_unix_ms();
  std::optional<std::string> last;
  // `messages_empty` comes from the caller and the timeline keeps its own list, which may still be
  // empty here; `last` then stays unset.
  if (!t.messages.empty()) last = t.messages.back().id();
  const std::set<std::string> finals = final_answer_ids(t.messages, view.message_types, turn_status.has_value());
  t.plain_as_bubble = view.bubbles;
  // Collected in a local while the rows are drawn and copied to the view only when set, so a frame
  // without a click leaves an earlier action in place.
  std::optional<TimelineAction> pending;
  const RowContextA a{view.instruction_sources, last, turn_status, view.message_types};
  RowContextB b{view.message_types, turn_status, last, finals, view.hover_actions, pending, view.created_times, now_ms};
  t.show(ctx, [&](k7_gui::Region& row_region, document::RowContext& row) { timeline_row(row_region, row, a, b, body); });
  if (pending) view.pending_action = std::move(pending);
}

void loading_history_view(k7_gui::Region& region) {
  widgets::spinner(region);
  k7_gui::Region r = k7_gui::current_region(*region.ctx);
  widgets::hint_text(r, kLoadingHistory);
}

k7_gui::Response jump_to_latest_button(k7_gui::Region& region, document::Timeline& timeline, float size,
                                       float opacity) {
  const widgets::IconButtonSpec look{.label = std::string(kJumpToLatest), .size = size, .icon_size = 16.0f,
                                     .opacity = opacity, .icon = icon::Icon::ArrowDown, .selected = true};
  k7_gui::Response r = widgets::icon_button(region, look);
  // The click is handled here already; the returned response is for whatever else the caller wants
  // to do.
  if (r.clicked) timeline.follow_latest();
  return r;
}

}  // namespace k7_timeline
