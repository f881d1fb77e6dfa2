/*
 * Draws the composer and routes its input once per frame in a fixed order. Mention keys, Escape, a
 * focus request, the send keys and a rich paste are handled first; the cards, notices and queue
 * follow, and the card with the editor comes last. The send flags are gathered near the top but
 * acted on only in the bottom row, after the editor and the chips have stored this frame's
 * changes. Drafts and attachments sit in App under the session id, and edits made to them here end
 * in mark_client_state_dirty.
 */
#include "desktop/k7_app/composer.hpp"

#include <algorithm>
#include <string>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/banners.hpp"
#include "desktop/k7_app/composer_buttons.hpp"
#include "desktop/k7_app/composer_chips.hpp"
#include "desktop/k7_app/composer_mentions.hpp"
#include "desktop/k7_app/composer_notices.hpp"
#include "desktop/k7_app/composer_tools.hpp"
#include "desktop/k7_app/dialogs.hpp"
#include "desktop/k7_app/draft_clipboard.hpp"
#include "desktop/k7_app/permissions.hpp"
#include "desktop/k7_app/question_forms.hpp"
#include "desktop/k7_app/queued_prompts.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

// Walks the frame's events and collects matches into flags, so two separate Enter presses within
// one frame still give a single send. Events that another handler has already consumed are passed
// over, which is why the mention keys must run before this.
SendKeys take_send_keys(k7_gui::GuiContext& ctx, bool editor_focused) {
  SendKeys keys;
  if (!editor_focused) return keys;
  for (k7_gui::FrameEvent& fe : ctx.events()) {
    auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
    if (fe.consumed || !k || !k->down || (k->key != k7_gui::Key::Enter && k->key != k7_gui::Key::KeypadEnter))
      continue;
    const k7_gui::Modifiers m = k->mods;
    // Stays null when the modifiers fit none of the three combinations. Shift+Enter, for example,
    // fails each test, keeps its event unconsumed and so remains available to the editor.
    bool* flag = nullptr;
    if (m.ctrl && m.shift && !m.alt && !m.super) flag = &keys.send_now;
    else if (m.alt && !m.ctrl && !m.shift && !m.super) flag = &keys.steer;
    else if (!m.alt && !m.ctrl && !m.shift && !m.super) flag = &keys.send;
    if (!flag) continue;
    // Consumed before the repeat test on purpose: if repeats were left in the input, holding Enter
    // would send once and then put line breaks into the editor.
    fe.consumed = true;
    if (!k->repeat) *flag = true;
  }
  return keys;
}

k7_gui::Id draft_editor_id(std::string_view session_id) {
  // The session id is part of the id, so each session's editor has its own focus and selection
  // state. The focus tests, the clipboard routines and the editor widget must all use this same
  // id.
  return k7_gui::text_editor_id("k7-draft" + std::string(session_id));
}

bool composer_can_act(const App& app) { return app.session_gate(); }

namespace {

// Only looks and does not consume the event. Shift or Alt held with Escape still counts, and so
// does a key repeat.
bool escape_pressed(k7_gui::GuiContext& ctx) {
  for (const k7_gui::FrameEvent& fe : ctx.events())
    if (auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
        k && !fe.consumed && k->down && k->key == k7_gui::Key::Escape && !k->mods.ctrl && !k->mods.super)
      return true;
  return false;
}

// Step 4: the attachments of a rich paste join the session's list once.
void add_pasted_attachments(App& app, const std::string& session_id, std::vector<Attachment> pasted) {
  // Leaves before the map lookup below, which would otherwise create an entry for a session
  // without attachments and mark it dirty.
  if (pasted.empty()) return;
  std::vector<Attachment>& list = app.attachments[session_id];
  // The search covers items added earlier in this loop, so duplicates inside one paste are dropped
  // too. With a in the list and a, b, b pasted, the result is a, b.
  for (Attachment& a : pasted)
    if (std::ranges::find(list, a.path, &Attachment::path) == list.end()) list.push_back(std::move(a));
  if (list.empty()) app.attachments.erase(session_id);
  app.mark_client_state_dirty(session_id);
}

}  // namespace

