/*
 * Draws the chat's composer afresh each frame and finds, lists and writes "@" mentions. Everything
 * works on chat.draft and chat.draft_files: the editor changes them first, then the chips and the
 * send button read the result of the same frame. Clicks and Enter come back as ComposerFlags, so
 * sending and choosing files are left to the caller. The mention functions share the editor's
 * focus and cursor with the composer, and both sides take key events out of the frame's input,
 * which makes the order of the calls matter.
 */
#include "desktop/k7_team_chat/chat_composer.hpp"

#include <algorithm>
#include <filesystem>

#include "client/k7_chat_client/model.hpp"
#include "client/k7_json/unicode.hpp"
#include "desktop/k7_composer/mentions.hpp"
#include "desktop/k7_composer_clipboard/draft_clipboard.hpp"
#include "desktop/k7_composer_clipboard/draft_selection.hpp"
#include "desktop/k7_file_icons/file_icons.hpp"
#include "desktop/k7_team_chat/chat_channels.hpp"
#include "desktop/k7_team_chat/chat_previews.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "imgui.h"
#include "timeline/text_filters/text_filters.hpp"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_team_chat {

using k7_chat_client::ChatPeer;

k7_gui::Id chat_draft_editor_id() { return k7_gui::text_editor_id(kDraftEditorName); }

// Files are enough without text: a draft of two spaces is refused alone and accepted with one file
// attached.
bool chat_can_send(std::string_view draft, const std::vector<std::string>& files) {
  return !k7_json::trim_white_space(draft).empty() || !files.empty();
}

// Builds the list anew from the cursor on each call, so nothing of it is kept between frames. An
// unfocused editor, a selection, a cursor outside an "@" token or no matching peer all give none.
std::optional<MentionPopup> mention_popup_state(TeamChat& chat, k7_gui::GuiContext& ctx,
                                                const k7_chat_client::ChatSnapshot& snapshot) {
  const k7_gui::Id editor = chat_draft_editor_id();
  if (ctx.focused() != editor) return std::nullopt;
  const k7_gui::TextEditorState* st = k7_gui::text_editor_state(ctx, editor);
  if (st == nullptr || st->core.has_selection()) return std::nullopt;
  const std::size_t cursor_chars = st->core.cursor();
  const auto token = k7_composer::active_mention_query(chat.draft, cursor_chars);
  if (!token) return std::nullopt;
  // A dismissed list stays away while the token begins at the byte where it was dismissed, however
  // much is typed after the "@". A token that begins elsewhere clears the mark and brings the list
  // back.
  if (chat.mention_dismissed) {
    if (token->start == chat.mention_dismissed_at) return std::nullopt;
    chat.mention_dismissed = false;
  }
  // The cursor counts characters while the popup counts bytes. In "è @an" with the cursor at the
  // end, character 5 is byte 6, because "è" takes two bytes; the "@" is byte 3 and the query is
  // bytes 4 to 6, "an".
  const std::size_t cursor = std::min(text_filters::char_to_byte(chat.draft, cursor_chars), chat.draft.size());
  MentionPopup popup;
  popup.start = token->start;
  popup.end = std::max(cursor, token->start);
  // The start is clamped to the end, so a cursor that is not past the "@" gives an empty query
  // instead of a negative length.
  popup.query = chat.draft.substr(std::min(token->start + 1, popup.end), popup.end - std::min(token->start + 1, popup.end));
  const std::string lowered = k7_json::lowercase(popup.query);
  for (const ChatPeer& peer : snapshot.peers) {
    // The user is left out of their own list, and so is a peer whose display name comes out empty,
    // since the mention is written from that name. Both are skipped before the row limit counts
    // them.
    if (peer.user == snapshot.user) continue;
    if (k7_chat_client::split_display_name(peer.name).name.empty()) continue;
    if (!k7_chat_client::peer_matches_query(lowered, peer)) continue;
    popup.peers.push_back(peer);
    if (popup.peers.size() == kMentionListRows) break;
  }
  if (popup.peers.empty()) return std::nullopt;
  return popup;
}

