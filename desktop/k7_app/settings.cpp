/*
 * Draws the settings dialog as a frame step and writes what the user changes straight into the
 * App. settings_modal sizes the window from the viewport and runs settings_window_body inside the
 * modal, which puts the page list beside the selected page. Both halves report a wish to close
 * through one shared bool, acted on after the modal's body has run. The list sets
 * app.settings_page before the page half reads it, so a click shows the new page in the same pass.
 * The appearance and experimental sections let their widgets edit App values in place, then
 * compare with a copy taken beforehand to decide what to apply and save.
 */
#include "desktop/k7_app/settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_notifications/page.hpp"
#include "desktop/k7_providers/page.hpp"
#include "desktop/k7_team_chat/account.hpp"
#include "desktop/k7_usage_page/usage_page.hpp"
#include "gui/k7_gui/modal.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

namespace {

// std::clamp would hand a NaN back unchanged, since comparisons with NaN are false, so it is
// caught first and becomes the lower bound.
float clamp_axis(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// `h` points more between the last item and the next.
void space(float h) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + h); }

constexpr std::string_view kThemeNotSaved = "Tema non salvato: il salvataggio delle preferenze non è disponibile.";

// Indexed by page number like kSettingsPageTitles: the two arrays need the same length and order.
constexpr icon::Icon kPageIcons[] = {icon::Icon::Plug,  icon::Icon::Swatches, icon::Icon::Chat,
                                     icon::Icon::Bell,  icon::Icon::Chart,    icon::Icon::Flask};

// Indexed by the preset's numeric value, so the order here has to follow k7_state::Preset;
// theme_choices limits the index to the last entry, 4.
constexpr std::string_view kPresetDescriptions[] = {
    "Il tema originale, con neutri e accento blu.",
    "Neutri caldi e accento salvia, con la gerarchia di Quillmarsh.",
    "Crema e grigi caldi, azioni neutre. Ispirato a Claude.",
    "Grigi neutri e accento blu. Ispirato a ChatGPT.",
    "Superfici da editor. Ispirato a Cursor; colori approssimati.",
};

// A one-row text reported as a Label whose value is the text.
k7_gui::Response label(k7_gui::GuiContext& ctx, std::string_view id, std::string_view text, float size, float weight,
                       k7_gui::Color color, float max_width) {
  auto job = k7_text_job::styled_text_job(text, size, weight, color);
  // At least one point, so a column narrower than the caller's margins does not give a zero or
  // negative wrap width.
  job.wrap.max_width = std::max(max_width, 1.0f);
  job.wrap.max_rows = 1;
  job.wrap.break_anywhere = true;
  job.wrap.overflow_character = U'\u2026';
  return widgets::job_label(ctx, id, std::move(job), text, color);
}

// The text doubles as the widget's id, so two captions in the same id scope need different texts.
void section_caption(k7_gui::GuiContext& ctx, std::string_view text) {
  label(ctx, text, text, 12.0f, 500.0f, widgets::palette_text_secondary(), ImGui::GetContentRegionAvail().x);
}

void danger_note(k7_gui::Region& region, std::string_view text) {
  widgets::tone_row(region, widgets::Tone::Danger, [&](k7_gui::Region& row, widgets::Tone tone, k7_gui::Color c) {
    widgets::tone_note(row, tone, c, text);
  });
}

// The four colour dots of a preset row: surface, hover, text and accent.
void paint_theme_dots(k7_gui::Rect row, const widgets::Palette& p) {
  const k7_gui::Painter painter = k7_gui::Painter::current();
  const widgets::Color colors[] = {p.surface, p.hover, p.text, p.accent};
  const float y = (row.top + row.bottom) * 0.5f;
  for (int i = 0; i < 4; ++i) {
    // The centres lie 62, 48, 34 and 20 points from the row's right edge; with a radius of 4 the
    // dots cover the stretch from 66 to 16 points.
    const k7_gui::Vec2 c{row.right - 62.0f + 14.0f * static_cast<float>(i), y};
    painter.circle_filled(c, 4.0f, colors[i]);
    painter.circle_stroke(c, 4.0f, k7_gui::Stroke{0.5f, widgets::overlay_strong()});
  }
}