void message_edit_banner(k7_gui::Region& region, App& app) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, ImGui::GetStyle().ItemSpacing.y});
  // The space is reserved even when the icon is scrolled out of view; only the painting is skipped
  // then, so the row keeps its layout.
  const k7_gui::Response icon = k7_gui::allocate(ctx, "edit-icon", {14, 22}, k7_gui::Sense::Hover);
  if (icon.visible)
    icon::paint_icon(icon::Icon::Edit, k7_gui::Painter::current(), icon.rect, 14.0f, widgets::palette_text_muted());
  ImGui::SameLine();
  k7_gui::Region hint = k7_gui::current_region(ctx);
  widgets::hint_text(hint, "Editing message");
  ImGui::SameLine();
  widgets::ButtonSpec cancel;
  cancel.label = "Cancel";
  cancel.height = 22;
  k7_gui::Region b = k7_gui::current_region(ctx);
  // Takes the same way out as Escape in composer_panel. The bar is drawn before the composer card,
  // so draft_editor looks up the draft only after this call has returned.
  if (widgets::button(b, cancel).clicked) app.restore_pre_edit_draft();
  ImGui::PopStyleVar();
}

void draft_editor(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id,
                  bool editor_focused) {
  const widgets::Palette p = widgets::palette();
  const widgets::StyleForm& kit = widgets::current_style(ctx);
  // The draft as it was before this frame (a failed cut puts it back).
  const auto found = app.drafts.find(session_id);
  // A view into the map's own string, which the editor below changes in place. It may be read only
  // until the editor runs; whatever is needed later has to be copied first.
  const std::string_view before_text = found == app.drafts.end() ? std::string_view() : found->second;
  remember_menu_selection(ctx, editor_id, before_text);
  const DraftClipboardRequests asked = draft_clipboard_requests(ctx, editor_focused);
  std::optional<std::string> before;
  std::vector<Attachment> before_attachments;
  // The copies are made only in frames with a copy or cut request. By the time copy_rich_draft
  // runs, a cut has already changed the live draft, so it has to work from this snapshot.
  if (asked.copy || asked.cut) {
    before = std::string(before_text);
    if (const auto a = app.attachments.find(session_id); a != app.attachments.end()) before_attachments = a->second;
  }
  k7_gui::TextEditorStyle style;
  style.hint = k7_text_job::styled_text_job(std::string_view("Ask anything… @ mentions a file"), 13.0f, 440.0f, p.text_muted);
  style.font = {13.0f, k7_text_job::FontFamily::proportional()};
  style.text_color = p.text;
  style.cursor = p.text;
  style.selection = kit.visuals.selection_fill;
  style.desired_rows = 2;
  style.margin = {16, 12, 14, 6};
  refresh_mention_kinds(app);
  style.layouter = draft_layouter(app, session_id);
  style.layout_key = draft_layout_key(app);
  // No empty entry is stored for a session nobody typed in (sending empties
  // the draft by removing it).
  std::string blank;
  // Refers either to the stored draft or to the local blank, and the address comparison further
  // down tells which. The first letter typed in a new session lands in blank and is then moved
  // into the map.
  std::string& draft = found == app.drafts.end() ? blank : found->second;
  widgets::ScrollAreaOptions area_options;
  area_options.max_size = 180;
  k7_gui::Region region = k7_gui::current_region(ctx);
  bool changed = false;
  widgets::scroll_area(region, "k7-draft-scroll" + session_id, area_options, [&](k7_gui::Region& inner) {
    const k7_gui::TextEditorOutput out = k7_gui::text_editor(ctx, editor_id, draft, style);
    // Follows the caret only when it moved in a focused editor. Scrolling in every frame would
    // pull the view back whenever the user scrolls away from the caret.
    if (out.cursor_moved && out.response.has_focus) widgets::scroll_into_view(inner, out.caret_rect);
    apply_deferred_select_all(ctx, editor_id, out, draft);
    changed = out.response.changed;
  });
  if (changed) {
    // Deleting the last character removes the entry. The string behind draft and before_text is
    // gone after that, so neither may be read below this point.
    if (draft.empty()) app.drafts.erase(session_id);
    else if (&draft == &blank) app.drafts.insert_or_assign(session_id, std::move(blank));
  }
  if (before) {
    const RichCopy copy = copy_rich_draft(ctx, app, *before, before_attachments, before->empty());
    if (copy.error) {
      // A failed cut loses nothing: the text comes back.
      if (asked.cut) {
        // Restores the exact earlier state, including having no entry at all. A cut of the whole
        // text has already erased the entry above, and insert_or_assign creates it again.
        if (before->empty()) app.drafts.erase(session_id);
        else app.drafts.insert_or_assign(session_id, *before);
        changed = true;
      }
      app.attach_error = *copy.error;
    } else if (copy.rich_copied && asked.cut && app.attachments.erase(session_id) > 0) {
      // Reached when a rich cut took the attachments along with the text. The erase count is part
      // of the condition, so a session without attachments is not marked as changed for this
      // reason.
      changed = true;
    }
  }
  if (changed) app.mark_client_state_dirty(session_id);
}

