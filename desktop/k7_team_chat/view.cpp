/*
 * Draws the team chat panel with ImGui, frame by frame. team_chat_view takes one frame from the
 * chat, keeps it in a ChatViewFrame and shows either the sign-in screen or the header with
 * chat_view_body below it. That adds the channel sidebar when the width allows and leaves the rest
 * to chat_conversation_area, which lays out the bottom block first, because its remembered
 * rectangle decides where the message list ends and the toast sits. Parts are placed by absolute
 * screen rectangles, so cursor resets and Dummy items tell ImGui how much room was used.
 */
#include "desktop/k7_team_chat/view.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "desktop/k7_team_chat/chat_channels.hpp"
#include "desktop/k7_team_chat/chat_message_list.hpp"
#include "desktop/k7_team_chat/chat_panel.hpp"
#include "desktop/k7_team_chat/header.hpp"
#include "desktop/k7_team_chat/sign_in.hpp"
#include "gui/k7_gui/file_drop.hpp"
#include "gui/k7_gui/modal.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/remembered_box.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_team_chat {

namespace {

// The child windows themselves neither scroll nor take the wheel; the sidebar and the message list
// scroll through widgets::scroll_area inside them.
constexpr ImGuiWindowFlags kChildFlags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings;

// The isfinite test has to come first: std::max(NaN, low) would return NaN. Infinity also becomes
// `low`, not a huge size.
float finite_at_least(float v, float low) { return std::isfinite(v) ? std::max(v, low) : low; }

// A child area at `rect` without padding; `body` gets its region.
void child_at(k7_gui::GuiContext& ctx, const char* id, k7_gui::Rect rect,
              const std::function<void(k7_gui::Region&)>& body) {
  ImGui::SetCursorScreenPos({rect.left, rect.top});
  // BeginChild reads the padding when it opens the window, so the variable is popped right after
  // it and windows opened by `body` keep the normal padding.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  // ImGui reads a child size of 0 or less as relative to the space left, hence the minimum of 1 on
  // both axes.
  ImGui::BeginChild(id, {finite_at_least(rect.width(), 1.0f), finite_at_least(rect.height(), 1.0f)}, false, kChildFlags);
  ImGui::PopStyleVar();
  k7_gui::Region region = k7_gui::current_region(ctx);
  body(region);
  // ImGui wants EndChild after each BeginChild, whatever that returned, so `body` must not leave
  // by an exception.
  ImGui::EndChild();
}

widgets::FramePreset margin_frame(std::int8_t x, std::int8_t y) {
  widgets::FramePreset f;
  f.inner_margin = {x, x, y, y};
  return f;
}

// The whole notice laid out on one row that may break anywhere, cut with
// "…" at `max_width`.
std::shared_ptr<const k7_gui::Galley> toast_text(k7_gui::GuiContext& ctx, const std::string& notice, float max_width) {
  auto job = k7_text_job::styled_text_job(notice, 12.0f, 440.0f, widgets::palette_text_secondary());
  job.wrap.max_width = std::max(max_width, 0.0f);
  job.wrap.max_rows = 1;
  job.wrap.break_anywhere = true;
  job.wrap.overflow_character = U'\u2026';
  return k7_gui::layout_text_galley(ctx, std::move(job));
}

// Sizes the toast from its text and hangs it 8 above the bottom block, aligned to the right edge.
// The fixed parts are 16 of side margins, 46 for icon, gaps and close button, and the frame's
// strokes. With an area 600 wide and a stroke of 1, the budget is 420 and the text gets 420 - 16 -
// 2 - 46 = 356; a shorter text makes a narrower toast.
void status_toast(k7_gui::GuiContext& ctx, TeamChat& chat, k7_gui::Rect bottom_block, float area_width) {
  if (!chat.notice) return;
  const widgets::FramePreset frame = [] {
    widgets::FramePreset f = widgets::menu_frame();
    f.inner_margin = {8, 8, 6, 6};
    return f;
  }();
  const float strokes = 2.0f * frame.stroke.width;
  const float budget = std::min(area_width, 420.0f);
  const auto text = toast_text(ctx, *chat.notice, std::max(budget - 16.0f - strokes - 46.0f, 0.0f));
  const float w = text->size.x + 46.0f + 16.0f + strokes;
  // The 20 is the close button's height and the minimum row height in status_toast_row; 12 is the
  // top and bottom margin. The two functions must change together.
  const float h = std::max(text->size.y, 20.0f) + 12.0f + strokes;
  const float right = bottom_block.right, bottom = bottom_block.top - 8.0f;
  const k7_gui::Rect rect{right - w, bottom - h, right, bottom};
  bool dismissed = false;
  k7_gui::fixed_area(ctx, kToastId, rect, [&] {
    widgets::FrameScope scope(frame);
    k7_gui::Region row = k7_gui::current_region(ctx);
    status_toast_row(row, *text, *chat.notice, dismissed);
  });
  // The notice is cleared only after the area is drawn, since the row works with a reference to
  // its string.
  if (dismissed) chat.notice.reset();
}

}  // namespace