// Marks what it takes as consumed, and enter_without_shift passes over consumed events. Called
// before the composer's content, it keeps the Enter that picks a peer from also sending the draft.
// Key releases and presses with a modifier stay in the input, and several presses of one key in a
// frame count as one.
MentionKeys mention_popup_keys(k7_gui::GuiContext& ctx) {
  MentionKeys keys;
  for (k7_gui::FrameEvent& fe : ctx.events()) {
    auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
    if (k == nullptr || fe.consumed || !k->down) continue;
    if (k->mods.ctrl || k->mods.shift || k->mods.alt || k->mods.super) continue;
    bool* flag = nullptr;
    switch (k->key) {
      case k7_gui::Key::Up: flag = &keys.up; break;
      case k7_gui::Key::Down: flag = &keys.down; break;
      case k7_gui::Key::Enter:
      case k7_gui::Key::KeypadEnter: flag = &keys.enter; break;
      case k7_gui::Key::Tab: flag = &keys.tab; break;
      case k7_gui::Key::Escape: flag = &keys.escape; break;
      default: break;
    }
    if (flag == nullptr) continue;
    fe.consumed = true;
    *flag = true;
  }
  return keys;
}

// The popup's byte range is used on the draft as it stands, so the popup must have been made from
// this same text; an edit in between would replace the wrong bytes.
void apply_mention_choice(TeamChat& chat, k7_gui::GuiContext& ctx, const MentionPopup& popup,
                          std::string_view peer_name) {
  const std::string name = k7_chat_client::split_display_name(peer_name).name;
  k7_composer::MentionQuery token{popup.query, popup.start, popup.end};
  const std::size_t cursor = k7_composer::insert_mention(chat.draft, token, name, true);
  const k7_gui::Id editor = chat_draft_editor_id();
  k7_gui::TextEditorState& st = k7_gui::text_editor_state_or_new(ctx, editor, chat.draft);
  // The editor keeps a text of its own, so the core, last_written and chat.draft are all set to
  // the new draft. The cursor follows the text because its position refers to the draft with the
  // mention in it.
  st.core.set_text(chat.draft);
  st.last_written = chat.draft;
  st.core.set_cursor(cursor, false);
  ctx.take_focus(editor);
  chat.mention_index = 0;
}

void mention_popup_list(k7_gui::Region& region, float width, const MentionPopup& popup, std::size_t highlighted,
                        std::size_t& mention_index, std::optional<std::size_t>& clicked) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const auto spacing = widgets::compact_item_spacing(region);
  // Hovering moves the highlight only in a frame where the pointer moved. Otherwise a pointer
  // resting on the list would take the highlight back after each Up or Down.
  bool moved = false;
  for (const k7_gui::FrameEvent& fe : ctx.events())
    if (std::holds_alternative<k7_gui::PointerMoveEvent>(fe.event)) moved = true;
  const float row_width = std::max(width - 12.0f, 1.0f);
  for (std::size_t i = 0; i < popup.peers.size(); ++i) {
    const ChatPeer& peer = popup.peers[i];
    const std::string shown = k7_chat_client::split_display_name(peer.name).name;
    // The index keeps the rows' ids apart when two peers share a display name.
    ImGui::PushID(static_cast<int>(i));
    k7_gui::Region row = k7_gui::current_region(ctx);
    row.available.x = row_width;
    const k7_gui::Response r =
        channel_row(row, {peer}, "Menziona " + shown, shown, i == highlighted, false, false);
    ImGui::PopID();
    if (r.hovered && moved) mention_index = i;
    if (r.clicked) clicked = i;
  }
  k7_gui::Region sep = k7_gui::current_region(ctx);
  widgets::separator_line(sep);
  // An empty item with SameLine indents the hint by 8 points.
  ImGui::Dummy({8.0f, 0.0f});
  ImGui::SameLine(0, 0);
  k7_gui::Region hint = k7_gui::current_region(ctx);
  widgets::hint_text(hint, kMentionHintText);
  ImGui::Dummy({0.0f, 2.0f});
}

