/*
 * Draws one timeline row from top to bottom and handles the pointer on the way. An instruction
 * notice takes a short path of its own; any other message gets a plan first, then its caption, its
 * body, and the tail the plan asks for, with the turn status last. The body has to run before
 * selection and hover are decided, because both depend on how far down it drew. Copying happens at
 * once, while the other clicked actions are only left in the frame's pending action. Helpers that
 * place widgets by screen position put the cursor back, and a dummy item then reserves a fixed
 * height.
 */
#include "desktop/k7_timeline/timeline_row.hpp"

#include <algorithm>
#include <cmath>

#include "desktop/k7_time/time_text.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/presentation/view_helpers.hpp"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/collapsing.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/selectable_label.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"

namespace k7_timeline {

namespace {

using document::TimelineMessage;

constexpr float kStatusHeight = 22.0f;
constexpr float kTimeGap = 6.0f;
constexpr double kStatusRepaintSeconds = 1.0;
constexpr double kTimeRepaintSeconds = 60.0;

void space(float points) { ImGui::Dummy({0.0f, points}); }

// The passed region only supplies the context; the label is laid out in whatever region is current
// at the call.
void muted_label(k7_gui::Region& region, std::string text, float size, float weight) {
  k7_gui::Region r = k7_gui::current_region(*region.ctx);
  presentation::wrapped_label(r, k7_text_job::styled_text_job(std::move(text), size, weight,
                                                              widgets::palette_text_muted()));
}

// Whether the pointer (known to the toolkit) lies in `clip`, within
// [left, right) and [top, bottom).
bool pointer_in(k7_gui::Vec2 p, const k7_gui::Rect& clip, float left, float right, float top, float bottom) {
  // The right and bottom edges are excluded, so a point on the shared edge of two stacked areas
  // belongs to the lower one alone.
  return clip.contains(p) && p.x >= left && p.x < right && p.y >= top && p.y < bottom;
}


}  // namespace

// Takes exactly 22 + 12 = 34 points of height. Item spacing is set to zero meanwhile, since ImGui
// would otherwise add it after each item. The style is global, so each way out of this function
// has to restore the saved value. The repaint request gets the status drawn again after a second
// even without input.
void TimelineView::show_turn_status(k7_gui::Region& region, const TurnStatus& status) {
  region.ctx->repaint()->request_after(kStatusRepaintSeconds, "turn status");
  ImGuiStyle& style = ImGui::GetStyle();
  const float spacing = style.ItemSpacing.y;
  style.ItemSpacing.y = 0.0f;
  // Centred in the row column.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  k7_gui::Region r = k7_gui::current_region(*region.ctx);
  r.available.x = width;
  turn_status_line(r, status.text, status.live_part_idle);
  space(12.0f);
  style.ItemSpacing.y = spacing;
}

void turn_status_line(k7_gui::Region& region, std::string_view text, bool live_part_idle) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float available = std::max(region.available.x, 1.0f);
  k7_text_job::TextJob job = k7_text_job::styled_text_job(text, 13.0f, 530.0f, widgets::palette_text_secondary());
  job.wrap.max_width = available;
  job.wrap.max_rows = 1;
  job.wrap.break_anywhere = true;
  const auto galley = k7_gui::layout_text_galley(ctx, std::move(job));
  const float w = galley->size.x;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // With 300 points available and a text 100 wide, the text starts 100 points in. Rounding down
  // keeps the offset from the row's left edge whole.
  const float left = start.x + std::floor((available - w) / 2.0f);
  const k7_gui::Rect rect{left, start.y, left + w, start.y + kStatusHeight};
  // The indicator lies outside the centred rect, so the text doesn't shift when it appears or
  // goes. For a rect starting at 100 it spans 82 to 94.
  if (live_part_idle) {
    const float cy = (rect.top + rect.bottom) / 2.0f;
    const k7_gui::Rect spin{rect.left - 18.0f, cy - 6.0f, rect.left - 6.0f, cy + 6.0f};
    widgets::indicator_spinner(region, spin, k7_gui::Id::from("turn-status-spinner"), widgets::palette_surface());
  }
  if (!galley->rows.empty()) {
    ImGui::SetCursorScreenPos({rect.left, rect.top + (kStatusHeight - galley->size.y) / 2.0f});
    k7_gui::Region r = k7_gui::current_region(ctx);
    widgets::selectable_label(r, "##turn-status", galley, widgets::palette_text_secondary());
  }
  // The label and indicator were placed by screen position. Going back to the start and reserving
  // the full width makes the height 22 points whatever the text measured.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy({available, kStatusHeight});
}