void status_toast_row(k7_gui::Region& region, const k7_gui::Galley& text, const std::string& notice, bool& dismissed) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float row_h = std::max(text.size.y, 20.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const k7_gui::Painter painter = k7_gui::Painter::current();
  // Centres the 14-high icon in the row: with row_h 20 it spans 3 to 17 below the top.
  icon::paint_icon(icon::Icon::Check, painter, {at.x, at.y + (row_h - 14.0f) * 0.5f, at.x + 14.0f, at.y + (row_h + 14.0f) * 0.5f},
                   14.0f, widgets::palette_text_secondary());
  const float text_x = at.x + 20.0f;
  ImGui::SetCursorScreenPos({text_x, at.y + (row_h - text.size.y) * 0.5f});
  // Empty text still gets an item 1 wide.
  const k7_gui::Response label = k7_gui::allocate(ctx, "##toast-text", {std::max(text.size.x, 1.0f), text.size.y},
                                                  k7_gui::Sense::Hover);
  // Reports the whole notice, even when the drawn text is cut.
  k7_gui::report(ctx, label, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Label, true, std::nullopt, std::nullopt, notice};
  });
  if (label.visible) painter.galley(ctx, {text_x, label.rect.top}, text);
  if (text.elided) widgets::hover_tooltip(region, label, notice);
  ImGui::SetCursorScreenPos({text_x + text.size.x + 6.0f, at.y + (row_h - 20.0f) * 0.5f});
  k7_gui::Region close = k7_gui::current_region(ctx);
  const widgets::IconButtonSpec look{.label = std::string(kCloseNoticeLabel), .size = 20.0f, .icon_size = 14.0f,
                                     .icon = icon::Icon::CloseSmall};
  if (widgets::icon_button(close, look).clicked) dismissed = true;
  // Claims the row as one item from its start. The 46 is icon 14, gap 6, gap 6 and button 20, the
  // same number status_toast reserves.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy({text.size.x + 46.0f, row_h});
}

void chat_conversation_area(k7_gui::Region& region, TeamChat& chat, const ChatViewFrame& view) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ChatSnapshot& snapshot = *view.frame.snapshot;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const k7_gui::Rect area{at.x, at.y, at.x + finite_at_least(region.available.x, 1.0f),
                          at.y + finite_at_least(region.available.y, 1.0f)};
  // Keyed by org, so the box remembered for one organisation is not used for another.
  const widgets::RememberedBox bottom = widgets::remembered_box(
      ctx, k7_gui::Id::from("k7-team-chat-bottom").with(snapshot.org), area, widgets::BoxAnchor::Bottom,
      [&](k7_gui::Region& body) {
        chat_panel_body(body, chat, snapshot, view.project_directory, *view.out, view.drop_hover, view.agent);
      });
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // Until the box is known the list takes the whole area. Afterwards it stops one item spacing
  // above it: with the block's top at 620 and a spacing of 8, the list ends at 612.
  const float list_bottom = bottom.known ? bottom.rect.top - spacing : area.bottom;
  // A clock before the epoch counts as 0. The snapshot's UTC offset decides which day is today,
  // and the list receives that day number.
  const std::int64_t today = day_number(std::max<std::int64_t>(chat.options().clock->wall_ms(), 0),
                                        snapshot.utc_offset_minutes);
  child_at(ctx, "##k7-team-chat-list", {area.left, area.top, area.right, std::max(list_bottom, area.top + 1.0f)},
           [&](k7_gui::Region& list) {
             widgets::ScrollAreaOptions options;
             options.auto_shrink = false;
             options.stick_to_end = true;
             // Org and channel are part of the ImGui ID, so each channel has a scroll state of its
             // own. Both must be popped after the scroll area, inside the same child.
             ImGui::PushID(snapshot.org.c_str());
             ImGui::PushID(chat.channel.c_str());
             widgets::scroll_area(list, "k7-team-chat-scroll", options, [&](k7_gui::Region& inner) {
               chat_message_list(inner, chat, view.frame.snapshot, view.frame.local, today, *view.out);
             });
             ImGui::PopID();
             ImGui::PopID();
           });
  // Without a known box, an empty rectangle on the area's bottom edge stands in, so the toast sits
  // 8 above that edge.
  status_toast(ctx, chat, bottom.known ? bottom.rect : k7_gui::Rect{area.left, area.bottom, area.right, area.bottom},
               area.width());
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy({area.width(), area.height()});
}

