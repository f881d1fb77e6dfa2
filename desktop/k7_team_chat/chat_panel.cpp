/*
 * Draws the column below the messages in one pass: a dismissible error, suggestion cards, then the
 * composer and its floating name list. The outer function lays out the first two and hands over to
 * the composer part, which settles clipboard and keyboard input before drawing and carries out
 * sending and attaching after it. TeamChat holds the state that lasts between frames, such as the
 * reply target, the chosen list row and the error; the snapshot is only read. The order matters:
 * the name list gets its keys before Escape is tried on the reply, and both come before the editor
 * is drawn.
 */
#include "desktop/k7_team_chat/chat_panel.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "desktop/k7_composer_clipboard/draft_clipboard.hpp"
#include "desktop/k7_team_chat/chat_composer.hpp"
#include "desktop/k7_team_chat/chat_suggestions.hpp"
#include "gui/k7_gui/modal.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_team_chat {

using k7_chat_client::ChatMessage;

std::string composer_hint(const TeamChat& chat, const k7_chat_client::ChatSnapshot& snapshot) {
  if (chat.dm_target) return "Scrivi a " + conversation_title(chat, snapshot.peers);
  return "Scrivi in #" + chat.channel;
}

// The click is only noted inside the row callback; the text is cleared after the row is finished,
// so the layout of this frame is not disturbed halfway.
void tone_message_row(k7_gui::Region& region, widgets::Tone tone, std::optional<std::string>& text) {
  if (!text) return;
  const std::string shown = *text;
  bool close = false;
  widgets::tone_row(region, tone, [&](k7_gui::Region& row, widgets::Tone t, k7_gui::Color color) {
    widgets::ButtonSpec chiudi;
    chiudi.label = "Chiudi";
    chiudi.kind = widgets::ButtonKind::Plain;
    chiudi.height = 22.0f;
    chiudi.margin_x = 8.0f;
    k7_gui::Region note = row;
    // The button's width and the 6 point gap are taken off first, so a long note leaves room for
    // it: a 300 point row with a 60 point button leaves 234. The floor of 1 keeps the width
    // positive in a very narrow row.
    note.available.x = std::max(row.available.x - widgets::button_size(row, chiudi).x - 6.0f, 1.0f);
    widgets::tone_note(note, t, color, shown);
    ImGui::SameLine(0, 6.0f);
    k7_gui::Region b = k7_gui::current_region(*row.ctx);
    close = widgets::button(b, chiudi).clicked;
  });
  if (close) text.reset();
}

void chat_panel_body(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatSnapshot& snapshot,
                     std::string_view picker_folder, ChatViewOutput& output, bool drop_hover, bool agent) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Pushed for the whole body and popped at its end; an early return added in between would leave
  // ImGui's style stack unbalanced.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6.0f});
  ImGui::Dummy({0, 2.0f});
  if (chat.error_text) {
    k7_gui::Region row = k7_gui::current_region(ctx);
    tone_message_row(row, widgets::Tone::Danger, chat.error_text);
  }
  if (snapshot.proactive_enabled) {
    const std::size_t shown = std::min<std::size_t>(snapshot.suggestions.size(), 2);
    for (std::size_t i = 0; i < shown; ++i) {
      widgets::FramePreset frame;
      frame.fill = widgets::palette().raised;
      frame.stroke = {1.0f, widgets::overlay_strong_color()};
      frame.inner_margin = {14, 6, 8, 10};
      frame.rounding = {8, 8, 8, 8};
      {
        widgets::FrameScope scope(frame, ImGui::GetContentRegionAvail().x);
        k7_gui::Region card = k7_gui::current_region(ctx);
        suggestion_card(card, snapshot.suggestions[i], chat, output);
      }
      // The frame scope has to be closed by now: the last item's rectangle is taken as that of the
      // whole card. The accent bar is 3 points wide and lies inside the card's 14 point left
      // margin, clear of its content.
      const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
      k7_gui::Painter::current().rect_filled({mn.x + 5.0f, mn.y + 9.0f, mn.x + 8.0f, mx.y - 9.0f}, 2.0f,
                                             widgets::palette().accent);
    }
  }
  k7_gui::Region panel = k7_gui::current_region(ctx);
  team_chat_panel(panel, chat, snapshot, picker_folder, output, drop_hover, agent);
  ImGui::PopStyleVar();
}

namespace {

// Claims the frame's first unconsumed Escape press by marking it consumed, so a later reader that
// checks the mark does not act on it again. Key releases are passed over.
bool take_escape(k7_gui::GuiContext& ctx) {
  for (k7_gui::FrameEvent& fe : ctx.events())
    if (auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
        k && !fe.consumed && k->down && k->key == k7_gui::Key::Escape) {
      fe.consumed = true;
      return true;
    }
  return false;
}

}  // namespace

