/*
 * Draws the send controls at the right end of the composer's bottom row and turns clicks, menu
 * choices and send keys into PromptIntents for App::send_prompt. Small predicates over the App
 * state are evaluated anew in each frame and decide what is shown and enabled; no state is kept
 * here. The second part picks the notices for failed or blocked sends from App's error fields and
 * clears those fields when the user dismisses the notice.
 */
#include "desktop/k7_app/composer_buttons.hpp"

#include <algorithm>
#include <string>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/composer_notices.hpp"
#include "desktop/k7_app/context_indicator.hpp"
#include "gui/k7_gui/modal.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_app {

namespace {

using Kind = PromptIntent::Kind;

bool editing_opened(const App& app) {
  // An edit counts only if it belongs to the opened session; one begun in another session changes
  // neither the tooltip nor the menu here.
  return app.message_edit && app.opened_session && app.message_edit->session_id == *app.opened_session;
}

bool session_running(const App& app) { return app.session_activity == SessionActivity::Running; }

// A session open (or its history load) is in flight.
bool opening(const App& app) { return !app.session_load.is_none() || app.history_loading; }

// The core's own work that holds every action back for a moment: a
// compaction request or an agent or model change awaiting the engine.
bool core_busy(const App& app) { return app.compaction_pending || app.settings_change_pending; }

// Nothing but a session open or the core's work stands in the way.
bool only_waiting(const App& app) {
  // True only if there is something to wait for and every other listed obstacle is absent. With
  // history_loading set and the rest clear it holds; once pending_prompt_text is set too, it
  // fails, so Send is disabled while a prompt is already held. An obstacle left out of this list
  // would keep Send enabled during a load.
  return (opening(app) || core_busy(app)) && app.engine_ready && !app.admission_unknown && !app.switching_project &&
         !app.startup_project_check && app.folder_job.idle() && !app.interrupt_pending && !app.form_reply_in_flight &&
         !app.permission_reply_in_flight && app.opened_session.has_value() && !app.pending_prompt_text;
}

k7_gui::Response control(k7_gui::Region& region, std::string_view label, icon::Icon icon, widgets::ButtonKind kind,
                         bool enabled, bool own_tooltip) {
  widgets::IconButtonSpec look;
  look.label = std::string(label);
  look.icon = icon;
  look.kind = kind;
  look.size = 28.0f;
  look.icon_size = 16.0f;
  // The kit's own tooltip is switched off when the caller supplies one, or the button would show
  // two.
  look.tooltip = !own_tooltip;
  if (!enabled) ImGui::BeginDisabled();
  // The region argument only supplies the context. The button goes to the current cursor position,
  // so callers place it with SameLine beforehand.
  k7_gui::Region r = k7_gui::current_region(*region.ctx);
  const k7_gui::Response response = widgets::icon_button(r, look);
  if (!enabled) ImGui::EndDisabled();
  return response;
}

// A menu entry: the kit's button with a leading icon and the shortcut text
// at the right, full width.
bool menu_entry(k7_gui::Region& region, std::string_view label, std::optional<icon::Icon> icon,
                std::string_view shortcut, bool enabled) {
  widgets::ButtonSpec look;
  look.label = std::string(label);
  look.icon = icon;
  if (!shortcut.empty()) look.secondary_text = std::string(shortcut);
  look.full_width = true;
  look.height = 32.0f;
  look.margin_x = 10.0f;
  look.kind = widgets::ButtonKind::Plain;
  if (!enabled) ImGui::BeginDisabled();
  k7_gui::Region r = k7_gui::current_region(*region.ctx);
  // The enabled test is repeated on the click itself, so a disabled entry can neither report a
  // choice nor close the menu.
  const bool clicked = widgets::button(r, look).clicked && enabled;
  if (!enabled) ImGui::EndDisabled();
  if (clicked) ImGui::CloseCurrentPopup();
  return clicked;
}

}  // namespace

std::string_view send_tooltip(const App& app) {
  // The edit is tested first: while a message is being edited in a running session, the hint
  // speaks of the edit and not of the busy session.
  if (editing_opened(app)) return kSendEditHint;
  if (session_running(app)) return kBusySendHint;
  return kSendHint;
}

