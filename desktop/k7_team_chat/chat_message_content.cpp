/*
 * Builds what one message bubble holds and carries out the actions chosen in it.
 * message_row_content reserves the avatar column, then message_content lays out the author line,
 * the text or its edit form, the file card and the delete question. All of them are
 * immediate-mode: the state between frames sits in TeamChat, where edit_target, delete_target,
 * reply_target and jump_to say which message is being acted on, and a click just changes these or
 * starts a request. Summaries of quoted messages are kept per thread, because the same quote is
 * both measured and drawn in each frame.
 */
#include "desktop/k7_team_chat/chat_message_content.hpp"

#include <algorithm>
#include <map>

#include "client/k7_chat_client/model.hpp"
#include "client/k7_chat_client/requests.hpp"
#include "client/k7_json/unicode.hpp"
#include "desktop/k7_team_chat/chat_avatar.hpp"
#include "desktop/k7_team_chat/chat_composer.hpp"
#include "desktop/k7_team_chat/chat_file_card.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_team_chat {

using k7_text_job::TextFormat;
using k7_text_job::TextJob;

// Walks the mention spans from left to right, with `at` as the end of what is already appended.
// For "ciao @x!" with a mention at 5..7 the runs are 0..5 plain, 5..7 mention and 7..8 plain. A
// span that starts before `at` or ends past the text is skipped, so no byte is emitted twice and
// substr stays in range; its characters then fall into a plain run.
k7_text_job::TextJob message_text_layout(const ChatSnapshot& snapshot, std::string_view text) {
  const widgets::Palette p = widgets::palette();
  TextFormat plain;
  plain.size = 13.5f;
  plain.weight = 440.0f;
  plain.color = p.text;
  TextFormat mention = plain;
  mention.weight = 530.0f;
  mention.color = p.accent_text;
  TextFormat self = mention;
  self.color = widgets::mention_highlight_text();
  self.background = widgets::mention_highlight_fill();
  TextJob job;
  std::size_t at = 0;
  for (const k7_chat_client::MentionSpan& span : k7_chat_client::find_mentions(snapshot, text)) {
    if (span.start < at || span.end > text.size()) continue;
    if (span.start > at) job.append(text.substr(at, span.start - at), 0.0f, plain);
    job.append(text.substr(span.start, span.end - span.start), 0.0f, span.user == snapshot.user ? self : mention);
    at = span.end;
  }
  // Empty text still gets one plain run, so the job carries a font size and is not left without
  // any format.
  if (at < text.size() || job.empty()) job.append(text.substr(at), 0.0f, plain);
  return job;
}

// A message without seq, or one whose sending failed, offers nothing. Otherwise the reply is open
// to everyone, while edit and delete need the user's own message. chat_message_bubble tests the
// same two conditions itself as `delivered`, so the two have to change together.
MessageActions message_actions(const ChatSnapshot& snapshot, const ChatMessage& message) {
  if (!message.seq || message.send_failed) return {};
  const bool own = message.user == snapshot.user;
  return {true, own, own};
}

// The form works on a copy of the text in edit_text, so cancelling needs no undo. Clearing
// delete_target keeps the edit form and the delete question from being open together; start_delete
// does the reverse, and start_reply closes both.
void start_edit(TeamChat& chat, const MessageKey& key, const ChatMessage& message) {
  chat.edit_target = key;
  chat.edit_text = message.text;
  chat.delete_target.reset();
}

void start_delete(TeamChat& chat, const MessageKey& key) {
  chat.delete_target = key;
  chat.edit_target.reset();
}

void start_reply(TeamChat& chat, k7_gui::GuiContext& ctx, const MessageKey& key) {
  chat.reply_target = key;
  chat.edit_target.reset();
  chat.delete_target.reset();
  ctx.take_focus(chat_draft_editor_id());
}

// The mentions are worked out again from the edited text, since the edit may have added or removed
// some. The form closes without waiting for an answer, and without an endpoint the edit is simply
// dropped. The message itself is not changed here.
void save_edit(TeamChat& chat, const ChatSnapshot& snapshot, const ChatMessage& message) {
  if (chat.endpoint)
    chat.start_request("/chat/message",
                       k7_chat_client::edit_body(message.id, chat.edit_text, outgoing_mentions(snapshot, chat.edit_text)),
                       "");
  chat.edit_target.reset();
}

