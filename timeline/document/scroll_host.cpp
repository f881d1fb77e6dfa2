// The timeline scroll host. Index:
//   [SECTION] input helpers ........ scrolling_over_rect, frame_wheel_y, surrender_keyboard_focus
//   [SECTION] Timeline::show ........ the frame's steps in order
//   [SECTION] Timeline::layout_rows .. the scroll area's content
//   [SECTION] housekeeping .......... trim_selection_texts
//
// The scroll area applies the wheel and its bar's drag before the rows are
// laid out (at the start of the frame), so the rows of a frame are always laid
// out at the offset the user sees; the user's move in a frame is the area's
// offset minus the offset the host asked for. The host only sets the area's
// offset when it moved the view itself (follow, jump, restore, correction,
// auto-scroll), so the user's own scrolling is never overridden.
#include "timeline/document/scroll_host.hpp"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/document/copy_check.hpp"
#include "timeline/ui/widgets/screen_pin.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace document {

namespace {

using k7_gui::Rect;

float round32(double v) { return static_cast<float>(std::round(v * 32.0) / 32.0); }

void spacer(double height) {
  const float h = round32(height);
  if (h > 0.0f) ImGui::Dummy(ImVec2(0.0f, h));
}

// What the host keeps between frames: the scroll bar's id (to tell a drag
// of it) and the offset the area ended the last pass with.
struct HostMemory {
  ImGuiID bar = 0;
  float applied_offset = 0.0f;
  bool applied = false;
};

bool bar_held(const std::optional<k7_gui::Response>& r) { return r && r->pressed; }

}  // namespace

// ===========================================================================
// [SECTION] input helpers

float frame_wheel_y(k7_gui::GuiContext& ctx) {
  float dy = 0.0f;
  for (const k7_gui::FrameEvent& e : ctx.events()) {
    if (const auto* w = std::get_if<k7_gui::WheelEvent>(&e.event)) dy += w->dy;
  }
  return dy;
}

bool scrolling_over_rect(k7_gui::GuiContext& ctx, Rect rect) {
  if (!ImGui::IsMousePosValid()) return false;
  const ImVec2 p = ImGui::GetIO().MousePos;
  if (!(p.x >= rect.left && p.x <= rect.right && p.y >= rect.top && p.y <= rect.bottom)) return false;
  return frame_wheel_y(ctx) != 0.0f;
}

void surrender_keyboard_focus(k7_gui::GuiContext& ctx) {
  if (ctx.focused() != k7_gui::Id{}) ctx.take_focus(k7_gui::Id{});
  if (GImGui->ActiveId != 0 && GImGui->InputTextState.ID == GImGui->ActiveId) ImGui::ClearActiveID();
}

// ===========================================================================
// [SECTION] Timeline::show