// The presets' palettes follow from constant tables alone: worked out once
// per preset and form, not for every row of every frame.
const widgets::Palette& preset_palette(std::uint8_t theme, bool dark) {
  // A function-local static is filled on the first call, and the returned references stay valid
  // for the rest of the run. The first index is the form (0 light, 1 dark), the second the theme.
  static const auto table = [] {
    std::array<std::array<widgets::Palette, widgets::kThemeCount>, 2> t{};
    for (std::uint8_t i = 0; i < widgets::kThemeCount; ++i) {
      t[0][i] = widgets::palette_for_theme(i, false);
      t[1][i] = widgets::palette_for_theme(i, true);
    }
    return t;
  }();
  // A theme number outside the table falls back to theme 0 instead of reading past the end.
  return table[dark ? 1 : 0][theme < widgets::kThemeCount ? theme : 0];
}

// An explicit mode wins. In system mode the viewport decides, and an appearance other than Light
// counts as dark.
bool theme_dark(k7_gui::GuiContext& ctx, k7_state::Mode mode) {
  if (mode == k7_state::Mode::dark) return true;
  if (mode == k7_state::Mode::light) return false;
  return ctx.viewport().appearance != k7_gui::Appearance::Light;
}

void theme_choices(k7_gui::GuiContext& ctx, k7_state::Preset& preset, k7_state::Mode& mode,
                   const std::optional<std::string>& notice) {
  // The tighter spacing is popped at the end of the function, so a return added in between would
  // have to pop it too.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 3.0f));
  section_caption(ctx, "Tema");
  const bool dark = theme_dark(ctx, mode);
  for (std::uint8_t i = 0; i < widgets::kThemeCount; ++i) {
    k7_gui::Region row = k7_gui::current_region(ctx);
    const auto value = static_cast<k7_state::Preset>(i);
    const k7_gui::Response r =
        widgets::nav_row(row, {.label = std::string(widgets::theme_label(i)), .selected = value == preset});
    // The choice changes while the rows are still being drawn: with preset 3 selected, a click on
    // row 0 leaves row 3 unselected further down, and row 0 was already drawn unselected. The
    // discard requested by appearance_settings_section replaces such a mixed pass.
    if (r.clicked) preset = value;
    // The dots need the last 66 points of the row, so below 180 points the label gets the whole
    // width.
    if (r.visible && r.rect.width() >= 180.0f) paint_theme_dots(r.rect, preset_palette(i, dark));
  }
  space(4.0f);
  k7_gui::Region hint = k7_gui::current_region(ctx);
  // Read after the rows, so the hint already describes a preset clicked in this pass.
  widgets::hint_text(hint, kPresetDescriptions[std::min<std::size_t>(static_cast<std::size_t>(preset), 4)]);
  space(12.0f);
  section_caption(ctx, "Modalità");
  constexpr std::pair<std::string_view, k7_state::Mode> kModes[] = {
      {"Segui il sistema", k7_state::Mode::system}, {"Chiaro", k7_state::Mode::light}, {"Scuro", k7_state::Mode::dark}};
  for (const auto& [text, value] : kModes) {
    k7_gui::Region row = k7_gui::current_region(ctx);
    if (widgets::nav_row(row, {.label = std::string(text), .selected = value == mode}).clicked) mode = value;
  }
  space(6.0f);
  k7_gui::Region hint2 = k7_gui::current_region(ctx);
  widgets::hint_text(hint2, "Segui il sistema si adatta anche quando cambia l\u2019aspetto del sistema operativo.");
  if (notice) {
    k7_gui::Region note = k7_gui::current_region(ctx);
    danger_note(note, *notice);
  }
  ImGui::PopStyleVar();
}

// Value-initialised flags: the reset button assigns them and is disabled while the current flags
// equal them.
const k7_experimental::ExperimentalFlags kDefaultFlags{};

}  // namespace

// For example a 700 × 500 screen gives 652 × 436, while 1280 × 800 hits both upper limits and
// gives 760 × 600. Below 368 points of width the lower limit wins, even if the window then exceeds
// the screen.
k7_gui::Vec2 settings_window_size(k7_gui::Vec2 screen) {
  return {clamp_axis(screen.x - 48.0f, 320.0f, 760.0f), clamp_axis(screen.y - 64.0f, 280.0f, 600.0f)};
}

