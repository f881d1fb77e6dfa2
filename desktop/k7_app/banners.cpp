/*
 * Works out from App fields which banner rows are due, draws them and carries out their buttons'
 * actions. The rows are rebuilt from those fields on each call, so an action removes a banner by
 * changing a field, not by touching the drawing. The retries share two helpers: one asks the
 * engine to load the project unless that was already asked, the other marks the client state as
 * waiting to be saved.
 */
#include "desktop/k7_app/banners.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "desktop/k7_app/app.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/spinner.hpp"

namespace k7_app {

namespace {

bool progress_due(const App& app) {
  return !app.benchmark && (!app.folder_job.idle() || app.switching_project.has_value());
}

// The store's error: the load failure while saving is paused, else the
// last save's.
const std::optional<std::string>& state_error(const App& app) {
  // Both operands are lvalues of one type, so the returned reference points into the App and not
  // at a temporary.
  return app.client_state_error ? app.client_state_error : app.client_state_notice;
}

// Sends LoadProject once the engine is ready and nobody asked yet; a closed
// channel counts as a lost worker (the send reports it).
void load_project_if_due(App& app) {
  // The flag is set only after a successful send, so a failed one leaves the request open for a
  // later retry.
  if (app.sessions_requested || !app.engine_ready) return;
  if (app.send_engine_command(EngineCommand::LoadProject{})) app.sessions_requested = true;
}

void mark_state_dirty(App& app) {
  // An earlier mark is kept, so repeated changes do not move dirty_since forward.
  if (app.client_state && !app.benchmark && !app.dirty_since) app.dirty_since = app.now();
}

// The message takes the row's width, so the buttons wrap below it, after
// the icon's column.
bool banner_button(k7_gui::Region& row, std::string_view label, bool first, bool enabled = true) {
  widgets::ButtonSpec b;
  b.label = std::string(label);
  b.kind = widgets::ButtonKind::Plain;
  b.height = 22.0f;
  if (first) ImGui::Indent(20.0f);
  else ImGui::SameLine();
  if (!enabled) ImGui::BeginDisabled();
  k7_gui::Region r = k7_gui::current_region(*row.ctx);
  const bool clicked = widgets::button(r, b).clicked;
  if (!enabled) ImGui::EndDisabled();
  if (first) ImGui::Unindent(20.0f);
  return clicked && enabled;
}

}  // namespace

bool banners_due(const App& app) {
  return app.folder_error.has_value() || state_error(app).has_value() || progress_due(app) ||
         app.update_error.has_value();
}

std::optional<std::string> state_banner_text(const App& app) {
  const auto& error = state_error(app);
  if (!error) return std::nullopt;
  // While saving is paused, an error "X" reads "X · Draft saving paused until state is
  // recovered."; otherwise it is shown unchanged.
  if (app.client_state_failed) return fmt::format(fmt::runtime(kPausedSuffix), *error);
  return *error;
}

bool can_retry_project_data(const App& app) { return app.engine_ready && !app.switching_project; }

void retry_project_data(App& app) {
  // Cleared before the requests go out, so an error set while they are made is not wiped.
  app.folder_error.reset();
  load_project_if_due(app);
  app.refresh_catalog();
}

void dismiss_project_error(App& app) { app.folder_error.reset(); }

void retry_state_load(App& app) {
  if (!app.client_state) return;
  app.restore_project_sessions(app.client_state->reload());
  if (app.restore_selection) load_project_if_due(app);
}

void replace_with_current_drafts(App& app) {
  // Ends the pause without reading the store again: the load failure is dropped and the drafts in
  // memory are marked for saving. A remaining client_state_notice would still show, now with the
  // save button.
  app.client_state_failed = false;
  app.client_state_error.reset();
  app.touched_sessions.clear();
  mark_state_dirty(app);
}

// Only marks the state dirty; the banner stays until client_state_notice is cleared elsewhere.
void retry_state_save(App& app) { mark_state_dirty(app); }

void project_status_row(k7_gui::Region& region, bool switching) {
  widgets::spinner(region);
  ImGui::SameLine();
  k7_gui::Region r = k7_gui::current_region(*region.ctx);
  widgets::hint_text(r, switching ? kOpeningProject : kChoosingProject);
}

void project_error_banner(widgets::Tone tone, k7_gui::Color tone_color, std::string_view text, App& app,
                          k7_gui::Region& row) {
  widgets::tone_note(row, tone, tone_color, text);
  if (banner_button(row, "Retry project data", true, can_retry_project_data(app))) retry_project_data(app);
  if (banner_button(row, "Dismiss", false)) dismiss_project_error(app);
}

void state_error_banner(widgets::Tone tone, k7_gui::Color tone_color, std::string_view text, App& app,
                        k7_gui::Region& row) {
  widgets::tone_note(row, tone, tone_color, text);
  // The flag is tested once, before either action runs, and decides between recovering from a
  // failed load and repeating a failed save.
  if (app.client_state_failed) {
    if (banner_button(row, "Retry state load", true)) retry_state_load(app);
    if (banner_button(row, "Replace with current drafts", false)) replace_with_current_drafts(app);
  } else if (banner_button(row, "Retry state save", true)) {
    retry_state_save(app);
  }
}

void banner_list(App& app, k7_gui::Region& region) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, 6.0f});
  if (progress_due(app)) project_status_row(region, app.switching_project.has_value());
  if (app.folder_error) {
    // Copied because both buttons can reset folder_error while the row is being drawn, which would
    // leave a view into it dangling.
    const std::string text = *app.folder_error;
    widgets::tone_row(region, widgets::Tone::Danger, [&](k7_gui::Region& row, widgets::Tone tone, k7_gui::Color c) {
      ImGui::PushID("k7-project-error");
      project_error_banner(tone, c, text, app, row);
      ImGui::PopID();
    });
  }
  if (app.update_error) {
    const std::string text = *app.update_error;
    widgets::tone_row(region, widgets::Tone::Danger, [&](k7_gui::Region& row, widgets::Tone tone, k7_gui::Color c) {
      // The project banner has a "Dismiss" button too; separate ID scopes keep ImGui from treating
      // the two equal labels as one item.
      ImGui::PushID("k7-update-error");
      widgets::tone_note(row, tone, c, text);
      if (banner_button(row, "Dismiss", true)) app.update_error.reset();
      ImGui::PopID();
    });
  }
  // The text is an owned copy, so it outlives the actions that reset client_state_error.
  if (const auto text = state_banner_text(app)) {
    widgets::tone_row(region, widgets::Tone::Warning, [&](k7_gui::Region& row, widgets::Tone tone, k7_gui::Color c) {
      ImGui::PushID("k7-state-error");
      state_error_banner(tone, c, *text, app, row);
      ImGui::PopID();
    });
  }
  ImGui::PopStyleVar();
}

void reconnect_notice(k7_gui::Region& region) {
  widgets::spinner(region);
  ImGui::SameLine();
  k7_gui::Region r = k7_gui::current_region(*region.ctx);
  widgets::hint_text(r, kReconnectNotice);
}

}  // namespace k7_app
