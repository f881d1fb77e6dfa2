#include "desktop/k7_app/composer_notices.hpp"

#include <algorithm>
#include <string>

#include "desktop/k7_app/app.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"

namespace k7_app {

namespace {

constexpr float kNoticeWrap = 440.0f;

// One notice: the tone's icon and the text, then "Dismiss" when asked for.
// Returns whether "Dismiss" was clicked.
bool notice(k7_gui::Region& region, widgets::Tone tone, std::string_view id, std::string_view text, bool dismiss) {
  bool dismissed = false;
  ImGui::PushID(std::string(id).c_str());
  widgets::tone_row(region, tone, [&](k7_gui::Region& row, widgets::Tone t, k7_gui::Color color) {
    row.available.x = std::min(row.available.x, kNoticeWrap);
    widgets::tone_note(row, t, color, text);
    if (!dismiss) return;
    widgets::ButtonSpec b;
    b.label = "Dismiss";
    b.height = 22.0f;
    ImGui::Indent(20.0f);
    k7_gui::Region r = k7_gui::current_region(*row.ctx);
    dismissed = widgets::button(r, b).clicked;
    ImGui::Unindent(20.0f);
  });
  ImGui::PopID();
  return dismissed;
}

}  // namespace

SendNotice send_notice(const App& app) {
  if (app.admission_unknown) return SendNotice::AdmissionUnknown;
  if (app.last_send_error || app.interrupt_error || app.permission_reply_error || app.settings_error)
    return SendNotice::RequestFailed;
  return SendNotice::None;
}

void dismiss_request_failure(App& app) {
  app.last_send_error.reset();
  app.interrupt_error.reset();
  app.permission_reply_error.reset();
  app.settings_error.reset();
}

void turn_error_notice(k7_gui::Region& region, const App& app) {
  if (!app.session_error) return;
  const std::string& text = *app.session_error;
  if (text.starts_with("aborted:")) {
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    r.available.x = std::min(r.available.x, kNoticeWrap);
    widgets::hint_text(r, kStoppedText);
    return;
  }
  notice(region, widgets::Tone::Danger, "k7-turn-error", text, false);
}

void composer_send_notices(k7_gui::Region& region, App& app) {
  turn_error_notice(region, app);
  switch (send_notice(app)) {
    case SendNotice::AdmissionUnknown:
      notice(region, widgets::Tone::Warning, "k7-admission-unknown", kAdmissionUnknownNotice, false);
      break;
    case SendNotice::RequestFailed:
      if (notice(region, widgets::Tone::Danger, "k7-request-failed", kRequestFailedNotice, true))
        dismiss_request_failure(app);
      break;
    case SendNotice::None:
      break;
  }
}

}  // namespace k7_app