void confirm_delete(TeamChat& chat, const ChatMessage& message) {
  if (chat.endpoint) chat.start_request("/chat/message", k7_chat_client::delete_body(message.id), "");
  chat.delete_target.reset();
}

namespace {

widgets::ButtonSpec plain_button(std::string label) {
  widgets::ButtonSpec b;
  b.label = std::move(label);
  return b;
}

void label_job(k7_gui::GuiContext& ctx, std::string_view id, std::string_view text, float size, float weight,
               k7_gui::Color color, float wrap) {
  TextJob job = k7_text_job::styled_text_job(text, size, weight, color);
  job.wrap.max_width = std::max(wrap, 1.0f);
  job.wrap.break_anywhere = false;
  widgets::job_label(ctx, id, std::move(job), text, color);
}

// Takes the first unconsumed press of Escape without modifiers and marks it consumed, so that
// later readers that respect the flag do not act on the same key. A combination such as
// Ctrl+Escape is left in the queue.
bool escape_pressed_plain(k7_gui::GuiContext& ctx) {
  for (k7_gui::FrameEvent& fe : ctx.events())
    if (auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
        k && !fe.consumed && k->down && k->key == k7_gui::Key::Escape && !k->mods.ctrl && !k->mods.shift &&
        !k->mods.alt && !k->mods.super) {
      fe.consumed = true;
      return true;
    }
  return false;
}

// Everything is laid out in one ImGui group with 3 units between the lines, so the caller can read
// the height of the whole content from the group's rectangle. The style variable pushed here is
// popped on the single path out; an early return would leave both stacks unbalanced.
void message_content(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot, const ChatMessage& message,
                     const MessageRowArgs& args, ChatViewOutput& output) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const widgets::Palette p = widgets::palette();
  const float width = std::max(region.available.x, 1.0f);
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 3.0f});
  if (!args.own && !args.grouped) {
    label_job(ctx, "##author", args.name, 13.5f, 600.0f, p.text, width);
    // The time sits on the author's line: the cursor is moved by hand to 6 units right of the
    // name's rectangle and 2 below its top, as its font is smaller.
    const ImVec2 mx = ImGui::GetItemRectMax(), mn = ImGui::GetItemRectMin();
    ImGui::SetCursorScreenPos({mx.x + 6.0f, mn.y + 2.0f});
    label_job(ctx, "##time", args.time, 11.0f, 440.0f, p.text_muted, width);
  }
  if (args.editing) {
    const k7_gui::Id id = k7_gui::text_editor_id("k7-team-chat-edit");
    // Escape is looked for before the editor runs in this frame, and just while this editor has
    // the focus, so that it closes the form instead of reaching the editor or some other view.
    if (ctx.focused() == id && escape_pressed_plain(ctx)) {
      chat.edit_target.reset();
    } else {
      k7_gui::TextEditorStyle style;
      style.font = {13.5f, k7_text_job::FontFamily::proportional()};
      style.text_color = p.text;
      style.cursor = p.text;
      style.selection = widgets::current_style(ctx).visuals.selection_fill;
      style.desired_rows = 2;
      style.desired_width = width;
      style.margin = {6, 6, 4, 4};
      style.label = "Modifica messaggio";
      k7_gui::text_editor(ctx, id, chat.edit_text, style);
      // Text made of white space alone cannot be saved. The flag disables the button and is also
      // tested with the click, so save_edit does not run for a blank text even if a click were
      // reported.
      const bool can_save = !k7_json::trim_white_space(chat.edit_text).empty();
      k7_gui::Region save = k7_gui::current_region(ctx);
      save.enabled = can_save;
      ImGui::BeginDisabled(!can_save);
      const bool saved = widgets::button(save, plain_button("Salva")).clicked && can_save;
      ImGui::EndDisabled();
      ImGui::SameLine(0, 6.0f);
      k7_gui::Region cancel = k7_gui::current_region(ctx);
      const bool cancelled = widgets::button(cancel, plain_button("Annulla")).clicked;
      if (saved) save_edit(chat, snapshot, message);
      else if (cancelled) chat.edit_target.reset();
    }
  } else {
    if (message.reply_to) {
      k7_gui::Region q = k7_gui::current_region(ctx);
      q.available.x = width;
      // The click merely records the target. chat_message_list looks at jump_to before it draws
      // its rows, so the scroll happens on its next pass.
      if (reply_quote(q, snapshot.messages, *message.reply_to)) chat.jump_to = *message.reply_to;
    }
    // The line that stands for the attachment is left out because the card below shows the file. A
    // message that is just a file may leave nothing, and then no text label is made.
    const std::string_view text = k7_chat_client::message_text_without_attachment_line(message);
    if (!text.empty()) {
      TextJob job = message_text_layout(snapshot, text);
      job.wrap.max_width = width;
      job.wrap.break_anywhere = false;
      widgets::job_label(ctx, "##text", std::move(job), text, p.text);
    }
    if (message.edited_at) label_job(ctx, "##edited", "modificato", 10.0f, 440.0f, p.text_muted, width);
  }
  if (message.file) {
    ImGui::Dummy({0.0f, 2.0f});
    k7_gui::Region card = k7_gui::current_region(ctx);
    card.available.x = width;
    message_attachment_block(card, chat, *message.file, output);
  }
  if (args.confirming) {
    label_job(ctx, "##delete-question", kDeleteQuestionText, 13.0f, 440.0f, p.text, width);
    k7_gui::Region del = k7_gui::current_region(ctx);
    const bool confirmed = widgets::button(del, plain_button("Elimina")).clicked;
    ImGui::SameLine(0, 6.0f);
    k7_gui::Region cancel = k7_gui::current_region(ctx);
    const bool cancelled = widgets::button(cancel, plain_button("Annulla")).clicked;
    if (confirmed) confirm_delete(chat, message);
    else if (cancelled) chat.delete_target.reset();
  }
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

}  // namespace