// Places the two halves by explicit cursor positions, so the buttons keep their place however wide
// the tools turn out. With 600 pt available, the tools get 600 - 136 = 464 pt and the buttons
// start at left + 464. Below 137 pt the tools keep 1 pt rather than a zero or negative width.
void composer_bottom_row(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, bool drop_hover,
                         SendKeys keys) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, ImGui::GetStyle().ItemSpacing.y});
  const float width = ImGui::GetContentRegionAvail().x;
  const float top = ImGui::GetCursorPosY();
  const float left = ImGui::GetCursorPosX();
  // The 28-pt rows sit in the middle of the 44-pt row.
  ImGui::SetCursorPosY(top + 8.0f);
  ImGui::BeginGroup();
  k7_gui::Region tools = k7_gui::current_region(ctx);
  tools.available = {std::max(width - kComposerButtonsWidth, 1.0f), 28.0f};
  composer_tools_row(tools, app, session_id, drop_hover);
  ImGui::EndGroup();
  ImGui::SameLine(0, 0);
  // SameLine only ends the line of the tools group; the position it gives is replaced here and on
  // the next line.
  ImGui::SetCursorPosX(left + std::max(width - kComposerButtonsWidth, 1.0f));
  ImGui::SetCursorPosY(top + 8.0f);
  k7_gui::Region buttons = k7_gui::current_region(ctx);
  buttons.available = {kComposerButtonsWidth, 28.0f};
  ImGui::BeginGroup();
  composer_buttons(buttons, app, keys);
  ImGui::EndGroup();
  // Sets the row's height to 44 pt whatever the groups measured. The empty Dummy is needed because
  // ImGui extends a parent's bounds when an item is submitted, not when the cursor is merely
  // moved.
  ImGui::SetCursorPosY(top + 44.0f);
  ImGui::Dummy({0, 0});
  ImGui::PopStyleVar();
}

void draft_area(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id,
                bool editor_focused, bool drop_hover, SendKeys keys) {
  // No vertical gap, so the editor, the chips and the bottom row adjoin and the spacing comes from
  // their own margins.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
  draft_editor(ctx, app, session_id, editor_id, editor_focused);
  // Looked up after draft_editor, because a cut there can erase the session's attachments and
  // would leave an earlier iterator dangling.
  if (const auto found = app.attachments.find(session_id); found != app.attachments.end()) {
    const auto draft = app.drafts.find(session_id);
    const bool all_selected =
        all_text_selected(ctx, editor_id, draft == app.drafts.end() ? std::string_view() : draft->second);
    // The chips are drawn from a copy, and the chosen index is applied to the real list only after
    // the frame has closed.
    const std::vector<Attachment> shown = found->second;
    std::optional<std::size_t> removal;
    {
      widgets::FramePreset frame;
      frame.inner_margin = {12, 12, 2, 2};
      widgets::FrameScope scope(frame, ImGui::GetContentRegionAvail().x);
      k7_gui::Region chips = k7_gui::current_region(ctx);
      ImGui::PushID("k7-chips");
      removal = attachment_chips_row(chips, shown, all_selected);
      ImGui::PopID();
    }
    // The index refers to the copy, so it is checked against the stored list before the erase.
    if (removal && *removal < found->second.size()) {
      found->second.erase(found->second.begin() + static_cast<std::ptrdiff_t>(*removal));
      // The last chip takes the session's entry with it.
      if (found->second.empty()) app.attachments.erase(found);
      app.mark_client_state_dirty(session_id);
    }
  }
  composer_bottom_row(ctx, app, session_id, drop_hover, keys);
  ImGui::PopStyleVar();
}