// For the largest window, 760 × 600, this is 536 × 568. settings_window_body adds the same margins
// through its frames, so a change to either must be made in both places.
k7_gui::Vec2 settings_page_size(k7_gui::Vec2 window) {
  // The list column takes 168 + 2 × 8; the page frame 20 on each side and
  // 16 above and below.
  return {std::max(window.x - 224.0f, 1.0f), std::max(window.y - 32.0f, 1.0f)};
}

// Without a command nothing is touched, so a load already in flight keeps its mark.
void send_usage_load(App& app, std::optional<EngineCommand> command) {
  // Refused: nothing in flight, so the next opening asks again.
  if (command && !app.send_engine_command(std::move(*command))) app.usage.in_flight.reset();
}

void choose_settings_page(App& app, std::uint8_t page) {
  // Corrected before anything is stored, so an unknown page also triggers the requests of page 0
  // below.
  if (page >= kSettingsPageTitles.size()) page = 0;
  app.settings_open = true;
  app.settings_page = page;
  // This runs on a click on the already selected row too; load_if_stale decides from the current
  // time whether there is anything to send.
  if (page == kUsagePage) send_usage_load(app, app.usage.load_if_stale(app.now()));
  if (page == 0)
    if (auto command = app.providers.request_integrations()) app.send_engine_command(std::move(*command));
}

// settings_page is left alone, which is how the next opening can return to the same page.
void close_settings(App& app) {
  app.settings_open = false;
  app.providers.forget_typed_keys();
}

void settings_window(App& app, k7_gui::Region& region, bool& close) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
  space(4.0f);
  // Moves just the caption: after an item ImGui returns the cursor to the start of the line, so
  // the rows below begin at the column's edge.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 8.0f);
  label(ctx, "##settings-caption", "Settings", 13.0f, 530.0f, widgets::palette_text(),
        ImGui::GetContentRegionAvail().x);
  space(8.0f);
  for (std::uint8_t page = 0; page < kSettingsPageTitles.size(); ++page) {
    k7_gui::Region row = k7_gui::current_region(ctx);
    const widgets::NavRowSpec look{.label = std::string(kSettingsPageTitles[page]),
                                   .icon = kPageIcons[page],
                                   .selected = page == app.settings_page};
    if (widgets::nav_row(row, look).clicked) choose_settings_page(app, page);
  }
  k7_gui::Region row = k7_gui::current_region(ctx);
  if (widgets::nav_row(row, {.label = "Check for updates…", .icon = icon::Icon::Refresh}).clicked) {
    // Reported through the flag rather than by calling close_settings, because the modal's body is
    // still being drawn.
    close = true;
    app.updater.check_for_updates(ctx.repaint());
  }
  ImGui::PopStyleVar();
}

void settings_page_body(App& app, k7_gui::Region& region, bool& close) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // app.settings_page is a plain field, so it is limited again here before it indexes the titles.
  const std::uint8_t page = app.settings_page < kSettingsPageTitles.size() ? app.settings_page : 0;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The title row: the title, and "Close settings" at the right end.
  const k7_gui::Response title = label(ctx, "##settings-title", kSettingsPageTitles[page], 15.0f, 530.0f,
                                       widgets::palette_text(), std::max(width - 36.0f, 1.0f));
  // The row is as high as the taller of the title and the 28-point button. The title's width
  // leaves out 36 points, the button plus a gap of 8, so a long title is cut before it reaches the
  // button.
  const float row_h = std::max(title.rect.height(), 28.0f);
  ImGui::SetCursorScreenPos({at.x + width - 28.0f, at.y});
  k7_gui::Region button = k7_gui::current_region(ctx);
  widgets::IconButtonSpec look;
  look.label = "Close settings";
  look.icon = icon::Icon::Close;
  look.size = 28.0f;
  look.icon_size = 16.0f;
  if (widgets::icon_button(button, look).clicked) close = true;
  ImGui::SetCursorScreenPos({at.x, at.y + row_h});
  // Moving the cursor does not extend the content by itself; the empty item makes the title row
  // count and sets where the body starts.
  ImGui::Dummy({width, 0.0f});
  space(2.0f);
  k7_gui::Region body = k7_gui::current_region(ctx);
  // The case numbers are positions in kSettingsPageTitles, so reordering the titles means changing
  // them here as well.
  switch (page) {
    case 0:
      // The page draws first and returns its commands, which are then sent in the order given.
      for (EngineCommand& command : k7_providers::providers_page(app.providers, body))
        app.send_engine_command(std::move(command));
      break;
    case 1: appearance_settings_section(app, body); break;
    case 2: k7_team_chat::chat_account_settings_section(app.team_chat, body); break;
    case kUsagePage: send_usage_load(app, k7_usage_page::usage_settings_page(body, app.usage, app.now())); break;
    case 3:
      widgets::scroll_area(body, "##notifications", {}, [&](k7_gui::Region& inner) {
        k7_notifications::notifications_settings_page(app.notifications, inner);
      });
      break;
    case 5: experimental_settings_section(app, body); break;
    default: break;
  }
}

