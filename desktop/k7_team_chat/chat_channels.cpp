/*
 * Draws the list of channels and direct conversations from a snapshot and turns clicks into
 * changes of the chat's selection or into requests. The sidebar builds each row's state (selected,
 * unread, muted) and hands it to channel_row, which only paints and reports the click. The
 * snapshot is read and not changed here; the selection, the open state of the new-channel field
 * and its text live in TeamChat, so they last from frame to frame. The menu wraps the same sidebar
 * in a scroll area and adds the workspace picker below it.
 */
#include "desktop/k7_team_chat/chat_channels.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "client/k7_chat_client/model.hpp"
#include "client/k7_chat_client/requests.hpp"
#include "desktop/k7_team_chat/chat_avatar.hpp"
#include "desktop/k7_team_chat/chat_field.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_team_chat {

using k7_gui::Color;
using k7_gui::Rect;

namespace {

// Looks through this frame's events without removing them. It knows nothing of focus, so the
// caller must check that its own field has it.
bool enter_pressed(k7_gui::GuiContext& ctx) {
  for (const k7_gui::FrameEvent& fe : ctx.events())
    if (const auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
        k && k->down && (k->key == k7_gui::Key::Enter || k->key == k7_gui::Key::KeypadEnter))
      return true;
  return false;
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::shared_ptr<const k7_gui::Galley> elided_label_galley(k7_gui::GuiContext& ctx, std::string_view text, float size,
                                                          float weight, Color color, float max_width) {
  k7_text_job::TextJob job = k7_text_job::styled_text_job(text, size, weight, color);
  job.wrap.max_width = std::max(max_width, 10.0f);
  job.wrap.max_rows = 1;
  // Lets the single row be cut inside a word, so a long name without spaces still fills the width
  // up to the "…".
  job.wrap.break_anywhere = true;
  job.wrap.overflow_character = U'\u2026';
  return k7_gui::layout_text_galley(ctx, std::move(job));
}

k7_gui::Response channel_row(k7_gui::Region& region, const ChannelRowKind& kind, std::string_view access_label,
                             std::string_view text, bool selected, bool unread, bool muted) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = std::max(region.available.x, 1.0f);
  // Every row uses the same "##channel-row" id, so the access label is what tells rows apart. Two
  // rows with the same label need another id pushed around them, as the peer list does.
  ImGui::PushID(access_label.data(), access_label.data() + access_label.size());
  const k7_gui::Response r = k7_gui::allocate(ctx, "##channel-row", {width, 32.0f}, k7_gui::Sense::Click);
  ImGui::PopID();
  // Reported before the visibility check, so a row scrolled out of view still has its role, label
  // and selected state reported.
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Button, r.enabled, std::string(access_label), selected};
  });
  if (!r.visible) return r;
  const widgets::Palette p = widgets::palette();
  const k7_gui::Painter painter = k7_gui::Painter::current();
  // Pressed and selected win over hover and focus, so the chosen row does not fade while the
  // pointer rests on it.
  if (r.pressed || selected) painter.rect_filled(r.rect, 6.0f, widgets::overlay_strong_color());
  else if (r.hovered || r.has_focus) painter.rect_filled(r.rect, 6.0f, widgets::overlay_faint_color());
  if (widgets::shows_focus_ring(region, r)) widgets::paint_focus_ring(r.rect, 8.0f);
  const bool active = selected || unread;
  const float cy = (r.rect.top + r.rect.bottom) * 0.5f;
  const float mark_x = r.rect.left + 18.0f;
  if (kind.peer) {
    draw_chat_avatar(painter, ctx, {mark_x, cy}, 10.0f, kind.peer->name, kind.peer->user,
                     kind.peer->online ? Presence::Online : Presence::Offline);
  } else {
    const auto hash = k7_gui::layout_text_galley(
        ctx, k7_text_job::styled_text_job(std::string_view("#"), 15.0f, 440.0f,
                                          active || r.hovered ? p.text_secondary : p.text_muted));
    painter.galley(ctx, {mark_x - hash->size.x * 0.5f, cy - hash->size.y * 0.5f}, *hash);
  }
  // The text starts 34 from the left, so taking 42 off the width leaves a margin of 8. A muted row
  // takes off 62, which leaves 28: the bell begins 22.5 from the right edge, 5.5 after the longest
  // text.
  const auto label = elided_label_galley(ctx, text, 13.0f, active ? 530.0f : 440.0f,
                                         active || r.hovered ? p.text : p.text_secondary,
                                         r.rect.width() - (muted ? 62.0f : 42.0f));
  painter.galley(ctx, {r.rect.left + 34.0f, cy - label->size.y * 0.5f}, *label);
  if (muted) {
    const float x = r.rect.right - 16.0f;
    icon::paint_icon(icon::Icon::BellOff, painter, {x - 6.5f, cy - 6.5f, x + 6.5f, cy + 6.5f}, 13.0f,
                     p.text_disabled);
  }
  return r;
}

