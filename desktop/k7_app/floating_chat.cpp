/*
 * Works out the floating chat's box from the window and the stored size, then draws the chat in it
 * and lets the grip resize it. The box is computed afresh every frame, so a drag only stores a new
 * size and asks for a repaint; the next frame's box picks it up. The drag's start size lives in
 * the context's memory between frames, from the press until the button is up.
 */
#include "desktop/k7_app/floating_chat.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "desktop/k7_app/app.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/modal.hpp"
#include "gui/k7_gui/painter.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

namespace {

// With `lo` above `hi` the result is `lo`, since the maximum is taken last; clamp_size avoids that
// case because the minimum never exceeds the bounds.
float clamp_axis(float v, float lo, float hi) {
  if (!std::isfinite(v)) v = v > 0 ? hi : lo;  // +inf to the bound, -inf and NaN to the minimum
  return std::max(lo, std::min(v, hi));
}

k7_gui::Vec2 clamp_size(k7_gui::Vec2 s, const FloatingChatBox& box) {
  const k7_gui::Vec2 max{box.bounds.width(), box.bounds.height()};
  return {clamp_axis(s.x, box.minimum.x, max.x), clamp_axis(s.y, box.minimum.y, max.y)};
}

}  // namespace

FloatingChatBox floating_chat_box(k7_gui::Rect screen, std::optional<k7_gui::Vec2> stored) {
  FloatingChatBox box;
  box.bounds = {screen.left + kFloatingChatInset, screen.top + kFloatingChatInset,
                screen.right - kFloatingChatInset, screen.bottom - kFloatingChatInset};
  // A window smaller than twice the inset still leaves a one-point box.
  box.bounds.right = std::max(box.bounds.right, box.bounds.left + 1.0f);
  // For example, a 20 pt wide window gives left 16 and right 4, so right becomes 17 and the width
  // 1.
  box.bounds.bottom = std::max(box.bounds.bottom, box.bounds.top + 1.0f);
  const float aw = box.bounds.width(), ah = box.bounds.height();
  box.minimum = {std::min(aw, kFloatingChatMinimum), std::min(ah, kFloatingChatMinimum)};
  // A 1000 × 700 window has bounds of 968 × 668, so the default is 400 × 334 and the box runs from
  // (584, 350) to (984, 684).
  const k7_gui::Vec2 fallback{400.0f, std::min(ah * 0.5f, 520.0f)};
  k7_gui::Vec2 want = fallback;
  if (stored) {
    if (std::isfinite(stored->x) && stored->x > 0) want.x = stored->x;
    if (std::isfinite(stored->y) && stored->y > 0) want.y = stored->y;
    // Positive infinity fails the finite checks above, so it is taken here as the full extent of
    // the bounds; NaN passes neither check and keeps the default.
    if (std::isinf(stored->x) && stored->x > 0) want.x = aw;
    if (std::isinf(stored->y) && stored->y > 0) want.y = ah;
  }
  // Clamps only this frame's copy. The stored size stays as it was, so a chat squeezed by a small
  // window regains its size when the window grows.
  box.size = clamp_size(want, box);
  box.rect = {box.bounds.right - box.size.x, box.bounds.bottom - box.size.y, box.bounds.right, box.bounds.bottom};
  box.grip = {box.rect.left, box.rect.top, box.rect.left + kFloatingChatGrip, box.rect.top + kFloatingChatGrip};
  return box;
}

std::optional<k7_gui::Vec2> floating_chat_drag(k7_gui::Vec2 start_size, const FloatingChatBox& box,
                                               k7_gui::Vec2 delta) {
  // The box is anchored at its bottom right, hence the minus: from 400 × 334, a delta of (-50,
  // -20) gives 450 × 354 if the bounds allow it.
  const k7_gui::Vec2 next = clamp_size({start_size.x - delta.x, start_size.y - delta.y}, box);
  if (next.x == box.size.x && next.y == box.size.y) return std::nullopt;
  return next;
}

}  // namespace k7_app