namespace {

// Summaries of one message list, identified by its address and length and not by its content. The
// transparent comparator std::less<> lets a string_view be looked up without building a string.
struct ReplySummaries {
  const ChatMessage* data = nullptr;
  std::size_t size = 0;
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> summaries;
};
thread_local ReplySummaries reply_summaries;

}  // namespace

void forget_reply_summaries() {
  reply_summaries.data = nullptr;
  reply_summaries.summaries.clear();
}

// A different address or length empties the cache. The returned reference points into a map node,
// so it survives later insertions but not a clear: use it before asking about another list or
// calling forget_reply_summaries. chat_bubble_width and reply_quote both pass the snapshot's
// messages and so share the entries.
const std::pair<std::string, std::string>& cached_reply_summary(std::span<const ChatMessage> messages,
                                                                std::string_view quoted_id) {
  ReplySummaries& cache = reply_summaries;
  if (cache.data != messages.data() || cache.size != messages.size()) {
    cache.data = messages.data();
    cache.size = messages.size();
    cache.summaries.clear();
  }
  if (auto it = cache.summaries.find(quoted_id); it != cache.summaries.end()) return it->second;
  return cache.summaries.emplace(std::string(quoted_id), k7_chat_client::reply_target_summary(messages, quoted_id))
      .first->second;
}