void instruction_notice_body(k7_gui::Region& region, const std::vector<std::string>& sources) {
  muted_label(region, std::string(kNoticeSentence), 12.0f, 440.0f);
  if (!sources.empty()) muted_label(region, instruction_sources_line(sources), 11.0f, 440.0f);
}

// Draws the strip at the cursor and puts the cursor back where it was, so the caller must reserve
// the height itself.
void message_actions(k7_gui::Region& region, std::string_view role, const std::set<std::string>& final_answer_ids,
                     const TimelineMessage& message, float opacity, std::optional<TimelineAction>& pending_action,
                     bool hovered, const IdMap<std::uint64_t>& sent_times, std::uint64_t now_ms, bool right_to_left,
                     float width) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const std::string& id = message.id();
  const bool final_answer = final_answer_ids.contains(id);
  std::string text = document::content_text(message);
  const OfferedActions offered = offered_actions(role, final_answer, text.empty());

  struct Button {
    std::string_view label;
    icon::Icon icon;
    int action;  // 0 copy, 1 edit, 2 fork
  };
  std::vector<Button> buttons;
  if (offered.copy) buttons.push_back({kCopyLabel, icon::Icon::Copy, 0});
  if (offered.edit) buttons.push_back({kEditLabel, icon::Icon::Edit, 1});
  if (offered.fork) buttons.push_back({kForkLabel, icon::Icon::Branch, 2});

  std::shared_ptr<const k7_gui::Galley> time;
  // The time needs a hovered user message with a known sent time. Its text depends on the current
  // time, so a repaint is requested a minute ahead to keep it from going stale while the pointer
  // rests.
  if (role == "user" && hovered) {
    if (const auto it = sent_times.find(id); it != sent_times.end()) {
      if (auto t = k7_time::local_time_range_text(it->second, now_ms)) {
        ctx.repaint()->request_after(kTimeRepaintSeconds, "sent time");
        time = k7_gui::layout_text_galley(
            ctx, k7_text_job::styled_text_job(std::move(*t), 10.0f, 440.0f, widgets::palette_text_muted()));
      }
    }
  }

  // Visual order from the left: a right-to-left strip starts at the right
  // edge with the first button and ends with the time on the far left.
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float total = 0.0f;
  // The width has to be known before drawing, because a right-aligned strip starts at its left
  // end. With a gap of 8, three buttons take 24 + 32 + 32 = 88, and a time 40 wide adds 6 + 40 + 8
  // = 54, 142 in all. In a width of 600 the strip starts at 458, the buttons at 512, 544 and 576,
  // and the last one ends at 600.
  for (std::size_t i = 0; i < buttons.size(); ++i) total += kActionButtonSize + (i > 0 ? gap : 0.0f);
  if (time) total += kTimeGap + time->size.x + (buttons.empty() ? 0.0f : gap);
  float x = right_to_left ? origin.x + width - total : origin.x;
  const float mid = origin.y + kActionsStrip / 2.0f;

  // Centres an item on the strip's middle line and moves x past it and one gap; the gap after the
  // last item is simply not used.
  const auto place = [&](float w, float h) {
    ImGui::SetCursorScreenPos({x, mid - h / 2.0f});
    x += w + gap;
  };
  const auto draw_button = [&](const Button& b) {
    place(kActionButtonSize, kActionButtonSize);
    k7_gui::Region r = k7_gui::current_region(ctx);
    widgets::IconButtonSpec look{.label = std::string(b.label), .size = kActionButtonSize,
                                 .icon_size = kActionIconSize, .opacity = opacity, .icon = b.icon,
                                 .tooltip = false};
    // Edit and Fork only record the message id and kind here; the caller acts on them after the
    // frame's rows are drawn or as it sees fit.
    if (!widgets::icon_button(r, look).clicked) return;
    if (b.action == 0) ctx.copy_text(text);
    else pending_action = TimelineAction{b.action == 1 ? TimelineAction::Kind::EditMessage
                                                       : TimelineAction::Kind::ForkFromMessage,
                                         id};
  };
  const auto draw_time = [&] {
    place(time->size.x, time->size.y);
    k7_gui::Region r = k7_gui::current_region(ctx);
    widgets::selectable_label(r, "##sent-time", time, widgets::palette_text_muted());
  };

  if (right_to_left) {
    if (time) {
      draw_time();
      x += kTimeGap;
    }
    // Drawn in reverse, so that Copy, the first button, ends up at the right edge.
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) draw_button(*it);
  } else {
    // No time is drawn here: it exists only for the user role, and the row plan aligns that role
    // to the right.
    for (const Button& b : buttons) draw_button(b);
  }
  ImGui::SetCursorScreenPos(origin);
}