void team_chat_panel(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatSnapshot& snapshot,
                     std::string_view picker_folder, ChatViewOutput& output, bool drop_hover, bool agent) {
  (void)output;
  k7_gui::GuiContext& ctx = *region.ctx;
  const k7_gui::Id editor = chat_draft_editor_id();
  // 1. The hint.
  const std::string hint = composer_hint(chat, snapshot);
  // 2. A pasted rich draft's files join the draft.
  k7_composer_clipboard::RichPaste pasted =
      k7_composer_clipboard::handle_draft_clipboard(chat.draft_clipboard, ctx, editor, agent);
  if (!pasted.attachments.empty()) {
    std::vector<std::string> paths;
    // Stored attachments and directories are left out; the remaining paths go to the draft in
    // their pasted order.
    for (const auto& a : pasted.attachments)
      if (!a.stored && !a.directory) paths.push_back(a.path);
    chat.add_draft_files(paths);
  }
  // Replaces an earlier error. chat_panel_body has drawn its error line by this point, so the new
  // text shows on the next pass.
  if (pasted.error) chat.error_text = pasted.error;
  // 3. The "@" list takes its keys before the editor.
  if (auto popup = mention_popup_state(chat, ctx, snapshot)) {
    const std::size_t n = popup->peers.size();
    // The kept index can lie past the end once typing has shortened the list, so it is clamped
    // before use. This counts on a popup with at least one peer, as n - 1 and % n need n > 0.
    const std::size_t i = std::min(chat.mention_index, n - 1);
    const MentionKeys keys = mention_popup_keys(ctx);
    // Both directions wrap around: with 4 peers, Up from row 0 gives (3 + 0) % 4 = 3, and Down
    // from row 3 gives 0.
    if (keys.up) chat.mention_index = (n - 1 + i) % n;
    if (keys.down) chat.mention_index = (i + 1) % n;
    if (keys.escape) {
      chat.mention_dismissed = true;
      chat.mention_dismissed_at = popup->start;
    }
    // Uses the row from before this frame's Up or Down, which is the one the user last saw
    // highlighted.
    if (keys.enter || keys.tab) apply_mention_choice(chat, ctx, *popup, popup->peers[i].name);
  }
  // 4. The reply target stays while its message is shown here.
  const ChatMessage* reply = nullptr;
  if (chat.reply_target) {
    // Escape cancels the reply only while the editor has the focus; otherwise the press is left
    // for others.
    if (ctx.focused() == editor && take_escape(ctx)) {
      chat.reply_target.reset();
    } else {
      // The target is looked up again on every pass and dropped if the organisation differs, the
      // message is gone or it belongs to another channel. The pointer leads into the snapshot's
      // messages and is good for this call only.
      if (chat.reply_target->org == snapshot.org) {
        const auto it = std::find_if(snapshot.messages.begin(), snapshot.messages.end(),
                                     [&](const ChatMessage& m) { return m.id == chat.reply_target->id; });
        if (it != snapshot.messages.end() && it->channel == chat.channel) reply = &*it;
      }
      if (reply == nullptr) chat.reply_target.reset();
    }
  }
  // 5. The composer.
  ComposerFlags flags;
  widgets::FramePreset frame = widgets::floating_panel_frame();
  if (drop_hover) {
    frame.fill = widgets::palette().hover;
    frame.stroke.color = widgets::palette().accent_text;
  }
  k7_gui::Rect composer;
  {
    widgets::FrameScope scope(frame, ImGui::GetContentRegionAvail().x);
    k7_gui::Region content = k7_gui::current_region(ctx);
    chat_composer_content(content, chat, reply, hint, drop_hover, agent, flags);
  }
  {
    // Read straight after the frame closes, before another item replaces it as the last one; the
    // drop outline and the name list are both placed from this rectangle.
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    composer = {mn.x, mn.y, mx.x, mx.y};
  }
  if (drop_hover)
    k7_gui::Painter::current().rect_stroke(composer, 10.0f,
                                           {1.5f, widgets::palette().accent_text, k7_gui::StrokeKind::Inside});
  // 6. The "@" list over the composer.
  if (auto popup = mention_popup_state(chat, ctx, snapshot)) {
    const std::size_t n = popup->peers.size();
    const float width = widgets::fit_available_width(region, {std::min(composer.width(), 300.0f), 0}).x;
    // Its height as laid out last time (first frame: an estimate).
    const k7_gui::Id height_id = k7_gui::Id::from(kMentionLayerId).with("height");
    // Kept in GUI memory across frames, as the height is known only after drawing. For 3 peers the
    // first guess is 36 * 3 + 40 = 148 points.
    float& height = ctx.memory().get_or_insert_with<float>(height_id, [&] { return 36.0f * n + 40.0f; });
    // The bottom edge is fixed 6 points above the composer and the top follows from the height:
    // with the composer at 500 and a height of 148, the list spans 346 to 494.
    const k7_gui::Rect rect{composer.left, composer.top - 6.0f - height, composer.left + width, composer.top - 6.0f};
    std::optional<std::size_t> clicked;
    float measured = 0.0f;
    k7_gui::fixed_area(ctx, kMentionLayerId, rect, [&] {
      {
        widgets::FrameScope scope(widgets::menu_frame(), width);
        k7_gui::Region list = k7_gui::current_region(ctx);
        list.available.x = width;
        mention_popup_list(list, width, *popup, std::min(chat.mention_index, n - 1), chat.mention_index, clicked);
      }
      measured = ImGui::GetItemRectMax().y - ImGui::GetItemRectMin().y;
    });
    // The layer hangs from its bottom edge: a new height lays the pass out again.
    if (measured > 0.0f && std::fabs(measured - height) > 0.5f) {
      height = measured;
      ctx.request_discard("mention list height");
    }
    // Applied once the layer is done, since the rows being drawn come from the popup and the
    // choice changes the draft.
    if (clicked && *clicked < n) apply_mention_choice(chat, ctx, *popup, popup->peers[*clicked].name);
  } else {
    // Without a list the choice goes back to the first row, so the next list does not open on an
    // old position.
    chat.mention_index = 0;
  }
  // 7. Send.
  if (flags.send) {
    // Sending waits until the composer is drawn, as its flags are filled there. The focus then
    // returns to the editor so that typing can go on after a click on a button.
    chat.send_draft();
    ctx.take_focus(editor);
  }
  // 8. Attach.
  if (flags.attach) chat.start_file_picker(std::string(picker_folder));
}

}  // namespace k7_team_chat
