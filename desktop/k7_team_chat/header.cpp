/*
 * Draws the 48-point header row: a clickable title with a presence line on the left, icon buttons
 * on the right. The buttons are placed from the right edge inward, each call moving the shared
 * `right` for the next, so call order is the visual order from right to left. Because items are
 * placed by absolute cursor moves, each row function finally returns the cursor to the start and
 * reserves the row with one Dummy. Panel clicks set flags in ChatViewOutput, muting goes straight
 * to TeamChat, and the title and invite button open dropdowns.
 */
#include "desktop/k7_team_chat/header.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "client/k7_chat_client/model.hpp"
#include "desktop/k7_team_chat/chat_avatar.hpp"
#include "desktop/k7_team_chat/chat_channels.hpp"
#include "desktop/k7_team_chat/profile.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_team_chat {

namespace {

constexpr float kRowHeight = 48.0f;
constexpr float kActionSize = 28.0f;
// Width withheld from the title: four buttons of 28 with their 2-point gaps take 120 of it.
// Another button in actions_at needs 30 more.
constexpr float kActionsWidth = 122.0f;

// The matched peer of a direct conversation.
const k7_chat_client::ChatPeer* direct_peer(const TeamChat& chat, const ChatSnapshot& snapshot) {
  if (!chat.dm_target) return nullptr;
  // The result points into the snapshot's peers and lives no longer than they do. A target missing
  // from the list gives null, just like a channel, so callers then take their channel branch.
  for (const auto& p : snapshot.peers)
    if (p.user == *chat.dm_target) return &p;
  return nullptr;
}

// A 28-pt icon button whose left edge is `right` − 28, vertically centred
// in the 48-pt row at `row_top`; `right` moves left past it and the 2-pt gap.
k7_gui::Response action_button(k7_gui::GuiContext& ctx, float& right, float row_top, widgets::IconButtonSpec look) {
  look.size = kActionSize;
  look.icon_size = 16.0f;
  ImGui::SetCursorScreenPos({right - kActionSize, row_top + (kRowHeight - kActionSize) * 0.5f});
  k7_gui::Region region = k7_gui::current_region(ctx);
  const k7_gui::Response r = widgets::icon_button(region, look);
  // With `right` at 400 the button spans 372 to 400 and the next one ends at 370.
  right -= kActionSize + 2.0f;
  return r;
}

void panel_controls_at(k7_gui::GuiContext& ctx, float& right, float row_top, TeamChat& chat, ChatViewOutput& out) {
  if (action_button(ctx, right, row_top, {.label = std::string(kHideChatLabel), .icon = icon::Icon::Close}).clicked)
    out.hide_chat = true;
  const widgets::IconButtonSpec pin{.label = std::string(chat.pinned ? kFloatChatLabel : kPinChatLabel),
                                    .icon = icon::Icon::Pin,
                                    .selected = chat.pinned};
  if (action_button(ctx, right, row_top, pin).clicked) out.toggle_placement = true;
}

void actions_at(k7_gui::GuiContext& ctx, float& right, float row_top, TeamChat& chat, ChatViewOutput& out,
                const ChatSnapshot& snapshot) {
  panel_controls_at(ctx, right, row_top, chat, out);
  // Looked up by chat.channel even in a direct conversation, which leaves this function only after
  // the mute button.
  const bool muted = std::find(snapshot.muted_channels.begin(), snapshot.muted_channels.end(), chat.channel) !=
                     snapshot.muted_channels.end();
  // The button's own tooltip is off because the two-line one below replaces it.
  const widgets::IconButtonSpec mute{.label = std::string(muted ? kUnmuteLabel : kMuteLabel),
                                     .icon = muted ? icon::Icon::BellOff : icon::Icon::Bell,
                                     .tooltip = false};
  const k7_gui::Response m = action_button(ctx, right, row_top, mute);
  k7_gui::Region tip = k7_gui::current_region(ctx);
  widgets::hover_tooltip(tip, m, fmt::format("{}\n{}", mute.label, muted ? kUnmuteDetail : kMuteDetail));
  if (m.clicked) chat.set_channel_muted(chat.channel, !muted);
  // Direct conversations get no invite button.
  if (chat.dm_target) return;
  const k7_gui::Response invite =
      action_button(ctx, right, row_top, {.label = std::string(kInviteLabel), .icon = icon::Icon::Plus});
  k7_gui::Region popup = k7_gui::current_region(ctx);
  const float width = widgets::fit_available_width(popup, {300.0f, 0.0f}).x;
  widgets::dropdown_for(popup, invite, width, [&](k7_gui::Region& body) { invite_popup(body, chat); },
                        widgets::popover_frame());
}

}  // namespace