bool settings_window_body(App& app, k7_gui::GuiContext& ctx, float width, float height) {
  bool close = false;
  const float w = std::max(width, 1.0f), h = std::max(height, 1.0f);
  // Children without a border have no padding.
  {
    // The block ends the list's frame scope before SameLine, so the page lands beside the whole
    // frame and not inside it.
    widgets::FramePreset list;
    list.fill = widgets::palette_raised();
    list.inner_margin = {8, 8, 8, 8};
    list.rounding = {10, 0, 10, 0};
    widgets::FrameScope frame(list);
    // The 16 points taken off are the frame's 8-point margins above and below.
    ImGui::BeginChild("##settings-pages", {kSettingsListWidth, std::max(h - 16.0f, 1.0f)}, false,
                      ImGuiWindowFlags_NoBackground);
    k7_gui::Region region = k7_gui::current_region(ctx);
    settings_window(app, region, close);
    ImGui::EndChild();
  }
  ImGui::SameLine(0.0f, 0.0f);
  {
    widgets::FramePreset page;
    page.inner_margin = {20, 20, 16, 16};
    widgets::FrameScope frame(page);
    // The region without its margins: 8 + 168 + 8 for the list and 20 + 536 + 20 for the page add
    // up to a 760-point window.
    const k7_gui::Vec2 size = settings_page_size({w, h});
    ImGui::BeginChild("##settings-page", {size.x, size.y}, false, ImGuiWindowFlags_NoBackground);
    k7_gui::Region region = k7_gui::current_region(ctx);
    settings_page_body(app, region, close);
    ImGui::EndChild();
  }
  return close;
}

void settings_modal(App& app, k7_gui::GuiContext& ctx) {
  if (!app.settings_open) return;
  const k7_gui::Vec2 size = settings_window_size(ctx.viewport().size);
  widgets::FramePreset frame = widgets::modal_frame();
  // The list and the page bring their own margins; one here would push them out of the size they
  // were computed for.
  frame.inner_margin = {};
  bool close = false;
  const k7_gui::ModalResult m = k7_gui::show_modal(
      ctx, {.id = "k7-settings", .title = "Settings", .backdrop = widgets::scrim_color(), .size = size}, [&] {
        // The frame is the dialog's whole rectangle, painted under the body.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        widgets::paint_frame({at.x, at.y, at.x + size.x, at.y + size.y}, frame);
        close = settings_window_body(app, ctx, size.x, size.y);
      });
  // Closing waits until the modal has returned, so the list's and title row's close wishes and the
  // modal's own take the same path.
  if (close || m.should_close()) close_settings(app);
}