namespace k7_app {

namespace {

// The box size at the press. Pointer deltas are measured from the press, so adding them to the
// current size would count earlier movement again in every frame.
struct StartSize {
  k7_gui::Vec2 size;
};

float margins_x(const widgets::FramePreset& f) {
  return float(f.inner_margin.left + f.inner_margin.right + f.outer_margin.left + f.outer_margin.right) +
         2.0f * f.stroke.width;
}
float margins_y(const widgets::FramePreset& f) {
  return float(f.inner_margin.top + f.inner_margin.bottom + f.outer_margin.top + f.outer_margin.bottom) +
         2.0f * f.stroke.width;
}

}  // namespace

ChatPanelOutput floating_team_chat(App& app, k7_gui::GuiContext& ctx) {
  const k7_gui::Vec2 screen = ctx.viewport().size;
  std::optional<k7_gui::Vec2> stored;
  if (app.team_chat_floating_size) stored = k7_gui::Vec2{app.team_chat_floating_size->first,
                                                         app.team_chat_floating_size->second};
  const FloatingChatBox box = floating_chat_box({0, 0, std::max(screen.x, 0.0f), std::max(screen.y, 0.0f)}, stored);
  ChatPanelOutput out;
  const widgets::FramePreset frame = widgets::menu_frame();
  k7_gui::fixed_area(ctx, "k7-team-chat-floating", box.rect, [&] {
  widgets::paint_frame(box.rect, frame);
  k7_gui::Response pane;
  pane.id = k7_gui::Id::from("k7-pane").with("team_chat");
  pane.rect = box.rect;
  k7_gui::report(ctx, pane, [] { return k7_gui::WidgetInfo{k7_gui::Role::Pane, true, "team_chat", std::nullopt}; });
  const k7_gui::Vec2 content{std::max(box.size.x - margins_x(frame), 1.0f),
                             std::max(box.size.y - margins_y(frame), 1.0f)};
  ImGui::SetCursorScreenPos({box.rect.left + frame.outer_margin.left + frame.stroke.width + frame.inner_margin.left,
                             box.rect.top + frame.outer_margin.top + frame.stroke.width + frame.inner_margin.top});
  if (app.views.team_chat) out = app.views.team_chat(ctx, app, content);
  // Set after the content call, which replaces the whole output; it also holds when no team chat
  // view is installed.
  out.rect = box.rect;

  // The grip, added last so it wins the pointer over the content.
  ImGui::SetCursorScreenPos({box.grip.left, box.grip.top});
  const k7_gui::Response grip =
      k7_gui::allocate(ctx, "k7-team-chat-floating-resize-chat", {kFloatingChatGrip, kFloatingChatGrip},
                       k7_gui::Sense::Hover);
  k7_gui::report(ctx, grip, [] {
    return k7_gui::WidgetInfo{k7_gui::Role::Splitter, true, std::string(kResizeChatLabel), std::nullopt};
  });
  const k7_gui::Id start_id = grip.id.with("start-size");
  const ImGuiIO& io = ImGui::GetIO();
  if (grip.hovered && ImGui::IsMouseClicked(0)) {
    app.ui_trace.begin_action("resize_team_chat", "floating");
    ctx.memory().put(start_id, StartSize{box.size});
  }
  // Runs before the lookup below, so the frame that sees the button up no longer resizes.
  if (!io.MouseDown[0]) ctx.memory().remove(start_id);
  const StartSize* start = ctx.memory().get_ptr<StartSize>(start_id);
  // A running drag keeps the cursor even when the pointer has left the grip, as it does once a
  // size limit is reached.
  if (grip.hovered || start) ctx.set_cursor(k7_gui::CursorShape::ResizeDiagonal);
  // ImGui marks a missing pointer with a huge negative position, which would otherwise throw the
  // chat to its largest size.
  if (start && ImGui::IsMousePosValid(&io.MousePos)) {
    const k7_gui::Vec2 delta{io.MousePos.x - io.MouseClickedPos[0].x, io.MousePos.y - io.MouseClickedPos[0].y};
    if (auto next = floating_chat_drag(start->size, box, delta)) {
      app.team_chat_floating_size = std::pair{next->x, next->y};
      if (app.client_state) {
        app.client_state->team_chat().floating_size = app.team_chat_floating_size;
        app.client_state->team_chat().pinned = app.team_chat_pinned;
        // Keeps the time of the first unsaved change, so further drag steps don't move it;
        // benchmark runs don't mark the state at all.
        if (!app.benchmark && !app.dirty_since) app.dirty_since = app.now();
      }
      ctx.repaint()->request_now("resize team chat");
    }
  }
  if (grip.visible) {
    const k7_gui::Color c = grip.hovered || start ? widgets::palette_text() : widgets::palette_text_muted();
    const k7_gui::Painter painter = k7_gui::Painter::current();
    const float x = box.grip.left, y = box.grip.top;
    // Two parallel diagonals in the corner: for 4 the line runs from (3, 7) to (7, 3) within the
    // grip, for 8 from (3, 11) to (11, 3).
    for (const float d : {4.0f, 8.0f}) {
      const k7_gui::Vec2 line[] = {{x + 3, y + 3 + d}, {x + 3 + d, y + 3}};
      painter.polyline(line, {1.0f, c});
    }
  }
  });
  return out;
}

}  // namespace k7_app