bool reply_quote(k7_gui::Region& region, std::span<const ChatMessage> messages, std::string_view quoted_id) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const widgets::Palette p = widgets::palette();
  const auto& [author, preview] = cached_reply_summary(messages, quoted_id);
  const float width = std::max(region.available.x, 1.0f);
  const float w = std::max(width - 14.0f, 1.0f);
  // Two one-line texts in a frame of margins 10 / 4 / 1 / 1, the whole frame one button.
  auto one_line = [&](const std::string& text, float size, float weight, k7_gui::Color color) {
    // One row at most, cut at any character: a long name or preview is shortened to the width
    // instead of wrapping, which keeps the quote at two lines.
    TextJob job = k7_text_job::styled_text_job(text, size, weight, color);
    job.wrap.max_width = w;
    job.wrap.max_rows = 1;
    job.wrap.break_anywhere = true;
    return k7_gui::layout_text_galley(ctx, std::move(job));
  };
  const auto author_g = author.empty() ? nullptr : one_line(author, 11.5f, 530.0f, p.text_secondary);
  const auto preview_g = one_line(preview, 12.0f, 440.0f, p.text_muted);
  const float author_h = author_g ? author_g->size.y + 1.0f : 0.0f;
  const float inner_w = std::max(author_g ? author_g->size.x : 0.0f, preview_g->size.x);
  // The frame follows the wider of the two texts. With an author of 60 x 14 and a preview of 100 x
  // 15 it is 10 + 100 + 4 = 114 wide and 1 + (14 + 1) + 15 + 1 = 32 high. Without an author,
  // author_h is 0 and the preview moves up.
  const k7_gui::Vec2 size{10.0f + inner_w + 4.0f, 1.0f + author_h + preview_g->size.y + 1.0f};
  const std::string id_text = "k7-reply-quote" + std::string(quoted_id);
  const k7_gui::Response r = k7_gui::allocate(ctx, id_text, size, k7_gui::Sense::Click);
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Button, true, std::string(kQuoteLabel), std::nullopt};
  });
  if (r.visible) {
    const k7_gui::Painter painter = k7_gui::Painter::current();
    const k7_gui::Rect rect = r.rect;
    if (author_g) painter.galley(ctx, {rect.left + 10.0f, rect.top + 1.0f}, *author_g);
    painter.galley(ctx, {rect.left + 10.0f, rect.top + 1.0f + author_h}, *preview_g);
    painter.rect_filled({rect.left + 1.0f, rect.top + 2.0f, rect.left + 3.0f, rect.bottom - 2.0f}, 2.0f,
                        r.hovered ? p.text_secondary : widgets::overlay_strong());
    // The texts as labels for the node list (they take no input).
    k7_gui::Response text_r = r;
    if (author_g) {
      text_r.id = r.id.with("author");
      k7_gui::report(ctx, text_r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Label, true, author, std::nullopt}; });
    }
    text_r.id = r.id.with("preview");
    k7_gui::report(ctx, text_r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Label, true, preview, std::nullopt}; });
  }
  if (r.hovered) {
    ctx.set_cursor(k7_gui::CursorShape::PointingHand);
    // The tooltip gives the full author name, and is needed just when the row had to be shortened.
    if (author_g && author_g->elided) widgets::hover_tooltip(region, r, author);
  }
  ImGui::Dummy({0.0f, 2.0f});
  return r.clicked;
}

k7_gui::Rect message_row_content(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot,
                                 const ChatMessage& message, const MessageRowArgs& args, ChatViewOutput& output) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, ImGui::GetStyle().ItemSpacing.y});
  k7_gui::Rect avatar{};
  float avail = std::max(region.available.x, 1.0f);
  if (!args.own) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The column is 44 wide: the 34 of the avatar and a gap of 10. A grouped row keeps the empty
    // column, 20 high, so its text lines up with the rows above. chat_message_bubble uses the
    // returned rectangle to place the time of a hovered grouped row.
    avatar = {at.x, at.y, at.x + 44.0f, at.y + (args.grouped ? 20.0f : 34.0f)};
    ImGui::Dummy({44.0f, avatar.height()});
    if (!args.grouped)
      draw_chat_avatar(k7_gui::Painter::current(), ctx, {at.x + 17.0f, at.y + 17.0f}, 17.0f, message.name,
                       message.user, Presence::None);
    ImGui::SameLine(0, 0);
    avail = std::max(avail - 44.0f, 1.0f);
  }
  k7_gui::Region content = k7_gui::current_region(ctx);
  content.available.x = avail;
  message_content(content, chat, snapshot, message, args, output);
  ImGui::PopStyleVar();
  return avatar;
}

// The reply is reported through `reply` and not started here, because the bubble gathers it from
// its buttons and this menu and starts it once at its end. Edit and delete change their targets
// directly.
void message_context_menu(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot,
                          const ChatMessage& message, bool own, bool& reply) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const auto spacing = widgets::compact_item_spacing(region);
  const MessageKey key{snapshot.org, message.id};
  k7_gui::Region r1 = k7_gui::current_region(ctx);
  if (widgets::menu_item(r1, "Rispondi", icon::Icon::Reply).clicked) reply = true;
  if (!own) return;
  k7_gui::Region r2 = k7_gui::current_region(ctx);
  if (widgets::menu_item(r2, "Modifica messaggio", icon::Icon::Edit).clicked) start_edit(chat, key, message);
  k7_gui::Region sep = k7_gui::current_region(ctx);
  widgets::separator_line(sep);
  widgets::ButtonSpec del;
  del.label = "Elimina messaggio…";
  del.icon = icon::Icon::Trash;
  del.danger = true;
  del.full_width = true;
  del.height = 32.0f;
  del.margin_x = 10.0f;
  k7_gui::Region r3 = k7_gui::current_region(ctx);
  // This entry is a plain button in the danger style, not a menu_item, so the popup is closed
  // explicitly after the click.
  if (widgets::button(r3, del).clicked) {
    start_delete(chat, key);
    ImGui::CloseCurrentPopup();
  }
}

}  // namespace k7_team_chat