// The tests run in order of precedence: a lost connection hides everything else, then a matched
// peer's own state counts, and the channel line is the fallback.
PresenceLine presence_line(const TeamChat& chat, const ChatSnapshot& snapshot, bool connected) {
  const std::string& w = snapshot.workspace.empty() ? snapshot.org : snapshot.workspace;
  // fmt::runtime skips the compile-time check of the format string, so a constant whose
  // placeholders don't fit the arguments throws when drawn.
  if (!connected) return {fmt::format(fmt::runtime(kPresenceReconnectingFormat), w), widgets::palette_warning()};
  if (const k7_chat_client::ChatPeer* peer = direct_peer(chat, snapshot)) {
    if (peer->online) return {fmt::format(fmt::runtime(kPresenceOnlineFormat), w), kOnlineColor};
    return {fmt::format(fmt::runtime(kPresenceOfflineFormat), w), widgets::palette_text_disabled()};
  }
  const auto online = std::count_if(snapshot.peers.begin(), snapshot.peers.end(), [](const auto& p) { return p.online; });
  // The count starts at 1: no online peer shows 1, three show 4.
  return {fmt::format(fmt::runtime(kPresenceChannelFormat), w, 1 + online), kOnlineColor};
}

float widest_workspace_label(k7_gui::GuiContext& ctx, const std::vector<k7_chat_client::ChatWorkspace>& workspaces,
                             const ChatSnapshot& snapshot) {
  float widest = 0.0f;
  for (const auto& w : workspaces) widest = std::max(widest, widgets::popup_text_width(ctx, workspace_label(w, snapshot)));
  return widest;
}

float channel_menu_width(float widest_label, float screen_width) {
  // The extras add up to 54, so a 300-wide label asks for 354 and a 500-wide one is capped at 480.
  float w = std::clamp(widest_label + 20.0f + 16.0f + 6.0f + 12.0f, 180.0f, 480.0f);
  const float screen = std::isfinite(screen_width) ? screen_width : 0.0f;
  w = std::min(w, std::max(screen - 24.0f, 1.0f));
  // Applied after the screen limit, so it wins on narrow screens: a width of 290 first gives 266,
  // then 280, and the last call fits that to the screen. A non-finite width counts as 0 and takes
  // the same path.
  w = std::max(w, 280.0f);
  return widgets::fit_available_width(screen, {w, 0.0f}).x;
}

void panel_controls(k7_gui::Region& region, TeamChat& chat, ChatViewOutput& out) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  float right = at.x + std::max(region.available.x, 0.0f);
  panel_controls_at(*region.ctx, right, at.y, chat, out);
  // The buttons left the cursor at the last one drawn. Going back and submitting a full-height
  // item makes the following content start below the row.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy({std::max(region.available.x, 1.0f), kRowHeight});
}

void conversation_actions(k7_gui::Region& region, TeamChat& chat, ChatViewOutput& out, const ChatSnapshot& snapshot) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  float right = at.x + std::max(region.available.x, 0.0f);
  actions_at(*region.ctx, right, at.y, chat, out, snapshot);
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy({std::max(region.available.x, 1.0f), kRowHeight});
}