bool list_section_header(k7_gui::Region& region, std::string_view caption, std::optional<std::string_view> tooltip) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = std::max(region.available.x, 1.0f);
  ImGui::PushID(caption.data(), caption.data() + caption.size());
  const k7_gui::Response row = k7_gui::allocate(ctx, "##section", {width, 24.0f}, k7_gui::Sense::Hover);
  ImGui::PopID();
  // The cursor below the row, kept because placing the "+" moves it. Without restoring it the next
  // item would be laid out from the button instead of under the header.
  const ImVec2 end = ImGui::GetCursorScreenPos();
  const Color muted = widgets::palette().text_muted;
  if (row.visible) {
    const auto text = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(caption, 11.5f, 530.0f, muted));
    k7_gui::Painter::current().galley(
        ctx, {row.rect.left + 10.0f, (row.rect.top + row.rect.bottom - text->size.y) * 0.5f}, *text);
  }
  k7_gui::report(ctx, row, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Label, true, std::string(caption), std::nullopt};
  });
  bool clicked = false;
  if (tooltip) {
    // The 22-point button ends at the row's right edge and sits 1 below its top, which centres it
    // in the height of 24.
    ImGui::SetCursorScreenPos({row.rect.right - 22.0f, row.rect.top + 1.0f});
    k7_gui::Region b = k7_gui::current_region(ctx);
    widgets::IconButtonSpec plus{.label = std::string(*tooltip), .size = 22.0f, .icon_size = 14.0f,
                                 .icon = icon::Icon::Plus, .kind = widgets::ButtonKind::Plain};
    clicked = widgets::icon_button(b, plus).clicked;
    ImGui::SetCursorScreenPos(end);
  }
  return clicked;
}