void appearance_settings_section(App& app, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Copies from before the widgets run; comparing them afterwards catches a change whichever row
  // made it.
  const k7_state::Mode mode = app.appearance_mode;
  const k7_state::Preset preset = app.appearance_preset;
  widgets::hint_text(region, "Preferenza personale, valida per tutti i progetti e salvata automaticamente.");
  space(10.0f);
  k7_gui::Region area = k7_gui::current_region(ctx);
  widgets::scroll_area(area, "##appearance", {}, [&](k7_gui::Region&) {
    theme_choices(ctx, app.appearance_preset, app.appearance_mode, app.client_state_notice);
  });
  if (mode == app.appearance_mode && preset == app.appearance_preset) return;
  // Without a client state (a benchmark, the agent) the choice only applies.
  if (app.client_state && !app.benchmark && !app.client_state->set_preferences(app.appearance_mode, app.appearance_preset))
    app.client_state_notice = std::string(kThemeNotSaved);
  // The next pass draws everything with the new palette.
  ctx.request_discard("appearance changed");
  // The discard redoes the current frame, and this asks for another one without waiting for input.
  ctx.repaint()->request_now("appearance changed");
}

namespace {

// Draws the switches, the last save error and the action buttons. It changes app.experimental and
// leaves applying and saving to experimental_settings_section.
void experimental_switches(App& app, k7_gui::GuiContext& ctx) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
  for (const k7_experimental::ExperimentalFeature& f : k7_experimental::EXPERIMENTAL_FEATURES) {
    k7_gui::Region row = k7_gui::current_region(ctx);
    widgets::switch_row(row, f.label, f.description, k7_experimental::experimental_flag_key(app.experimental, f.key));
  }
  if (app.experimental_error) {
    k7_gui::Region note = k7_gui::current_region(ctx);
    danger_note(note, *app.experimental_error);
  }
  space(6.0f);
  // The actions row.
  k7_gui::Region row = k7_gui::current_region(ctx);
  bool first = true;
  // Tested after the switches, so turning the inspector on shows its button in the same pass.
  if (app.experimental.context_inspector) {
    widgets::ButtonSpec view;
    view.label = "View session context";
    if (widgets::button(row, view).clicked) {
      close_settings(app);
      app.context_snapshot.open = true;
      // Ask for the capture now unless it was asked for already.
      k7_timeline::ContextInspector& inspector = app.context_snapshot;
      // No second capture is asked for while one is pending. The result of the send becomes
      // `pending`, so after a refused send the button can ask again.
      if (!inspector.pending && inspector.session)
        inspector.pending = app.send_engine_command(EngineCommand::InspectContext{true, *inspector.session});
    }
    first = false;
  }
  widgets::ButtonSpec reset;
  reset.label = "Reset to defaults";
  reset.kind = widgets::ButtonKind::Quiet;
  reset.icon = icon::Icon::Refresh;
  // Joins the inspector's button when there is one; without it, SameLine would pull the reset
  // button up beside whatever was drawn last.
  if (!first) ImGui::SameLine(0.0f, 8.0f);
  k7_gui::Region reset_row = k7_gui::current_region(ctx);
  ImGui::BeginDisabled(app.experimental == kDefaultFlags);
  if (widgets::button(reset_row, reset).clicked) app.experimental = kDefaultFlags;
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
}

}  // namespace

void experimental_settings_section(App& app, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const k7_experimental::ExperimentalFlags before = app.experimental;
  widgets::hint_text(region, "May change or go away. Saved with this client state.");
  space(6.0f);
  k7_gui::Region area = k7_gui::current_region(ctx);
  widgets::scroll_area(area, "##experimental", {}, [&](k7_gui::Region&) { experimental_switches(app, ctx); });
  if (app.experimental == before) return;
  // Compares values instead of watching the switch, so a reset that changes the flag opens or
  // closes the inspector too. "View session context" changes no flag, so the return above keeps
  // the inspector it just opened.
  if (app.experimental.context_inspector != before.context_inspector)
    app.context_snapshot.open = app.experimental.context_inspector;
  if (app.experimental.reduce_motion != before.reduce_motion)
    apply_context_option(ctx, dark_theme_in_use(ctx), app.experimental.reduce_motion);
  // Without a path the flags hold for this run and nothing is written.
  if (!app.experimental_path) return;
  if (auto error = k7_experimental::save_experimental_flags(app.experimental, *app.experimental_path)) {
    // A failed save keeps the new flags in memory. The text is copied to the status line first,
    // because the next line moves it away.
    app.status_text = *error;
    app.experimental_error = std::move(*error);
  } else {
    app.experimental_error.reset();
  }
}

}  // namespace k7_app