namespace {

// The reply bar above the editor; true when "Annulla risposta" was clicked.
bool chat_reply_bar(k7_gui::Region& region, const k7_chat_client::ChatMessage& reply) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const widgets::Palette p = widgets::palette();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, ImGui::GetStyle().ItemSpacing.y});
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // Icon cell, centred on the 20-pt row.
  ImGui::SetCursorScreenPos({top.x, top.y + 3.0f});
  const k7_gui::Response cell = k7_gui::allocate(ctx, "##reply-icon", {14, 14}, k7_gui::Sense::Hover);
  if (cell.visible) icon::paint_icon(icon::Icon::Reply, k7_gui::Painter::current(), cell.rect, 14.0f, p.text_muted);
  // The fixed parts are taken off first: with 300 points available the quote gets 242, starts at
  // 20 and ends at 262, and the button covers 268 to 288. In a very narrow panel the quote keeps
  // 40 points and the button moves past the edge.
  const float quote_width = std::max(avail - 26.0f - 20.0f - 12.0f, 40.0f);
  const float qx = top.x + 20.0f;
  // The quote: "Rispondi a {name}", then the preview line cut to the rest.
  const auto who = k7_gui::layout_text_galley(
      ctx, k7_text_job::styled_text_job("Rispondi a " + k7_chat_client::split_display_name(reply.name).name, 12.0f,
                                        530.0f, p.text_secondary));
  // The name is laid out uncut and the preview gets what is left after it and a 6-point gap, never
  // less than 10 points.
  const auto preview =
      elided_label_galley(ctx, k7_chat_client::message_preview_line(reply), 12.0f, 440.0f, p.text_muted,
                          std::max(quote_width - who->size.x - 6.0f, 10.0f));
  k7_gui::Painter painter = k7_gui::Painter::current();
  painter.galley(ctx, {qx, top.y + (20.0f - who->size.y) * 0.5f}, *who);
  painter.galley(ctx, {qx + who->size.x + 6.0f, top.y + (20.0f - preview->size.y) * 0.5f}, *preview);
  ImGui::SetCursorScreenPos({qx + quote_width + 6.0f, top.y});
  k7_gui::Region b = k7_gui::current_region(ctx);
  const bool cancel = widgets::icon_button(b, {.label = "Annulla risposta", .size = 20.0f, .icon_size = 14.0f,
                                               .icon = icon::Icon::CloseSmall, .kind = widgets::ButtonKind::Plain})
                          .clicked;
  ImGui::PopStyleVar();
  return cancel;
}

// Looks for a cut event, or for a copy event when `cut` is false. The event is not consumed, so
// the editor still handles it.
bool frame_has(k7_gui::GuiContext& ctx, bool cut) {
  for (const k7_gui::FrameEvent& fe : ctx.events()) {
    if (cut && std::holds_alternative<k7_gui::CutEvent>(fe.event)) return true;
    if (!cut && std::holds_alternative<k7_gui::CopyEvent>(fe.event)) return true;
  }
  return false;
}

std::string file_name_of(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  // A path that ends in a slash has no file name, and the whole path is shown rather than an empty
  // chip.
  return name.empty() ? path : name;
}