void Timeline::show(k7_gui::GuiContext& ctx, const RowRenderer& row) {
  // 1. Layout key, frame counter, bottom space.
  check_layout_key(widgets::palette());
  ++pass;
  bottom_space = messages.empty() ? 0.0f : kBottomSpace;
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  const k7_gui::Id host_id = k7_gui::Id::of_imgui(parent->GetID(kTimelineScrollId)).with("timeline-host");
  HostMemory& memory = ctx.memory().get_or_insert_with<HostMemory>(host_id, [] { return HostMemory{}; });

  // 2. Copy, while no widget holds the keyboard focus.
  run_copy_check(*this, ctx);

  // 3-4. The wheel over last frame's rect, and the end of following.
  const bool wheel = scrolling_over_rect(ctx, timeline_rect);
  const bool bar_dragged = memory.bar != 0 && bar_held(ctx.previous_response(k7_gui::Id::of_imgui(memory.bar)));
  if (follow_bottom && (bar_dragged || (wheel && frame_wheel_y(ctx) > 0.0f))) follow_bottom = false;
  // A card opened or closed holds its place: the end is not followed.
  if (widgets::screen_pin(ctx)) follow_bottom = false;

  // 5. Pending jump. It is kept for this frame like a restore at the row's
  // top, so the view lands on the row even when rows above it are measured
  // for the first time in this frame.
  HostFrame frame;
  if (pending_jump) {
    const auto row_index = static_cast<std::size_t>(*pending_jump);
    pending_jump.reset();
    scroll_offset = static_cast<float>(prefix_height(row_index));
    if (row_index < messages.size()) frame.restore = std::pair{row_index, 0.0f};
  }

  // 6. Restore.
  if (std::optional<ScrollAnchor> restore = std::exchange(restore_anchor, std::nullopt)) {
    if (!follow_bottom) {
      if (const auto i = message_index(restore->message_id)) {
        frame.restore = std::pair{*i, restore->offset};
        double offset = prefix_height(*i);
        if (row_measured[*i]) offset += std::clamp(restore->offset, 0.0f, std::max(row_heights[*i] - 1.0f, 0.0f));
        scroll_offset = static_cast<float>(offset);
      }
    }
  }

  // 7. Follow.
  k7_gui::Region region = k7_gui::current_region(ctx);
  if (follow_bottom) {
    const float h = viewport_height > 0.0f ? viewport_height : region.available.y;
    scroll_offset = static_cast<float>(std::max(0.0, total_height + bottom_space - h));
  }

  // 8-9. Frame state and the anchor offer.
  rendered_rows = 0;
  column_rect.reset();
  frame.selection = selection_range();
  if (stable_anchor && !follow_bottom && !wheel && !selecting && !bar_dragged &&
      std::fabs(stable_anchor->viewport_top - scroll_offset) <= 0.5f) {
    frame.offered_anchor = &*stable_anchor;
  }

  // 10. The scroll area with the rows.
  const float asked = scroll_offset;
  widgets::ScrollAreaOptions area_options;
  area_options.auto_shrink = false;
  area_options.min_scrolled_size = {0.0f, 0.0f};
  if (!memory.applied || std::fabs(memory.applied_offset - scroll_offset) > 0.01f) area_options.scroll_to = scroll_offset;
  ImGuiID bar = 0;
  const widgets::ScrollAreaOutput out =
      widgets::scroll_area(region, kTimelineScrollId, area_options, [&](k7_gui::Region& inner) {
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        bar = w->GetID("##scroll-bar");
        frame.visible = Rect{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
        const float top = w->Scroll.y;
        layout_rows(inner, top, top + w->Size.y, frame, row);
      });
  memory.bar = bar;
  const bool dragged = bar_dragged || (bar != 0 && bar_held(ctx.current_response(k7_gui::Id::of_imgui(bar))));

  // 11. Drag start.
  if (frame.report.drag_start) {
    surrender_keyboard_focus(ctx);
    selection = TimelineSelection{*frame.report.drag_start, *frame.report.drag_start};
    selecting = true;
    selected_messages.clear();
  }

  // 12. Drag selection and auto-scroll.
  std::optional<float> auto_scroll;
  if (selecting) {
    const bool button_down = ImGui::GetIO().MouseDown[0];
    if (ImGui::IsMousePosValid()) {
      ImVec2 p = ImGui::GetIO().MousePos;
      p.y = std::clamp(p.y, out.rect.top, out.rect.bottom);
      const blocks::SelectableTextRegion* nearest = nullptr;
      float best_dy = 0.0f, best_dx = 0.0f;
      for (const auto& hit : frame.report.row_hits) {
        const float dy = p.y < hit.visible.top ? hit.visible.top - p.y : p.y > hit.visible.bottom ? p.y - hit.visible.bottom : 0.0f;
        const float dx = p.x < hit.visible.left ? hit.visible.left - p.x : p.x > hit.visible.right ? p.x - hit.visible.right : 0.0f;
        if (!nearest || dy < best_dy || (dy == best_dy && dx < best_dx)) {
          nearest = &hit;
          best_dy = dy;
          best_dx = dx;
        }
      }
      if (nearest && selection) {
        std::uint64_t index = 0;
        if (nearest->galley) index = nearest->galley->cursor_from_pos({p.x - nearest->pos.x, p.y - nearest->pos.y}).chr;
        selection->focus = SelectionPoint{nearest->message_id, nearest->start + std::min(index, nearest->count)};
        if (!selection_range()) {
          if (auto clamped = clamp_focus(selection->anchor, selection->focus)) selection->focus = *clamped;
        }
      }
      ctx.repaint()->request_now("timeline drag selection");
      if (!button_down) {
        selecting = false;
      } else {
        const ImVec2 pointer = ImGui::GetIO().MousePos;
        float speed = 0.0f;
        if (pointer.y < out.rect.top + kAutoScrollEdge) speed = -kAutoScrollSpeed;
        else if (pointer.y > out.rect.bottom - kAutoScrollEdge) speed = kAutoScrollSpeed;
        if (speed != 0.0f) {
          follow_bottom = false;
          const double limit = std::max(0.0, total_height + bottom_space - out.rect.height());
          const float step = speed * std::min(ctx.delta_time(), kAutoScrollMaxStep);
          auto_scroll = static_cast<float>(std::clamp(static_cast<double>(out.offset + step), 0.0, limit));
          ctx.repaint()->request_now("timeline drag auto-scroll");
        }
      }
    } else if (!button_down) {
      selecting = false;
    }
  }

  // 13. Where the area ended.
  scroll_offset = out.offset;
  area_offset = out.offset;
  memory.applied_offset = out.offset;
  memory.applied = true;
  timeline_rect = out.rect;
  const widgets::ScrollStyle& scroll_style = widgets::current_style(ctx).spacing.scroll;
  content_rect = out.rect;
  if (!scroll_style.floating) content_rect.right -= scroll_style.bar_width;
  viewport_height = out.rect.height();

  // 14. The user's own move in this frame.
  float delta = 0.0f;
  if (dragged || wheel) {
    delta = out.offset - asked;
    if (delta < -0.5f && follow_bottom) follow_bottom = false;
  }

  // 15. Target offset from this frame's measurements.
  const double largest = std::max(0.0, total_height + bottom_space - viewport_height);
  double target = scroll_offset;
  const bool anchor_found = frame.offered_anchor && frame.report.anchor_found;
  // The pin may have been set while the rows were laid out (the click).
  const widgets::ScreenPin* pin = widgets::screen_pin(ctx);
  if (pin) follow_bottom = false;
  if (follow_bottom) {
    target = largest;
  } else if (pin && pin->landed_top) {
    target = std::clamp(static_cast<double>(scroll_offset) + pin->shift(), 0.0, largest);
  } else if (area_options.scroll_to && std::fabs(delta) <= 0.5f && std::fabs(viewport_top - asked) >= 1.0f &&
             !frame.restore) {
    // The area kept the offset within the content it measured last time (a
    // jump or a remembered offset on a timeline it had not shown yet): ask
    // again now that the rows' heights are known.
    target = std::clamp(static_cast<double>(asked), 0.0, largest);
  } else if (anchor_found) {
    target = std::clamp(static_cast<double>(*frame.report.anchor_found) + viewport_top - timeline_rect.top -
                            frame.offered_anchor->line_offset,
                        0.0, largest);
  } else if (frame.first_visible) {
    const auto [i, o] = *frame.first_visible;
    target = std::clamp(prefix_height(i) + std::min(o, std::max(row_heights[i] - 1.0f, 0.0f)), 0.0, largest);
  }

  // The area keeps whole points: a fractional target would never be reached.
  target = std::round(target);

  // 16. Correction: lay the frame out again where the text stays put.
  const bool corrected = std::fabs(delta) <= 0.5f && !auto_scroll && std::fabs(target - viewport_top) > 0.5;
  if (corrected || std::fabs(target - scroll_offset) > 0.5) {
    scroll_offset = static_cast<float>(target);
    if (frame.report.anchor_found && stable_anchor) stable_anchor->viewport_top = scroll_offset;
    ctx.request_discard(kAnchorCorrectedReason);
    ctx.repaint()->request_now("timeline anchor corrected");
  }

  // 17-18. Following again at the end; the user's move and auto-scroll.
  if (delta > 0.5f && !auto_scroll && largest - scroll_offset <= 0.5) follow_bottom = true;
  if (std::fabs(delta) > 0.5f) ctx.repaint()->request_now("timeline scrolled");
  if (auto_scroll) scroll_offset = *auto_scroll;

  // 19. Anchor refresh, at rest.
  if (!corrected && std::fabs(target - viewport_top) <= 0.5) {
    const bool keep = frame.offered_anchor &&
                      (frame.report.anchor_found || std::fabs(frame.offered_anchor->layout_width - frame.row_width) <= 0.5f);
    if (keep) {
      stable_anchor->layout_width = frame.row_width;
      stable_anchor->viewport_top = viewport_top;
    } else if (frame.report.anchor_proposal) {
      const auto& [point, top_offset] = *frame.report.anchor_proposal;
      stable_anchor = ViewportAnchor{point.message_id, point.char_offset, top_offset, frame.row_width, viewport_top};
    } else {
      stable_anchor.reset();
    }
  }

  // 20. Selection texts of rows not laid out.
  std::optional<std::pair<std::size_t, std::size_t>> ends;
  if (const auto range = selection_range()) ends = std::pair{range->start_message, range->end_message};
  trim_selection_texts(rendered_rows > 0 ? frame.first_row : 0, rendered_rows > 0 ? window_end : 0, ends);

  // 21. Documents.
  retired.clear();
  for (MessageDocument& d : document_cache) {
    if (d.generation == pass) d.heap_bytes = d.heap_size();
  }
  trim_document_cache(kCacheEntries, kCacheBytes);

  // 22. The pin's pass is over.
  widgets::age_screen_pin(ctx);
}

// ===========================================================================
// [SECTION] Timeline::layout_rows

float timeline_row_column(float column_width, float available) {
  return std::min(std::max(available - kRowSideMargin, 1.0f), column_width);
}

float centred_row_indent(float available, float width) {
  return std::round(std::max((available - width) * 0.5f, 0.0f) * 32.0f) / 32.0f;
}

void Timeline::layout_rows(k7_gui::Region& region, float top, float bottom, HostFrame& frame,
                           const RowRenderer& row) {
  k7_gui::GuiContext& ctx = *region.ctx;
  viewport_top = top;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));

  const float available = region.available.x;
  const float width = timeline_row_column(column_width, available);
  frame.row_width = width;
  const ViewportAnchor* offered = frame.offered_anchor && std::fabs(frame.offered_anchor->layout_width - width) > 0.5f
                                      ? frame.offered_anchor
                                      : nullptr;
  const std::optional<float> top_edge = follow_bottom ? std::nullopt : std::optional<float>(frame.visible.top);

  // The first row and the end of the window, by descents over the tree.
  const std::size_t n = messages.size();
  const std::size_t first = top < 0.0f ? 0 : std::min(row_at_offset(top), n);
  const double reach = static_cast<double>(bottom) + kRowWindowBelow;
  std::size_t end = 0;
  if (reach > 0.0) {
    std::size_t pos = 0, step = 1;
    while (step * 2 <= n) step *= 2;
    double rest = reach;
    for (; step > 0; step /= 2) {
      if (pos + step < height_tree.size() && height_tree[pos + step] < rest) {
        pos += step;
        rest -= height_tree[pos];
      }
    }
    end = std::min(pos + 1, n);
  }
  frame.first_row = first;

  // The first visible row, by the heights before this frame's measurements.
  if (frame.restore) {
    frame.first_visible = frame.restore;
  } else if (first < n) {
    std::size_t pick = first;
    for (std::size_t i = first; i < end; ++i) {
      if (row_measured[i]) {
        pick = i;
        break;
      }
    }
    frame.first_visible = std::pair{pick, static_cast<float>(top - prefix_height(pick))};
  }

  const float origin = ImGui::GetCursorPosY();  // the content's top, content coordinates
  spacer(prefix_height(first));
  const float indent = centred_row_indent(available, width);
  std::vector<std::pair<std::size_t, double>> changes;
  std::size_t i = first;
  for (; i < n; ++i) {
    const float y = ImGui::GetCursorPosY();
    if (i != first && y >= origin + bottom + kRowWindowBelow) break;
    if (i == 0) spacer(kFirstRowTopSpace);
    ImGui::PushID(messages[i].id().data(), messages[i].id().data() + messages[i].id().size());
    if (indent > 0.0f) ImGui::Indent(indent);
    k7_gui::Region cell = k7_gui::current_region(ctx);
    cell.available.x = width;
    RowContext context{*this, width, i, messages[i].id(), frame.selection, top_edge, frame.report, offered,
                       ImGui::GetCursorScreenPos().y};
    row(cell, context);
    if (indent > 0.0f) ImGui::Unindent(indent);
    ImGui::PopID();
    const float h = ImGui::GetCursorPosY() - y;
    const float rounded = std::ceil(h);
    spacer(rounded - h);
    if (rounded != row_heights[i]) {
      const double change = static_cast<double>(rounded) - row_heights[i];
      changes.emplace_back(i, change);
      if (std::fabs(change) > 0.5) frame.rows_changed = true;
    }
    row_heights[i] = rounded;
    row_measured[i] = true;
    ++rendered_rows;
  }
  window_end = i;
  spacer(std::max(total_height - prefix_height(window_end), 0.0));
  spacer(bottom_space);

  for (const auto& [index, change] : changes) {
    total_height += change;
    for (std::size_t j = index + 1; j < height_tree.size(); j += j & (~j + 1)) height_tree[j] += change;
  }
  ImGui::PopStyleVar();
  if (frame.rows_changed) ctx.repaint()->request_now("timeline rows measured");
}

// ===========================================================================
// [SECTION] housekeeping

void Timeline::trim_selection_texts(std::size_t first, std::size_t end,
                                    std::optional<std::pair<std::size_t, std::size_t>> ends) {
  std::vector<std::size_t> released;
  for (const std::size_t i : built_selection_rows) {
    if (i >= first && i < end) continue;
    if (ends && (i == ends->first || i == ends->second)) continue;
    released.push_back(i);
  }
  for (const std::size_t i : released) forget_selection_text(i);
}

}  // namespace document
