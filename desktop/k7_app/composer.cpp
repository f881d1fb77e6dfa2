#include "desktop/k7_app/composer.hpp"

#include <algorithm>
#include <string>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/composer_buttons.hpp"
#include "desktop/k7_app/composer_notices.hpp"
#include "desktop/k7_app/dialogs.hpp"
#include "desktop/k7_app/permissions.hpp"
#include "desktop/k7_app/question_forms.hpp"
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

SendKeys take_send_keys(k7_gui::GuiContext& ctx, bool editor_focused) {
  SendKeys keys;
  if (!editor_focused) return keys;
  for (k7_gui::FrameEvent& fe : ctx.events()) {
    auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
    if (fe.consumed || !k || !k->down || (k->key != k7_gui::Key::Enter && k->key != k7_gui::Key::KeypadEnter))
      continue;
    const k7_gui::Modifiers m = k->mods;
    bool* flag = nullptr;
    if (m.ctrl && m.shift && !m.alt && !m.super) flag = &keys.send_now;
    else if (m.alt && !m.ctrl && !m.shift && !m.super) flag = &keys.steer;
    else if (!m.alt && !m.ctrl && !m.shift && !m.super) flag = &keys.send;
    if (!flag) continue;
    fe.consumed = true;
    if (!k->repeat) *flag = true;
  }
  return keys;
}

k7_gui::Id draft_editor_id(std::string_view session_id) {
  return k7_gui::text_editor_id("k7-draft" + std::string(session_id));
}

namespace {

bool escape_pressed(k7_gui::GuiContext& ctx) {
  for (const k7_gui::FrameEvent& fe : ctx.events())
    if (auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
        k && !fe.consumed && k->down && k->key == k7_gui::Key::Escape && !k->mods.ctrl && !k->mods.super)
      return true;
  return false;
}

void editing_bar(k7_gui::GuiContext& ctx, App& app) {
  const k7_gui::Response icon = k7_gui::allocate(ctx, "edit-icon", {14, 22}, k7_gui::Sense::Hover);
  if (icon.visible)
    icon::paint_icon(icon::Icon::Edit, k7_gui::Painter::current(), icon.rect, 14.0f, widgets::palette_text_muted());
  ImGui::SameLine(0, 6);
  k7_gui::Region hint = k7_gui::current_region(ctx);
  widgets::hint_text(hint, "Editing message");
  ImGui::SameLine(0, 6);
  widgets::ButtonSpec cancel;
  cancel.label = "Cancel";
  cancel.height = 22;
  k7_gui::Region b = k7_gui::current_region(ctx);
  if (widgets::button(b, cancel).clicked) app.restore_pre_edit_draft();
}

void draft_editor(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id) {
  const widgets::Palette p = widgets::palette();
  const widgets::StyleForm& kit = widgets::current_style(ctx);
  k7_gui::TextEditorStyle style;
  style.hint = k7_text_job::styled_text_job(std::string_view("Ask anything… @ mentions a file"), 13.0f, 440.0f, p.text_muted);
  style.font = {13.0f, k7_text_job::FontFamily::proportional()};
  style.text_color = p.text;
  style.cursor = p.text;
  style.selection = kit.visuals.selection_fill;
  style.desired_rows = 2;
  style.margin = {16, 12, 14, 6};
  // No empty entry is stored for a session nobody typed in (sending empties
  // the draft by removing it).
  const auto found = app.drafts.find(session_id);
  std::string blank;
  std::string& draft = found == app.drafts.end() ? blank : found->second;
  widgets::ScrollAreaOptions area_options;
  area_options.max_size = 180;
  k7_gui::Region region = k7_gui::current_region(ctx);
  widgets::scroll_area(region, "k7-draft-scroll" + session_id, area_options, [&](k7_gui::Region& inner) {
    const k7_gui::TextEditorOutput out = k7_gui::text_editor(ctx, editor_id, draft, style);
    if (out.cursor_moved && out.response.has_focus) widgets::scroll_into_view(inner, out.caret_rect);
    if (out.response.changed) {
      if (draft.empty()) app.drafts.erase(session_id);
      else if (&draft == &blank) app.drafts.insert_or_assign(session_id, std::move(blank));
      app.mark_client_state_dirty(session_id);
    }
  });
}

}  // namespace

SendKeys composer_panel(k7_gui::GuiContext& ctx, App& app, std::string_view session_view_id, bool drop_hover) {
  const std::string session_id(session_view_id);
  const k7_gui::Id editor_id = draft_editor_id(session_id);
  const bool editing_here = app.message_edit && app.message_edit->session_id == session_id;
  if (ctx.focused() == editor_id && editing_here && escape_pressed(ctx)) app.restore_pre_edit_draft();
  if (app.focus_draft_requested) {
    app.focus_draft_requested = false;
    ctx.take_focus(editor_id);
  }
  const SendKeys keys = take_send_keys(ctx, ctx.focused() == editor_id);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6.0f});
  if (!app.pending_permissions.empty()) {
    widgets::FrameScope card(widgets::card_frame(), ImGui::GetContentRegionAvail().x);
    k7_gui::Region region = k7_gui::current_region(ctx);
    if (auto r = permission_panel(region, permission_inputs(app))) app.reply_permission(r->id, r->reply);
  }
  if (!app.pending_forms.empty()) {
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
  {
    k7_gui::Region notices = k7_gui::current_region(ctx);
    composer_send_notices(notices, app);
  }
  if (app.message_edit && app.message_edit->session_id == session_id) editing_bar(ctx, app);
  {
    widgets::FramePreset frame = widgets::floating_panel_frame();
    if (drop_hover) {
      frame.fill = widgets::palette_hover();
      frame.stroke.color = widgets::palette_accent_text();
    }
    widgets::FrameScope card(frame, ImGui::GetContentRegionAvail().x);
    draft_editor(ctx, app, session_id, editor_id);
    // The tools row: the pickers while the session can take a change.
    const bool pickers = app.opened_session && app.engine_ready &&
                         (app.session_loaded || !app.busy_sessions.empty() || app.pending_prompt_text.has_value());
    k7_gui::Region tools = k7_gui::current_region(ctx);
    tools.available.x = std::max(tools.available.x - 136.0f, 1.0f);
    model_pickers_row(tools, app, pickers);
    ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - kComposerButtonsWidth, 0.0f));
    k7_gui::Region slot = k7_gui::current_region(ctx);
    composer_buttons(slot, app, keys);
  }
  if (drop_hover) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    k7_gui::Painter::current().rect_stroke({a.x, a.y, b.x, b.y}, 10.0f,
                                           {1.5f, widgets::palette_accent_text(), k7_gui::StrokeKind::Middle});
  }
  ImGui::PopStyleVar();
  return keys;
}

void session_view_panel(k7_gui::GuiContext& ctx, App& app, float column_width, bool drop_hover) {
  if (!app.opened_session) return;
  const float width = std::min(column_width, ImGui::GetContentRegionAvail().x);
  const float indent = std::max((ImGui::GetContentRegionAvail().x - width) * 0.5f, 0.0f);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width);
  ImGui::BeginChild("k7-session-view", {width, 0}, false, ImGuiWindowFlags_NoBackground);
  composer_panel(ctx, app, *app.opened_session, drop_hover);
  ImGui::EndChild();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
}

}  // namespace k7_app