SendKeys composer_panel(k7_gui::GuiContext& ctx, App& app, std::string_view session_view_id, bool drop_hover) {
  // An owned string, since it serves as the map key throughout and must outlive any change that
  // the calls below make to the App.
  const std::string session_id(session_view_id);
  const k7_gui::Id editor_id = draft_editor_id(session_id);
  // 1. The mention keys, then Escape ending an edit of this session.
  composer_mention_keys(ctx, app, session_id, editor_id);  // tests the focus itself (a Tab may have moved it)
  // Asked again after the mention keys, which may have moved the focus. An edit that belongs to
  // another session is left alone.
  if (ctx.focused() == editor_id) {
    const bool editing_here = app.message_edit && app.message_edit->session_id == session_id;
    if (editing_here && escape_pressed(ctx)) app.restore_pre_edit_draft();
  }
  // 2. A focus request.
  if (app.focus_draft_requested) {
    app.focus_draft_requested = false;
    ctx.take_focus(editor_id);
  }
  // 3. The send keys, before the editor sees them.
  const bool editor_focused = ctx.focused() == editor_id;
  const SendKeys keys = take_send_keys(ctx, editor_focused);
  // 4. A rich paste's attachments.
  add_pasted_attachments(app, session_id, handle_draft_clipboard(ctx, app, editor_id));
  // 5.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6.0f});
  // 6. The permission card.
  if (!app.pending_permissions.empty()) {
    widgets::FrameScope card(widgets::card_frame(), ImGui::GetContentRegionAvail().x);
    k7_gui::Region region = k7_gui::current_region(ctx);
    if (auto r = permission_panel(region, permission_inputs(app))) app.reply_permission(r->id, r->reply);
  }
  // 7, 8. The question card.
  if (!app.pending_forms.empty()) {
    // Declared outside the card's scope so that the result is applied once the card is closed. The
    // panel works through pointers into app.pending_forms and app.form_states, which should not
    // change while it draws.
    std::optional<FormPanelResult> result;
    {
      widgets::FrameScope card(widgets::card_frame(), ImGui::GetContentRegionAvail().x);
      k7_gui::Region region = k7_gui::current_region(ctx);
      result = question_forms_panel(region, {app.project_directory, session_id, &app.pending_forms,
                                             app.form_reply_in_flight, &app.form_states, app.session_loaded,
                                             forms_enabled(app)});
    }
    apply_form_result(app, result);
  }
  // 9. The reconnect notice.
  if (!app.session_loaded && app.session_load.is_none() && !app.history_loading) {
    // Shown only when the session is not loaded and nothing is on its way that would load it, so
    // it does not appear during a normal open.
    k7_gui::Region region = k7_gui::current_region(ctx);
    reconnect_notice(region);
  }
  // 10, 11. The notices of failed or blocked sends.
  {
    k7_gui::Region region = k7_gui::current_region(ctx);
    composer_send_notices(region, app);
  }
  // 12. The attachment and queue action errors.
  {
    k7_gui::Region region = k7_gui::current_region(ctx);
    composer_notices(region, app);
  }
  // 13. The queue.
  queue_section(ctx, app, session_id);
  // 14. The editing bar.
  if (app.message_edit && app.message_edit->session_id == session_id) {
    k7_gui::Region region = k7_gui::current_region(ctx);
    message_edit_banner(region, app);
  }
  // 15. The composer card.
  {
    widgets::FramePreset frame = widgets::floating_panel_frame();
    // A drag over the composer changes the card's own fill and border; the outline in step 16 is
    // painted on top afterwards.
    if (drop_hover) {
      frame.fill = widgets::palette_hover();
      frame.stroke.color = widgets::palette_accent_text();
    }
    widgets::FrameScope card(frame, ImGui::GetContentRegionAvail().x);
    draft_area(ctx, app, session_id, editor_id, editor_focused, drop_hover, keys);
  }
  // Reads the last submitted item, which is the card because its FrameScope has just ended. Any
  // widget inserted between that block and this line would give the outline and the popup the
  // wrong rectangle.
  const ImVec2 card_min = ImGui::GetItemRectMin(), card_max = ImGui::GetItemRectMax();
  const k7_gui::Rect card_rect{card_min.x, card_min.y, card_max.x, card_max.y};
  // 16. The drop outline.
  if (drop_hover)
    k7_gui::Painter::current().rect_stroke(card_rect, 10.0f,
                                           {1.5f, widgets::palette_accent_text(), k7_gui::StrokeKind::Middle});
  // Popped before the popup is drawn, so the popup does not inherit the 6-pt spacing.
  ImGui::PopStyleVar();
  // 17. The mention popup above the card.
  if (ctx.focused() == editor_id) composer_mention_popup(ctx, app, session_id, editor_id, card_rect);
  // The buttons have already passed these presses to send_prompt, so a caller that sent on them
  // again would send twice.
  return keys;
}

}  // namespace k7_app