void chat_view_body(k7_gui::Region& region, TeamChat& chat, const ChatViewFrame& view) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = finite_at_least(region.available.x, 1.0f), height = finite_at_least(region.available.y, 1.0f);
  const k7_gui::Rect rect{at.x, at.y, at.x + width, at.y + height};
  // In a narrow body the conversation fills everything and the child itself claims the space. The
  // child ID is the same as in the wide layout, so state stored under it carries over when a
  // resize crosses the limit.
  if (width < kSidebarBodyWidth) {
    child_at(ctx, "##k7-team-chat-conversation", rect, [&](k7_gui::Region& r) { chat_conversation_area(r, chat, view); });
    return;
  }
  child_at(ctx, "##k7-team-chat-sidebar-column", {rect.left, rect.top, rect.left + 196.0f, rect.bottom},
           [&](k7_gui::Region& column) {
             widgets::ScrollAreaOptions options;
             options.auto_shrink = false;
             widgets::scroll_area(column, "k7-team-chat-sidebar", options, [&](k7_gui::Region& inner) {
               chat_channel_sidebar(inner, chat, *view.frame.snapshot);
             });
           });
  k7_gui::Painter::current().rect_filled({rect.left + 202.0f, rect.top, rect.left + 203.0f, rect.bottom}, 0.0f,
                                         widgets::overlay_subtle());
  child_at(ctx, "##k7-team-chat-conversation", {rect.left + 209.0f, rect.top, rect.right, rect.bottom},
           [&](k7_gui::Region& r) { chat_conversation_area(r, chat, view); });
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy({width, height});
}

ChatViewOutput team_chat_view(k7_gui::Region& region, TeamChat& chat, k7_gui::Vec2 size,
                              std::string_view project_directory, bool agent) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ChatViewOutput out;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const k7_gui::Rect rect{at.x, at.y, at.x + finite_at_least(size.x, 1.0f), at.y + finite_at_least(size.y, 1.0f)};
  // frame_step runs once per call and everything below draws from its result. `view` and `out` are
  // locals that the children reach by reference, so nothing may keep them past the return.
  ChatViewFrame view{chat.frame_step(ctx), project_directory, &out, false, agent};
  const ChatSnapshot& snapshot = *view.frame.snapshot;

  child_at(ctx, "k7-team-chat-view", rect, [&](k7_gui::Region& inner) {
    if (!view.frame.signed_in) {
      // The drop is taken here too, and the files are answered with a message instead of becoming
      // drafts.
      if (!k7_gui::take_native_file_drop(ctx, rect).empty()) chat.error_text = std::string(kSignInToSendFiles);
      widgets::FrameScope frame(margin_frame(8, 4), rect.width());
      k7_gui::Region body = k7_gui::current_region(ctx);
      // 16 is the frame's left and right margin of 8 each.
      body.available.x = std::max(rect.width() - 16.0f, 1.0f);
      chat_sign_in_screen(body, chat, snapshot, out);
      return;
    }
    const auto pointer = ctx.pointer();
    // Counts files dragged in from outside as well as an ImGui drag of any payload type, but only
    // with a known pointer inside the panel. It must be set before chat_view_body runs, which
    // passes it down to the bottom block.
    view.drop_hover = (ctx.files_hovering() || ImGui::GetDragDropPayload() != nullptr) && pointer &&
                      rect.contains(*pointer);
    chat.add_draft_files(k7_gui::take_native_file_drop(ctx, rect));

    ImGuiStyle& style = ImGui::GetStyle();
    const float spacing = style.ItemSpacing.y;
    // Header and separator sit flush at fixed offsets, so vertical spacing is off while they are
    // drawn. The style is changed directly, without a push, and has to be put back by hand before
    // the body: chat_conversation_area reads the same value for the gap above the bottom block.
    style.ItemSpacing.y = 0.0f;
    const float inner_w = std::max(rect.width() - 16.0f, 1.0f);
    ImGui::SetCursorScreenPos({rect.left + 8.0f, rect.top});
    k7_gui::Region header = k7_gui::current_region(ctx);
    header.available.x = inner_w;
    conversation_header(header, chat, snapshot, out,
                        [](k7_gui::Region& r, TeamChat& c, const ChatSnapshot& s) { chat_channel_menu(r, c, s); });
    // The header takes 48 and the separator 1, so the body starts at 49: a panel 300 high leaves
    // 251.
    ImGui::SetCursorScreenPos({rect.left, rect.top + 48.0f});
    k7_gui::Region line = k7_gui::current_region(ctx);
    line.available.x = rect.width();
    widgets::separator_line(line);
    const float body_top = rect.top + 49.0f;
    style.ItemSpacing.y = spacing;
    child_at(ctx, "##k7-team-chat-body", {rect.left + 8.0f, body_top, rect.right - 8.0f, std::max(rect.bottom, body_top + 1.0f)},
             [&](k7_gui::Region& body) { chat_view_body(body, chat, view); });
    (void)inner;
  });
  // Back to the start, then one item of the full size, so the caller's layout goes on below the
  // panel.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy({rect.width(), rect.height()});
  return out;
}

}  // namespace k7_team_chat