void timeline_row(k7_gui::Region& region, document::RowContext& row, const RowContextA& a, RowContextB& b,
                  const RowBody& body) {
  k7_gui::GuiContext& ctx = *region.ctx;
  document::Timeline& t = row.timeline;
  const float width = row.width;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float left = start.x;
  t.column_rect = k7_gui::Rect{left, row.row_top, left + width, row.row_top};
  const k7_gui::Rect clip = ctx.current_clip().value_or(t.timeline_rect);
  // This refers into the timeline's list and is read again after the body has run, so the body
  // must leave the list of messages as it is.
  const TimelineMessage& message = t.messages[row.row];
  const std::string id(row.message_id);
  const bool status_here = a.turn_status && a.last_message_id == id;

  // Scoping by message id keeps fixed names such as "##sent-time" and "actions" distinct between
  // rows, and keeps a row's fade state its own when rows are added above it. Each return below
  // needs its matching PopID.
  ImGui::PushID(id.c_str(), id.c_str() + id.size());
  if (const auto notice = a.notices.find(id); notice != a.notices.end()) {
    const k7_gui::Id open_id = widgets::scope_memory_id("instruction-notice");
    k7_gui::Region r = k7_gui::current_region(ctx);
    r.available.x = width;
    widgets::collapsing_section(r, open_id, document::content_text(message),
                                [&](k7_gui::Region& inner) { instruction_notice_body(inner, notice->second); });
    space(4.0f);
    if (status_here) TimelineView::show_turn_status(region, *a.turn_status);
    ImGui::PopID();
    return;
  }

  const auto role_it = a.roles.find(id);
  // An id without a known role gets an empty one, which the plan treats like any role other than
  // user and assistant.
  const std::string_view role = role_it == a.roles.end() ? std::string_view{} : std::string_view(role_it->second);
  const std::string text = document::content_text(message);
  const RowPlan plan = plan_message_row(role, message, text.empty(), b.final_answer_ids.contains(id), status_here);
  if (plan.caption) {
    muted_label(region, role_caption_text(role), 12.0f, 530.0f);
    space(4.0f);
  }

  document::MessageDocument& doc = t.row_document(row.row, widgets::palette_text());
  const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  RowBodyCall call{doc, t.selecting || clicked || row.selection.has_value() || row.top_edge.has_value(),
                   t.selecting || clicked, t.plain_as_bubble && !message.is_document()};
  const float body_top = ImGui::GetCursorScreenPos().y;
  if (body) body(region, row, call);

  // A press beside the text (not starting a drag) drops the selection.
  const ImGuiIO& io = ImGui::GetIO();
  const float drawn_bottom = ImGui::GetCursorScreenPos().y;
  // Tested after the body, which is handed the row and can report a drag start in it. The position
  // is that of the press, and only the body's own height counts, so a press on the action strip
  // keeps the selection.
  if (!row.report.drag_start && clicked) {
    const k7_gui::Vec2 p{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
    if (pointer_in(p, clip, left, left + width, body_top, drawn_bottom)) t.clear_selection();
  }
  // The action strip isn't drawn yet, so its height is missing from the drawn bottom. The 24
  // points added below cover it; without them the buttons would fade as the pointer moved down to
  // them.
  const bool hovered =
      ImGui::IsMousePosValid(&io.MousePos) &&
      pointer_in({io.MousePos.x, io.MousePos.y}, clip, left, left + width, row.row_top, drawn_bottom + kRowHoverBelow);

  switch (plan.tail) {
    case RowTail::Nothing:
      break;
    case RowTail::Space:
      space(plan.tail_height);
      break;
    case RowTail::Actions: {
      // With hover actions on, the strip fades in and out with the hover state; otherwise it is
      // fully opaque.
      const float opacity =
          b.hover_actions
              ? ctx.animate_bool(k7_gui::Id::of_imgui(ImGui::GetID("actions")), hovered, 1.5f * region.style.animation_time)
              : 1.0f;
      const ImVec2 band = ImGui::GetCursorScreenPos();
      k7_gui::Region r = k7_gui::current_region(ctx);
      message_actions(r, role, b.final_answer_ids, message, opacity, b.pending_action, hovered, b.sent_times, b.now_ms,
                      plan.right_aligned, width);
      // The whole band is reserved, 28 or 36 points against the strip's 24, so the row's height
      // doesn't change when the time appears or a button is left out.
      ImGui::SetCursorScreenPos(band);
      ImGui::Dummy({width, plan.tail_height});
      break;
    }
  }
  if (status_here) TimelineView::show_turn_status(region, *a.turn_status);
  ImGui::PopID();
}

}  // namespace k7_timeline