k7_gui::Response chat_draft_editor(k7_gui::Region& region, TeamChat& chat, std::string_view hint, bool agent) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const k7_gui::Id editor = chat_draft_editor_id();
  const widgets::Palette p = widgets::palette();
  // Kept from before the editor runs, because a cut removes text from chat.draft inside
  // text_editor. The rich copy below needs the draft as it was, and a failed cut is undone from
  // it.
  const std::string before = chat.draft;
  k7_composer_clipboard::remember_menu_selection(ctx, editor, chat.draft);
  const std::vector<k7_composer::Attachment> attachments = attachments_from_paths(chat.draft_files);
  const bool focused = ctx.focused() == editor;
  // Focus and clipboard events are read ahead of the editor, so they describe the state the key
  // press met.
  const bool copy = focused && frame_has(ctx, false);
  const bool cut = focused && frame_has(ctx, true);
  k7_gui::TextEditorStyle style;
  style.hint = k7_text_job::styled_text_job(hint, 13.0f, 440.0f, p.text_muted);
  style.font = {13.0f, k7_text_job::FontFamily::proportional()};
  style.text_color = p.text;
  style.cursor = p.text;
  style.selection = widgets::current_style(ctx).visuals.selection_fill;
  style.desired_rows = 2;
  style.margin = {16, 12, 14, 6};
  k7_gui::TextEditorOutput out;
  widgets::ScrollAreaOptions area;
  area.max_size = 180;
  widgets::scroll_area(region, "k7-team-chat-draft-scroll", area, [&](k7_gui::Region& inner) {
    out = k7_gui::text_editor(ctx, editor, chat.draft, style);
    // The caret is followed only when it moved, which leaves the user free to scroll a long draft
    // away from it.
    if (out.cursor_moved && out.response.has_focus) widgets::scroll_into_view(inner, out.caret_rect);
    k7_composer_clipboard::apply_deferred_select_all(inner, out.response, chat.draft);
  });
  if (copy || cut) {
    const auto result =
        k7_composer_clipboard::copy_rich_draft(chat.draft_clipboard, ctx, before, attachments, agent, before.empty());
    // A failed copy leaves the draft as the editor has it, while a failed cut puts the text back,
    // so nothing is lost without being on the clipboard. The files go only after a cut that
    // reports it copied.
    if (result.error) {
      if (cut) chat.draft = before;
      chat.error_text = *result.error;
    } else if (result.copied && cut) {
      chat.draft_files.clear();
    }
  }
  return out.response;
}

std::optional<std::size_t> chat_draft_file_chips(k7_gui::Region& region, const std::vector<std::string>& files,
                                                 bool all_selected) {
  k7_gui::GuiContext& ctx = *region.ctx;
  std::optional<std::size_t> removal;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, 4.0f});
  // The right edge is in window coordinates, like GetCursorPosX, which it is compared with below.
  const float right = ImGui::GetCursorPosX() + region.available.x;
  for (std::size_t i = 0; i < files.size(); ++i) {
    widgets::ButtonSpec chip;
    chip.label = file_name_of(files[i]);
    chip.kind = widgets::ButtonKind::Soft;
    chip.height = 24.0f;
    chip.font_size = 12.0f;
    chip.max_width = 240.0f;
    chip.trailing_icon = icon::Icon::CloseSmall;
    const k7_file_icons::FileTypeIcon picture = k7_file_icons::file_type_icon(ctx, chip.label);
    chip.image = widgets::ButtonImage{picture.texture, picture.uv, picture.tint};
    ImGui::PushID(static_cast<int>(i));
    if (i > 0) {
      ImGui::SameLine();
      k7_gui::Region probe = k7_gui::current_region(ctx);
      // SameLine has already moved the cursor behind the previous chip, so the test is whether
      // this one still fits. With the edge at 312, a 120-point chip at 200 would end at 320 and
      // goes to a new line. The first chip is never tested.
      if (ImGui::GetCursorPosX() + widgets::button_size(probe, chip).x > right) ImGui::NewLine();
    }
    k7_gui::Region r = k7_gui::current_region(ctx);
    // The index is handed back instead of erasing here, since the loop is still walking through
    // the files.
    if (k7_composer_clipboard::attachment_chip(r, chip, all_selected).clicked) removal = i;
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  return removal;
}

