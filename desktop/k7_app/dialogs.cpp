#include "desktop/k7_app/dialogs.hpp"

#include <algorithm>
#include <cmath>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/text_rules.hpp"
#include "gui/k7_gui/line_editor.hpp"
#include "gui/k7_gui/modal.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/text_field.hpp"

namespace k7_app {

RenameSubmit rename_submit(std::string_view edited, std::optional<std::string_view> current) {
  const std::string_view t = trim_white_space(edited);
  if (t.empty()) return {};
  if (current && *current == t) return {RenameSubmit::CloseUnchanged, {}};
  return {RenameSubmit::Send, std::string(t)};
}

float rename_dialog_width(float screen_width) {
  if (std::isnan(screen_width)) return 160.0f;
  return std::clamp(screen_width - 48.0f, 160.0f, 360.0f);
}

void App::begin_rename_session(std::string_view session_id) {
  if (!nothing_blocks() || benchmark) return;
  for (const k7_engine::SessionHeader& s : session_list) {
    if (s.id != session_id) continue;
    rename_session.emplace(s.id, s.title);
    rename_select_all = true;
    return;
  }
}

// --- context menus ---------------------------------------------------------------

void session_row_menu(k7_gui::Region& region, const k7_gui::Response& row, std::string_view session_id,
                      std::optional<std::string>& rename) {
  const float width = widgets::popup_menu_width(region, {"Rename session…"});
  widgets::context_menu(region, row, width, [&](k7_gui::Region& body) {
    if (widgets::menu_item(body, "Rename session…", icon::Icon::Edit).clicked) rename = std::string(session_id);
  });
}

void tab_menu(k7_gui::Region& region, const k7_gui::Response& tab, std::string_view session_id,
              std::optional<std::string>& rename, std::optional<std::string>& close) {
  const float width = widgets::popup_menu_width(region, {"Rename session…", "Close tab"});
  widgets::context_menu(region, tab, width, [&](k7_gui::Region& body) {
    if (widgets::menu_item(body, "Rename session…", icon::Icon::Edit).clicked) rename = std::string(session_id);
    k7_gui::Region next = k7_gui::current_region(*body.ctx);
    if (widgets::menu_item(next, "Close tab", icon::Icon::Close).clicked) close = std::string(session_id);
  });
}

// --- the dialog ----------------------------------------------------------------------

namespace {

// The key went down in this frame, whoever consumed it.
bool key_pressed(k7_gui::GuiContext& ctx, k7_gui::Key key) {
  for (const k7_gui::FrameEvent& fe : ctx.events())
    if (const auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event); k && k->key == key && k->down) return true;
  return false;
}

void heading(k7_gui::GuiContext& ctx, std::string_view text, float width) {
  const widgets::StyleForm& style = widgets::current_style(ctx);
  auto job = k7_text_job::styled_text_job(text, style.text_styles.heading.size, 440.0f, widgets::palette_text());
  job.wrap.max_width = std::max(width, 1.0f);
  const auto galley = k7_gui::layout_text_galley(ctx, std::move(job));
  const k7_gui::Response r = k7_gui::allocate(ctx, "##heading", {galley->size.x, galley->size.y}, k7_gui::Sense::Hover);
  if (r.visible) k7_gui::paint_galley(ctx, nullptr, {r.rect.left, r.rect.top}, *galley, {.fallback = widgets::palette_text()});
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Label, true, std::string(text), std::nullopt};
  });
}

}  // namespace

void rename_dialog_buttons(k7_gui::Region& region, bool& submit, std::string_view title, bool& cancel) {
  widgets::ButtonSpec save;
  save.label = "Save";
  ImGui::BeginDisabled(trim_white_space(title).empty());
  if (widgets::button(region, save).clicked) submit = true;
  ImGui::EndDisabled();
  ImGui::SameLine(0.0f, 8.0f);
  widgets::ButtonSpec cancel_button;
  cancel_button.label = "Cancel";
  k7_gui::Region next = k7_gui::current_region(*region.ctx);
  if (widgets::button(next, cancel_button).clicked) cancel = true;
}

void rename_dialog_body(k7_gui::GuiContext& ctx, std::string& title, bool& select_all, bool& submit, bool& cancel) {
  const float width = rename_dialog_width(ctx.viewport().size.x);
  // The key that opened the dialog (Enter on a menu entry) is not its own.
  const bool first_frame = select_all;
  heading(ctx, "Rename session", width);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 8.0f);
  k7_gui::Region region = k7_gui::current_region(ctx);
  region.available.x = width;
  widgets::TextField field = widgets::text_field(title, "Session name");
  field.desired_width = width;
  field.edit.label = "Session name";
  const k7_gui::Response r = field.show(region);
  if (select_all && k7_gui::focus_and_select_all(ctx, r.id)) select_all = false;
  if (!first_frame && key_pressed(ctx, k7_gui::Key::Enter)) submit = !trim_white_space(title).empty();
  if (key_pressed(ctx, k7_gui::Key::Escape)) cancel = true;
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 8.0f);
  k7_gui::Region buttons = k7_gui::current_region(ctx);
  buttons.available.x = width;
  rename_dialog_buttons(buttons, submit, title, cancel);
}

void rename_modal(App& app, k7_gui::GuiContext& ctx) {
  if (!app.rename_session) return;
  bool submit = false, cancel = false;
  widgets::FramePreset frame = widgets::modal_frame();
  frame.inner_margin = {static_cast<std::int8_t>(kRenameMarginX), static_cast<std::int8_t>(kRenameMarginX),
                        static_cast<std::int8_t>(kRenameMarginY), static_cast<std::int8_t>(kRenameMarginY)};
  const float width = rename_dialog_width(ctx.viewport().size.x) + 2.0f * kRenameMarginX;
  const k7_gui::ModalResult m = k7_gui::show_modal(
      ctx, {.id = "k7-rename-session", .title = "Rename session", .backdrop = widgets::scrim_color(), .size = {width, 0}},
      [&] {
        widgets::FrameScope scope(frame, width);
        rename_dialog_body(ctx, app.rename_session->second, app.rename_select_all, submit, cancel);
      });
  if (cancel || m.should_close()) {
    app.rename_session.reset();
    app.rename_select_all = false;
    return;
  }
  if (!submit) return;
  const auto& [id, edited] = *app.rename_session;
  const RenameSubmit s = rename_submit(edited, std::nullopt);
  if (s.kind == RenameSubmit::Stay) return;
  for (const k7_engine::SessionHeader& e : app.session_list) {
    if (e.id == id && e.title == s.title) {
      app.rename_session.reset();
      return;
    }
  }
  // A refused send keeps the dialog open with its text.
  if (app.send_engine_command(EngineCommand::RenameSession{id, s.title})) app.rename_session.reset();
}

}  // namespace k7_app
