/*
 * Lays out the composer's bottom-left controls and turns their clicks into attach actions. The
 * menu reports a choice for the current frame, and the row acts on it after the menu has been
 * drawn. The space after the button goes either to the drop hint or to the pickers. Two
 * side-effect-free functions read App to decide whether the pickers take input and which status
 * follows them.
 */
#include "desktop/k7_app/composer_tools.hpp"

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/attach_dialog.hpp"
#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_app/composer_mentions.hpp"
#include "desktop/k7_app/dialogs.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

AttachChoice composer_attach_menu(k7_gui::Region& region, const k7_gui::Response& trigger) {
  AttachChoice choice = AttachChoice::None;
  const float width = widgets::fit_available_width(region, {280.0f, 0.0f}).x;
  widgets::dropdown_for(region, trigger, width, [&](k7_gui::Region& body) {
    k7_gui::Region r = k7_gui::current_region(*body.ctx);
    if (widgets::menu_item(r, "Attach files…", icon::Icon::File).clicked) choice = AttachChoice::Files;
    r = k7_gui::current_region(*body.ctx);
    if (widgets::menu_item(r, "Attach folder…", icon::Icon::Folder).clicked) choice = AttachChoice::Folder;
    r = k7_gui::current_region(*body.ctx);
    widgets::separator_line(r);
    widgets::ButtonSpec mention;
    mention.label = "Mention a project file";
    mention.secondary_text = "@";
    mention.height = 32.0f;
    mention.margin_x = 10.0f;
    mention.full_width = true;
    r = k7_gui::current_region(*body.ctx);
    // This entry is a button rather than a menu_item, and it closes the popup itself.
    if (widgets::button(r, mention).clicked) {
      choice = AttachChoice::Mention;
      ImGui::CloseCurrentPopup();
    }
  });
  return choice;
}

// The alternatives in the brackets matter only with an opened session and nothing blocking. A
// session that is still loading therefore keeps the pickers usable: history_loading alone is
// enough, even while session_loaded is false.
bool pickers_enabled(const App& app) {
  return app.opened_session && app.nothing_blocks() &&
         ((app.switch_gate() && app.session_loaded) || !app.session_load.is_none() || app.history_loading ||
          app.pending_prompt_text.has_value());
}

ComposerStatus composer_status(const App& app) {
  ComposerStatus status;
  if (!app.session_load.is_none() || app.history_loading) {
    // Without a start time there is nothing to wait for, so "Loading…" shows at once. With one, a
    // load begun 120 ms ago shows no loading text yet and sets repaint_in to 180 ms.
    const auto since = app.session_started_at ? app.now() - *app.session_started_at : std::chrono::nanoseconds::max();
    if (!app.session_started_at || since >= kLoadingStatusDelay) {
      status.text = "Loading…";
      return status;
    }
    status.repaint_in = kLoadingStatusDelay - since;
  }
  // Reached only when "Loading…" is not shown, so loading wins over updating. Text and repaint_in
  // can both be set here.
  if (app.settings_change_pending) status.text = "Updating…";
  return status;
}

void composer_tools_row(k7_gui::Region& region, App& app, const std::string& session_id, bool drop_hover) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, ImGui::GetStyle().ItemSpacing.y});
  const float left = ImGui::GetCursorPosX();
  {
    widgets::IconButtonSpec attach;
    attach.label = "Attach";
    attach.icon = icon::Icon::Plus;
    attach.size = 28.0f;
    attach.icon_size = 16.0f;
    k7_gui::Region r = k7_gui::current_region(ctx);
    const k7_gui::Response trigger = widgets::icon_button(r, attach);
    const AttachChoice choice = composer_attach_menu(r, trigger);
    if (choice == AttachChoice::Mention)
      mention_project_file(ctx, app, session_id, draft_editor_id(session_id));
    else if (choice != AttachChoice::None)
      start_attach_dialog(app, session_id, choice == AttachChoice::Files ? AttachKind::Files : AttachKind::Folders,
                          ctx.repaint());
  }
  ImGui::SameLine();
  if (drop_hover) {
    const std::string_view hint = kDropHint;
    auto job = k7_text_job::styled_text_job(hint, 12.0f, 530.0f, widgets::palette_text());
    widgets::job_label(ctx, "k7-drop-hint", std::move(job), hint, widgets::palette_text());
  } else {
    k7_gui::Region pickers = k7_gui::current_region(ctx);
    // The pickers get what the button left over: if the cursor has moved 30 from `left` in a
    // region 500 wide, they get 470. The floor of 1 keeps the width positive in a very narrow
    // composer.
    pickers.available.x = std::max(region.available.x - (ImGui::GetCursorPosX() - left), 1.0f);
    model_pickers_row(pickers, app, pickers_enabled(app));
  }
  const ComposerStatus status = composer_status(app);
  // Asks for a frame when the delay ends, so that the loading text can appear without any other
  // input.
  if (status.repaint_in)
    ctx.repaint()->request_after(std::chrono::duration<double>(*status.repaint_in).count(), "loading status");
  if (status.text) {
    ImGui::SameLine(0, 6);
    k7_gui::Region r = k7_gui::current_region(ctx);
    widgets::spinner(r);
    ImGui::SameLine(0, 2);
    r = k7_gui::current_region(ctx);
    widgets::hint_text(r, *status.text);
  }
  ImGui::PopStyleVar();
}

}  // namespace k7_app