// Places its parts by hand in a row 44 points high: the 28-point buttons with 8 points above and
// below.
void chat_composer_actions(k7_gui::Region& region, TeamChat& chat, bool drop_hover, ComposerFlags& flags) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = region.available.x;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos({top.x + 8.0f, top.y + 8.0f});
  k7_gui::Region attach = k7_gui::current_region(ctx);
  if (widgets::icon_button(attach, {.label = "Allega file", .size = 28.0f, .icon_size = 16.0f,
                                    .icon = icon::Icon::Plus, .kind = widgets::ButtonKind::Plain})
          .clicked)
    flags.attach = true;
  if (drop_hover) {
    const auto text = elided_label_galley(ctx, "Rilascia qui · Messaggistica", 12.0f, 530.0f, widgets::palette().text,
                                          std::max(width - 36.0f - 36.0f - 36.0f, 10.0f));
    k7_gui::Painter::current().galley(ctx, {top.x + 38.0f, top.y + (44.0f - text->size.y) * 0.5f}, *text);
  }
  // Asked after the editor and the chips have run, so text typed or a file removed in this frame
  // already counts.
  const bool can = chat_can_send(chat.draft, chat.draft_files);
  ImGui::SetCursorScreenPos({top.x + width - 8.0f - 28.0f, top.y + 8.0f});
  ImGui::BeginDisabled(!can);
  k7_gui::Region send = k7_gui::current_region(ctx);
  send.enabled = can;
  if (widgets::icon_button(send, {.label = "Invia", .size = 28.0f, .icon_size = 16.0f, .icon = icon::Icon::ArrowUp,
                                  .kind = can ? widgets::ButtonKind::Primary : widgets::ButtonKind::Soft})
          .clicked &&
      can)
    flags.send = true;
  ImGui::EndDisabled();
  ImGui::SetCursorScreenPos({top.x, top.y + 44.0f});
  // ImGui extends a window by submitted items, not by a moved cursor, so an empty item closes the
  // row at its full height.
  ImGui::Dummy({width, 0.0f});
}

// Takes the first plain Enter of the frame. Shift+Enter stays for the editor's line break, while
// Ctrl or Alt with Enter counts as plain, since Shift is the one modifier tested.
bool enter_without_shift(k7_gui::GuiContext& ctx) {
  for (k7_gui::FrameEvent& fe : ctx.events())
    if (auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
        k && !fe.consumed && k->down && (k->key == k7_gui::Key::Enter || k->key == k7_gui::Key::KeypadEnter) &&
        !k->mods.shift) {
      fe.consumed = true;  // the editor inserts no line break
      return true;
    }
  return false;
}

}  // namespace

// The order is fixed: Enter is taken, the editor runs, then the chips and the buttons read what it
// left. Vertical item spacing is zero throughout, so the gaps come from the frames' margins.
void chat_composer_content(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatMessage* reply,
                           std::string_view hint, bool drop_hover, bool agent, ComposerFlags& flags) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const k7_gui::Id editor = chat_draft_editor_id();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
  if (reply != nullptr) {
    widgets::FramePreset frame;
    frame.inner_margin = {12, 6, 6, 0};
    bool cancel = false;
    {
      widgets::FrameScope scope(frame, ImGui::GetContentRegionAvail().x);
      k7_gui::Region bar = k7_gui::current_region(ctx);
      cancel = chat_reply_bar(bar, *reply);
    }
    if (cancel) chat.reply_target.reset();
  }
  // Enter alone sends: taken before the editor sees it.
  const bool enter = ctx.focused() == editor && enter_without_shift(ctx);
  k7_gui::Region edit = k7_gui::current_region(ctx);
  chat_draft_editor(edit, chat, hint, agent);
  if (!chat.draft_files.empty()) {
    // Read after the editor, so it reflects this frame's selection. The chips then look selected
    // along with the text, matching a cut that takes the files too.
    const bool all = k7_composer_clipboard::all_text_selected(ctx, editor, chat.draft);
    widgets::FramePreset frame;
    frame.inner_margin = {12, 12, 2, 2};
    std::optional<std::size_t> removal;
    {
      widgets::FrameScope scope(frame, ImGui::GetContentRegionAvail().x);
      k7_gui::Region chips = k7_gui::current_region(ctx);
      ImGui::PushID("k7-team-chat-chips");
      removal = chat_draft_file_chips(chips, chat.draft_files, all);
      ImGui::PopID();
    }
    // Erased once the chips' frame is closed and nothing refers to the list's elements any longer.
    if (removal && *removal < chat.draft_files.size())
      chat.draft_files.erase(chat.draft_files.begin() + static_cast<std::ptrdiff_t>(*removal));
  }
  // Enter raises the flag for an empty draft as well; chat_can_send is asked here for the button
  // alone.
  if (enter) flags.send = true;
  k7_gui::Region actions = k7_gui::current_region(ctx);
  chat_composer_actions(actions, chat, drop_hover, flags);
  ImGui::PopStyleVar();
}

}  // namespace k7_team_chat