bool send_button_enabled(const App& app) {
  // Without a saved draft Send is off whatever the gates say. With one, Send also stays on while
  // only_waiting holds, so a prompt can be submitted during a session load; Steer and Send now
  // lack this allowance.
  if (!app.has_saved_draft()) return false;
  return app.prompt_gate() || only_waiting(app);
}

// Stays shown until a pending interrupt is settled, even if the session has already left the
// running state.
bool stop_shown(const App& app) { return session_running(app) || app.interrupt_pending; }

bool stop_enabled(const App& app) {
  // A pending interrupt turns this off while stop_shown stays true, so after a click on Stop the
  // button remains in place, disabled and with the stopping label, and cannot be clicked twice.
  return app.engine_ready && !app.admission_unknown && app.session_loaded && !opening(app) && !core_busy(app) &&
         !app.switching_project && session_running(app) && app.opened_session.has_value() && !app.interrupt_pending;
}

bool more_deliveries_enabled(const App& app) {
  return app.prompt_gate() && app.has_saved_draft() && !editing_opened(app);
}

void deliver_prompts(App& app, bool send_clicked, const SendKeys& keys) {
  // A click and an Enter in the same frame make one Queue prompt, not two. The keys are passed on
  // without asking send_button_enabled, so a key press reaches send_prompt even in a frame where
  // the button is drawn disabled.
  if (send_clicked || keys.send) app.send_prompt(PromptIntent{Kind::Queue, {}});
  if (keys.steer) app.send_prompt(PromptIntent{Kind::Steer, {}});
  if (keys.send_now) app.send_prompt(PromptIntent{Kind::Interrupt, {}});
}

// Affects the text alone; the session's attachments stay.
void clear_draft(App& app, std::string_view session_id) {
  const std::string session(session_id);
  app.drafts[session].clear();
  app.mark_client_state_dirty(session);
}

namespace {

// The card "k7-context-usage" above the ring, its right edge on the ring's;
// a press outside both closes it.
void context_usage_popup(k7_gui::GuiContext& ctx, App& app, const k7_gui::Response& ring,
                         const k7_usage_page::ContextUsageInput& usage) {
  const widgets::FramePreset frame = widgets::popover_frame();
  // The pivot {1, 1} puts the card's bottom right corner on the given point, 6 pt above the ring's
  // top right corner.
  const bool hovered =
      k7_gui::anchored_area(ctx, "k7-context-usage", {ring.rect.right, ring.rect.top - 6.0f}, {1.0f, 1.0f}, [&] {
        widgets::FrameScope scope(frame);
        k7_gui::Region body = k7_gui::current_region(ctx);
        k7_usage_page::context_usage_card(body, usage);
      });
  // A press on the ring is left to the ring's own click, which toggles the card. Closing here as
  // well could let that click find the card closed and open it again.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !hovered && !ring.hovered) set_context_popup_open(ctx, app, false);
}

}  // namespace

void composer_buttons(k7_gui::Region& region, App& app, const SendKeys& keys) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, ImGui::GetStyle().ItemSpacing.y});
  // A spacer that also fixes the row's height at 28 pt. With Stop shown, the spacer, three 28-pt
  // buttons and four 4-pt gaps take 8 + 84 + 16 = 108 pt, which leaves 28 of the 136 pt for the
  // ring.
  ImGui::Dummy({8.0f, 28.0f});
  ImGui::SameLine();
  const k7_gui::Response send =
      control(region, "Send", icon::Icon::ArrowUp, widgets::ButtonKind::Primary, send_button_enabled(app), true);
  {
    k7_gui::Region r = k7_gui::current_region(ctx);
    widgets::hover_tooltip(r, send, send_tooltip(app));
  }
  // Runs before the Stop button is considered, so Stop already reflects whatever send_prompt
  // changed in the App.
  deliver_prompts(app, send.clicked, keys);
  if (stop_shown(app)) {
    ImGui::SameLine();
    const std::string_view label = app.interrupt_pending ? kStoppingLabel : kStopLabel;
    const bool enabled = stop_enabled(app);
    if (control(region, label, icon::Icon::Square, widgets::ButtonKind::Soft, enabled, false).clicked && enabled)
      app.interrupt_session();
  }
  ImGui::SameLine();
  const k7_gui::Response more = control(region, "More", icon::Icon::More, widgets::ButtonKind::Plain, true, false);
  ImGui::SameLine();
  // The context-usage ring; its click opens and closes the card.
  const k7_usage_page::ContextUsageInput usage = context_usage_input(composer_context_indicator(ctx, app));
  // Read before the click is handled and used for the rest of the frame. A click that opens the
  // card therefore shows it from the next frame on, and a click that closes it hides it at once.
  const bool card_open = context_popup_open(ctx, app);
  k7_gui::Region ring_region = k7_gui::current_region(ctx);
  const k7_gui::Response ring = k7_usage_page::context_usage_ring(ring_region, usage, card_open);
  if (ring.clicked) set_context_popup_open(ctx, app, !card_open);
  // Popped before the card and the menu are drawn, so the 4-pt spacing stays within the row.
  ImGui::PopStyleVar();
  if (!ring.clicked && card_open) context_usage_popup(ctx, app, ring, usage);
  if (app.opened_session) {
    // A copy, because a menu action may change opened_session while the menu still holds a view of
    // the id.
    const std::string session = *app.opened_session;
    k7_gui::Region r = k7_gui::current_region(ctx);
    const float width = widgets::fit_available_width(r, {260.0f, 0.0f}).x;
    widgets::dropdown_for(r, more, width, [&](k7_gui::Region& body) { composer_more_menu(body, app, session); });
  }
}