void conversation_header(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot, ChatViewOutput& out,
                         const ChannelMenuContent& channel_menu) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(region.available.x, 1.0f);
  // A 500-wide row gives the title 378. Below 202 the floor of 80 applies and the title area runs
  // under the buttons.
  const float area_w = std::max(width - kActionsWidth, 80.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, ImGui::GetStyle().ItemSpacing.y});
  ImGui::SetCursorScreenPos({at.x, at.y + (kRowHeight - 42.0f) * 0.5f});
  // Allocated before painting, since the background depends on this frame's hover, focus and press
  // state.
  const k7_gui::Response r = k7_gui::allocate(ctx, "k7-team-chat-title", {area_w, 42.0f}, k7_gui::Sense::Click);
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Button, r.enabled,
                              fmt::format(fmt::runtime(kConversationLabelFormat), conversation_title(chat, snapshot.peers)),
                              std::nullopt};
  });
  if (r.visible) {
    const k7_gui::Painter painter = k7_gui::Painter::current();
    if (r.hovered || r.has_focus || r.pressed) painter.rect_filled(r.rect, 6.0f, widgets::overlay_faint_color());
    const float x0 = r.rect.left + 8.0f;
    const float line1 = r.rect.top + 13.0f, line2 = r.rect.top + 31.0f;
    float title_x = x0, line2_x = x0;
    std::string title;
    if (const k7_chat_client::ChatPeer* peer = direct_peer(chat, snapshot)) {
      draw_chat_avatar(painter, ctx, {x0 + 9.0f, (r.rect.top + r.rect.bottom) * 0.5f}, 9.0f, peer->name, peer->user,
                       peer->online ? Presence::Online : Presence::Offline);
      title_x = x0 + 26.0f;
      // Equal to title_x, as 8 + 26 is 34, so both lines start at the same x beside the avatar.
      line2_x = r.rect.left + 34.0f;
      title = k7_chat_client::split_display_name(peer->name).name;
    } else {
      const auto hash = elided_label_galley(ctx, std::string_view("#"), 15.0f, 440.0f, widgets::palette_text_muted(), 100.0f);
      painter.galley(ctx, {x0, line1 - hash->size.y * 0.5f}, *hash);
      title_x = x0 + hash->size.x + 3.0f;
      title = chat.channel;
    }
    // The 22 held back covers the chevron, whose right edge lies 18 past the text, and leaves 4 to
    // the area's edge.
    const auto t = elided_label_galley(ctx, title, 14.5f, 600.0f, widgets::palette_text(), r.rect.right - title_x - 22.0f);
    painter.galley(ctx, {title_x, line1 - t->size.y * 0.5f}, *t);
    const float chevron_x = title_x + t->size.x + 11.0f;
    icon::paint_icon(icon::Icon::ChevronDown, painter, {chevron_x - 7.0f, line1 - 7.0f, chevron_x + 7.0f, line1 + 7.0f},
                     14.0f, widgets::palette_text_muted());
    // Both the snapshot and the live state must agree, or the line shows reconnecting.
    const PresenceLine presence = presence_line(chat, snapshot, snapshot.connected && chat.state->reachable());
    painter.circle_filled({line2_x + 3.5f, line2}, 3.5f, presence.dot);
    const auto p = elided_label_galley(ctx, presence.text, 11.5f, 440.0f, widgets::palette_text_secondary(),
                          r.rect.right - line2_x - 14.0f - 22.0f);
    painter.galley(ctx, {line2_x + 12.0f, line2 - p->size.y * 0.5f}, *p);
    // The presence line reads as a label of its own inside the title area.
    k7_gui::Response line;
    // Derived from the title's id, so the two reports stay distinct.
    line.id = r.id.with("presence");
    line.rect = {line2_x + 12.0f, line2 - p->size.y * 0.5f, line2_x + 12.0f + p->size.x, line2 + p->size.y * 0.5f};
    line.enabled = r.enabled;
    line.visible = true;
    k7_gui::report(ctx, line, [&] {
      return k7_gui::WidgetInfo{k7_gui::Role::Label, true, std::nullopt, std::nullopt, presence.text};
    });
  }
  if (channel_menu) {
    // The labels are measured when the menu opens.
    const k7_gui::Id widest_id = r.id.with("widest-workspace");
    // Kept in the context's memory because the click lasts one frame while the menu stays open for
    // many; its width therefore holds steady until the next click on the title.
    if (r.clicked) ctx.memory().put<float>(widest_id, widest_workspace_label(ctx, snapshot.workspaces, snapshot));
    const float widest = ctx.memory().get<float>(widest_id).value_or(0.0f);
    // Called on every frame with a menu, not just on the click. Before the first measurement the
    // stored 0 yields the 280 minimum.
    widgets::dropdown_for(region, r, channel_menu_width(widest, ctx.viewport().size.x),
                          [&](k7_gui::Region& body) { channel_menu(body, chat, snapshot); });
  }
  float right = at.x + width;
  actions_at(ctx, right, at.y, chat, out, snapshot);
  // Popped only after the actions, so the 2-point horizontal spacing also applies to them and to
  // the dropdown calls.
  ImGui::PopStyleVar();
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy({width, kRowHeight});
}

}  // namespace k7_team_chat
