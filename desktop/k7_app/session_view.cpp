/*
 * Lays out an open session: the composer at the bottom, the timeline in the room above it.
 * session_view_panel draws the composer first because its top edge decides the timeline's height,
 * then shows a cached timeline, a loading view or the synced timeline. Row actions are left in the
 * view as a pending action and run after the rows are drawn. The composer's height is known only
 * after drawing, so it is remembered and a changed one asks for the pass to be repeated.
 * install_session_view hooks this panel and the empty view into the App.
 */
#include "desktop/k7_app/session_view.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_app/layout_snapshot.hpp"
#include "desktop/k7_app/session_states_view.hpp"
#include "desktop/k7_timeline/message_body.hpp"
#include "desktop/k7_timeline/panel_geometry.hpp"
#include "desktop/k7_timeline/session_states.hpp"
#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/modal.hpp"
#include "gui/k7_gui/side_panel.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"

namespace k7_app {

namespace {

// A session that loads faster than this never shows the loading view.
constexpr auto kLoadingDelay = std::chrono::milliseconds(300);
constexpr ImGuiWindowFlags kAreaFlags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings;

// One key for all sessions, so a switch starts from the height the last composer had.
const k7_gui::Id kComposerHeightId = k7_gui::Id::from("k7-composer").with("height");

// A child area at the cursor, `size` points, without padding or spacing of
// its own.
template <class Body>
void child_area(const char* id, ImVec2 size, Body&& body) {
  // BeginChild reads the padding as it opens the child, so it is popped at once and the body works
  // with the usual style. ImGui wants EndChild whatever BeginChild returned.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::BeginChild(id, size, false, kAreaFlags);
  ImGui::PopStyleVar();
  body();
  ImGui::EndChild();
}

// Step 1: the composer column, bottom-aligned in [top, bottom), with the
// previous frame's height; returns its outer rectangle.
k7_gui::Rect composer_column(k7_gui::GuiContext& ctx, App& app, float column_width, std::string_view session_id,
                             bool drop_hover, ImVec2 origin, ImVec2 avail) {
  ImGuiStyle& style = ImGui::GetStyle();
  const float spacing = style.ItemSpacing.y;
  // The style is shared by the whole UI. The spacing is zero here so that no gap enters the
  // measured height, and it has to be put back before returning.
  style.ItemSpacing.y = 0.0f;

  const float remembered = ctx.memory().get<float>(kComposerHeightId).value_or(0.0f);
  const float w = composer_column_width(column_width, avail.x);
  const float left = origin.x + std::round((avail.x - w) * 0.5f);
  // With nothing remembered the column is drawn 1 point high. If it then measures 120, that is
  // stored, and the next pass puts its top 120 above the bottom. The upper bound keeps the column
  // inside the available area.
  const float height = std::clamp(remembered, 1.0f, std::max(avail.y, 1.0f));
  const float top = origin.y + avail.y - height;
  ImGui::SetCursorScreenPos({left, top});
  float measured = 0.0f;
  k7_gui::Rect rect = document::kNoRect;
  child_area("k7-composer", {w, height}, [&] {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    composer_panel(ctx, app, session_id, drop_hover);
    ImGui::EndGroup();
    // Measured from the group and not from the child, whose height is only the remembered guess.
    measured = ImGui::GetItemRectMax().y - start.y;
    rect = {left, start.y, left + w, start.y + measured};
  });
  style.ItemSpacing.y = spacing;
  // The tolerance keeps rounding noise from asking for another pass in each frame.
  if (std::fabs(measured - remembered) > 0.01f) {
    ctx.memory().put<float>(kComposerHeightId, measured);
    ctx.request_discard(kComposerHeightChanged);
  }
  k7_gui::report_pane(ctx, kComposerRectName, rect);
  return rect;
}

// The window of the timeline's scroll area (a child of `w`, at any depth),
// whose draw list paints over the rows; null when there is none.
ImGuiWindow* timeline_window(ImGuiWindow* w, k7_gui::Rect rect) {
  // Searches depth first and matches by place and size, each within half a point, since only the
  // rectangle is known here.
  for (ImGuiWindow* child : w->DC.ChildWindows) {
    if (std::fabs(child->Pos.x - rect.left) < 0.5f && std::fabs(child->Pos.y - rect.top) < 0.5f &&
        std::fabs(child->Size.x - rect.width()) < 0.5f && std::fabs(child->Size.y - rect.height()) < 0.5f)
      return child;
    if (ImGuiWindow* found = timeline_window(child, rect)) return found;
  }
  return nullptr;
}

void paint_fades(k7_gui::GuiContext& ctx, const document::Timeline& t) {
  const k7_gui::Rect clip = ctx.current_clip().value_or(t.timeline_rect);
  const k7_timeline::EdgeFades fades = k7_timeline::edge_fades(
      t.timeline_rect, clip, t.scroll_offset, static_cast<float>(t.total_height), t.bottom_space);
  if (!fades.top && !fades.bottom) return;
  // Over the rows: on the scroll area's own draw list, after its content.
  ImGuiWindow* area = timeline_window(ImGui::GetCurrentWindow(), t.timeline_rect);
  // The current window's own list is used if no scroll area matches.
  ImDrawList* list = area ? area->DrawList : ImGui::GetWindowDrawList();
  const std::uint32_t surface = k7_gui::to_imgui(widgets::palette_surface());
  // The same colour with alpha 0, so the band changes only in opacity and does not darken towards
  // transparent black.
  const std::uint32_t clear = surface & ~IM_COL32_A_MASK;
  list->PushClipRect({clip.left, clip.top}, {clip.right, clip.bottom}, true);
  // One mesh of four vertices (the two edges, left and right) and two
  // triangles per band.
  const auto band = [&](k7_gui::Rect r, std::uint32_t top, std::uint32_t bottom) {
    // ImGui takes the corners clockwise from the top left, hence top twice and then bottom twice.
    list->AddRectFilledMultiColor({r.left, r.top}, {r.right, r.bottom}, top, top, bottom, bottom);
  };
  if (fades.top) band(*fades.top, surface, clear);
  if (fades.bottom) band(*fades.bottom, clear, surface);
  list->PopClipRect();
}

void jump_to_latest(k7_gui::GuiContext& ctx, App& app, k7_gui::Rect composer) {
  document::Timeline& t = app.timeline_view.timeline;
  const bool wanted = k7_timeline::jump_to_latest_wanted(t.follow_bottom, static_cast<float>(t.total_height),
                                                         t.bottom_space, t.viewport_height, t.scroll_offset);
  const k7_gui::Region region = k7_gui::current_region(ctx);
  const float shown = ctx.animate_bool(k7_gui::Id::from("k7-latest"), wanted, 2.0f * region.style.animation_time);
  // `shown` runs towards 0 after the button is no longer wanted, so it is still drawn while it
  // fades out and skipped only at the end.
  if (shown <= 0.0f) return;
  const auto at = k7_timeline::jump_to_latest_position(composer, shown);
  if (!at) return;
  const float size = k7_timeline::kJumpButtonSize;
  k7_gui::fixed_area(ctx, "k7-latest-area", {at->x, at->y, at->x + size, at->y + size}, [&] {
    k7_gui::Region r = k7_gui::current_region(ctx);
    k7_timeline::jump_to_latest_button(r, t, size, shown);
  });
}

}  // namespace

float composer_column_width(float column_width, float available) {
  // An infinite or NaN width counts as no room, and the lower bound of 1 below keeps the width
  // positive.
  const float room = std::isfinite(available) ? available : 0.0f;
  return std::min(column_width + kComposerExtraWidth, std::max(room - kComposerSideRoom, 1.0f));
}

std::optional<k7_timeline::TurnStatus> panel_turn_status(const App& app) {
  std::optional<std::string> text = app.turn_status_text();
  if (!text) return std::nullopt;
  // While the reply is visibly streaming these two texts would repeat what the rows show; other
  // texts stay. The match is on the exact text, ellipsis included, so it has to follow the wording
  // of turn_status_text.
  if (app.reply_visibly_streaming() && (*text == "Writing\u2026" || *text == "Thinking\u2026")) return std::nullopt;
  return k7_timeline::TurnStatus{std::move(*text), !app.tool_activity_shown()};
}

void apply_timeline_action(App& app) {
  // Taken out before it runs, so one request is carried out once even if handling it changes the
  // view.
  std::optional<k7_timeline::TimelineAction> action = std::exchange(app.timeline_view.pending_action, std::nullopt);
  if (!action) return;
  switch (action->kind) {
    case k7_timeline::TimelineAction::Kind::EditMessage:
      app.ui_trace.begin_action("edit_message", action->message_id);
      app.edit_user_message(action->message_id);
      break;
    case k7_timeline::TimelineAction::Kind::ForkFromMessage:
      app.fork_session(action->message_id);
      break;
  }
}

SessionPanelFrame session_view_panel(k7_gui::GuiContext& ctx, App& app, float column_width,
                                     std::string_view session_id, bool drop_hover) {
  SessionPanelFrame out;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail{std::max(ImGui::GetContentRegionAvail().x, 1.0f), std::max(ImGui::GetContentRegionAvail().y, 1.0f)};
  // A copy, because `session_id` can point into `app.opened_session`, as it does from
  // install_session_view, and that may change while the panel is drawn.
  const std::string id(session_id);

  // 1-2. The composer column first, so the timeline takes the room above it.
  out.composer = composer_column(ctx, app, column_width, id, drop_hover, origin, avail);
  if (app.ui_trace.enabled()) app.ui_trace.record_rect(kComposerRectName, out.composer);
  const float timeline_height = std::max(out.composer.top - origin.y, 1.0f);
  ImGui::SetCursorScreenPos(origin);

  // 3. Session switching.
  k7_timeline::TimelineView& view = app.timeline_view;
  // Covers both a session that is being opened or created and one whose history is still coming
  // in.
  const bool switching = !app.session_load.is_none() || app.history_loading;
  // show_cached is called only while switching; if it succeeds, the code goes on below with the
  // old rows and without a sync.
  if (switching && !view.show_cached(id)) {
    // Without a start time the wait counts as over and the loading view shows at once.
    const auto since = app.session_started_at ? app.now() - *app.session_started_at : std::chrono::nanoseconds::max();
    if (app.session_started_at && since < kLoadingDelay) {
      // Nothing else may cause a frame in the meantime, so one is asked for: 100 ms into the
      // switch it is due in 0.2 seconds.
      ctx.repaint()->request_after(std::chrono::duration<double>(kLoadingDelay - since).count(), "loading delay");
    } else {
      child_area("k7-loading", {avail.x, timeline_height}, [&] {
        ImGui::Dummy({0.0f, kLoadingTop});
        const float w = std::min(column_width, avail.x);
        ImGui::SetCursorScreenPos({origin.x + std::round((avail.x - w) * 0.5f), ImGui::GetCursorScreenPos().y});
        ImGui::BeginGroup();
        k7_gui::Region r = k7_gui::current_region(ctx);
        r.available.x = w;
        k7_timeline::loading_history_view(r);
        ImGui::EndGroup();
      });
      out.loading_shown = true;
    }
    // The cursor has moved about, so the full area is claimed from the origin. Both ways out do
    // this, and the parent sees the same size in either case.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy({avail.x, avail.y});
    return out;
  }
  // 4. Sync.
  if (!switching) {
    app.sync_opened_timeline(id);
    out.synced = true;
  }
  // 5-7. The timeline with its status line.
  view.timeline.column_width = column_width;
  // Status and emptiness are read after the sync, so they describe the rows drawn in this frame.
  const std::optional<k7_timeline::TurnStatus> status = panel_turn_status(app);
  const bool empty = view.timeline.messages.empty();
  child_area("k7-timeline-area", {avail.x, timeline_height}, [&] {
    view.reveal_and_show(ctx, id, [&](k7_timeline::TimelineView& v) {
      k7_gui::Region r = k7_gui::current_region(ctx);
      k7_timeline::timeline_body(r, v, empty, status, k7_timeline::message_body);
    });
    k7_gui::report_pane(ctx, "timeline", {origin.x, origin.y, origin.x + avail.x, origin.y + timeline_height});
    // 10. Fades at the timeline's edges, over its rows.
    if (!empty) paint_fades(ctx, view.timeline);
  });
  out.timeline_shown = true;

  // 8. The action a row asked for in this frame.
  apply_timeline_action(app);

  // 9. The layout for the UI trace.
  if (app.ui_trace.wants_session_layout())
    app.ui_trace.store_session_layout(
        k7_json::to_json_text(session_layout_snapshot(app, out.composer, app.turn_status_text())));

  // 11. "Jump to latest" above the composer.
  if (!empty) jump_to_latest(ctx, app, out.composer);
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy({avail.x, avail.y});
  return out;
}

// The hooks capture nothing and get the App passed in, so `app.views` holds no reference to its
// own App. The session hook draws nothing while no session is open.
void install_session_view(App& app) {
  app.views.session_view = [](k7_gui::GuiContext& ctx, App& a, float column_width, bool drop_hover) {
    if (a.opened_session) session_view_panel(ctx, a, column_width, *a.opened_session, drop_hover);
  };
  app.views.empty_state = [](k7_gui::GuiContext& ctx, App& a) {
    k7_gui::Region region = k7_gui::current_region(ctx);
    empty_view_column(region, a, region.available.x);
  };
}

}  // namespace k7_app