void composer_more_menu(k7_gui::Region& region, App& app, std::string_view session_id) {
  const widgets::ItemSpacingScope spacing = widgets::compact_item_spacing(region);
  // Evaluated once for both delivery entries, so they are enabled or disabled together even if the
  // first one's click changes the App.
  const bool deliveries = more_deliveries_enabled(app);
  if (menu_entry(region, "Steer", icon::Icon::ArrowUp, kSteerShortcut, deliveries))
    app.send_prompt(PromptIntent{Kind::Steer, {}});
  // The kit has no dot icon; a menu entry may go without one.
  if (menu_entry(region, "Send now", std::nullopt, kSendNowShortcut, deliveries))
    app.send_prompt(PromptIntent{Kind::Interrupt, {}});
  k7_gui::Region line = k7_gui::current_region(*region.ctx);
  widgets::separator_line(line);
  if (menu_entry(region, "Clear draft", icon::Icon::Close, {}, true)) clear_draft(app, session_id);
}

// --- the send notices ------------------------------------------------------------

SendNotice send_notice(const App& app) {
  // The unknown admission comes first and hides a request failure. The error fields are kept
  // meanwhile, so the failure notice appears once the admission is settled.
  if (app.admission_unknown) return SendNotice::AdmissionUnknown;
  if (app.last_send_error || app.interrupt_error || app.permission_reply_error || app.settings_error)
    return SendNotice::RequestFailed;
  return SendNotice::None;
}

// Must clear the same four fields that send_notice tests; one left set would bring the notice back
// in the next frame.
void dismiss_request_failure(App& app) {
  app.last_send_error.reset();
  app.interrupt_error.reset();
  app.permission_reply_error.reset();
  app.settings_error.reset();
}

void turn_error_notice(k7_gui::Region& region, const App& app) {
  if (!app.session_error) return;
  const std::string& text = *app.session_error;
  // A stopped turn also arrives as an error text. With the prefix \"aborted:\" it becomes a quiet
  // hint and the rest of the text is not shown; other texts appear in full as an error.
  if (text.starts_with("aborted:")) {
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    r.available.x = std::min(r.available.x, kNoticeWrapWidth);
    widgets::hint_text(r, kStoppedText);
    return;
  }
  composer_notice(region, "k7-turn-error", widgets::Tone::Danger, text, false);
}

void composer_send_notices(k7_gui::Region& region, App& app) {
  // Drawn independently of the switch, so a turn error can stand above one of the two send
  // notices.
  turn_error_notice(region, app);
  switch (send_notice(app)) {
    case SendNotice::AdmissionUnknown:
      composer_notice(region, "k7-admission-unknown", widgets::Tone::Warning, kAdmissionUnknownNotice, false);
      break;
    case SendNotice::RequestFailed:
      if (composer_notice(region, "k7-request-failed", widgets::Tone::Danger, kRequestFailedNotice, true))
        dismiss_request_failure(app);
      break;
    case SendNotice::None:
      break;
  }
}

}  // namespace k7_app