bool chat_channel_sidebar(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatSnapshot& snapshot) {
  k7_gui::GuiContext& ctx = *region.ctx;
  bool chosen = false;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 2.0f});
  k7_gui::Region head = k7_gui::current_region(ctx);
  if (list_section_header(head, "Canali", std::string_view("Nuovo canale"))) chat.new_channel_open = !chat.new_channel_open;
  for (const std::string& name : snapshot.channels) {
    // Direct conversations also can appear among the channels; they are listed by peer further
    // down, so here they would show twice.
    if (is_direct_channel(name)) continue;
    k7_gui::Region row = k7_gui::current_region(ctx);
    // A direct target must be unset as well, so that a channel row and a peer row are not both
    // marked.
    const bool selected = !chat.dm_target && chat.channel == name;
    if (channel_row(row, {}, fmt::format("#{}", name), name, selected, has_unread(chat.unread_counts(), snapshot, name),
                    contains(snapshot.muted_channels, name))
            .clicked) {
      chat.select_channel(name);
      chosen = true;
    }
  }
  if (chat.new_channel_open) {
    ImGui::Dummy({0, 2.0f});
    k7_gui::Region field = k7_gui::current_region(ctx);
    const bool enter = enter_pressed(ctx);
    const k7_gui::Response r = chat_text_field(field, kNewChannelFieldId, chat.new_channel_input, kNewChannelHint,
                                               std::numeric_limits<float>::infinity());
    // The field's response from before this one tells a field that has just lost the focus from
    // one that has not had it yet. The first must close, the second must be given the focus.
    const auto before = ctx.previous_response(r.id);
    const bool had_focus = before && before->has_focus;
    const bool submitted = r.has_focus && enter;
    const bool lost = (had_focus && !r.has_focus) || submitted;
    if (lost) {
      // Only Enter creates a channel. Leaving the field some other way just closes it and keeps
      // the typed text for the next opening. With Enter the input is emptied even when
      // create_channel returns false.
      if (submitted) {
        const std::string typed = std::exchange(chat.new_channel_input, {});
        if (chat.create_channel(typed)) chosen = true;
        ctx.take_focus(k7_gui::Id{});
      }
      chat.new_channel_open = false;
    } else if (!r.has_focus) {
      ctx.take_focus(r.id);
    }
  }
  // The item spacing pushed above already adds 2, so the gap asks for 10 less that 2.
  ImGui::Dummy({0, 10.0f - 2.0f});
  k7_gui::Region head2 = k7_gui::current_region(ctx);
  list_section_header(head2, "Messaggi diretti", std::nullopt);
  bool any_peer = false;
  for (const k7_chat_client::ChatPeer& peer : snapshot.peers) {
    if (peer.user == snapshot.user) continue;
    any_peer = true;
    // Unread and muted state are kept under the channel's name, so a peer is looked up by the name
    // of the direct channel shared with the signed-in user.
    const std::string d = direct_channel_name(snapshot.user, peer.user);
    k7_gui::Region row = k7_gui::current_region(ctx);
    // Separates peers whose names are equal, since channel_row tells its rows apart by the "@name"
    // label only.
    ImGui::PushID(peer.device.c_str());
    const bool clicked = channel_row(row, {peer}, fmt::format("@{}", peer.name),
                                     k7_chat_client::split_display_name(peer.name).name, chat.dm_target == peer.user,
                                     has_unread(chat.unread_counts(), snapshot, d), contains(snapshot.muted_channels, d))
                             .clicked;
    ImGui::PopID();
    if (clicked) {
      // A reply target belongs to the conversation being left, so it is dropped. The channel and
      // the direct target are set together, because the rows above read both to decide which one
      // is selected.
      chat.reply_target.reset();
      chat.channel = d;
      chat.dm_target = peer.user;
      chosen = true;
    }
  }
  // Also shown when the only peer in the snapshot is the signed-in user, who was skipped in the
  // loop.
  if (!any_peer) {
    ImGui::Dummy({0, 2.0f});
    ImGui::Indent(10.0f);
    k7_gui::Region hint = k7_gui::current_region(ctx);
    widgets::hint_text(hint, kInviteHint);
    ImGui::Unindent(10.0f);
  }
  ImGui::PopStyleVar();
  return chosen;
}

// Lists the workspaces and asks the service to open the one clicked. The choice starts as the
// current org, so a frame without a click, or a click on the open workspace, sends nothing. The
// mark moves only when a later snapshot carries the new org.
void workspace_picker(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatSnapshot& snapshot) {
  if (snapshot.workspaces.empty()) return;
  k7_gui::GuiContext& ctx = *region.ctx;
  std::string chosen = snapshot.org;
  k7_gui::Region caption = k7_gui::current_region(ctx);
  widgets::dropdown_menu(caption, "Workspace");
  for (std::size_t i = 0; i < snapshot.workspaces.size(); ++i) {
    const auto& w = snapshot.workspaces[i];
    // The index keeps the ids apart when two workspaces have the same label.
    ImGui::PushID(static_cast<int>(i));
    k7_gui::Region row = k7_gui::current_region(ctx);
    if (widgets::compact_menu_button(row, workspace_label(w, snapshot), chosen == w.org).clicked) chosen = w.org;
    ImGui::PopID();
  }
  if (chosen != snapshot.org)
    chat.start_request("/chat/config", k7_chat_client::config_body("org", k7_json::JsonValue::of_string(chosen)),
                       std::string(kWorkspaceOpenedText));
}

void chat_channel_menu(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatSnapshot& snapshot) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const auto spacing = widgets::compact_item_spacing(region);
  widgets::ScrollAreaOptions options;
  options.max_size = widgets::popup_max_height(region);
  widgets::scroll_area(region, "k7-team-chat-channel-menu", options, [&](k7_gui::Region& inner) {
    // Choosing a conversation or creating a channel closes the menu; picking a workspace leaves it
    // open.
    if (chat_channel_sidebar(inner, chat, snapshot)) ImGui::CloseCurrentPopup();
    if (!snapshot.workspaces.empty()) {
      k7_gui::Region sep = k7_gui::current_region(ctx);
      widgets::separator_line(sep);
      k7_gui::Region picker = k7_gui::current_region(ctx);
      workspace_picker(picker, chat, snapshot);
    }
  });
}

}  // namespace k7_team_chat
