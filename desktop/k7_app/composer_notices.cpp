/*
 * Draws the composer's error notices as framed, tinted rows and clears an error once its row is
 * dismissed. composer_notice keeps no state: it draws and reports the click, and composer_notices
 * owns the decision to reset the text held in App. The id pushed around a row keeps the two
 * "Dismiss" buttons apart.
 */
#include "desktop/k7_app/composer_notices.hpp"

#include <algorithm>

#include "desktop/k7_app/app.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/labels.hpp"

namespace k7_app {

bool composer_notice(k7_gui::Region& region, std::string_view id, widgets::Tone tone, std::string_view text,
                     bool dismissable) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const widgets::ToneColors colors = widgets::tone_colors(tone);
  widgets::FramePreset frame;
  frame.fill = colors.fill;
  frame.stroke.width = 1.0f;
  frame.stroke.color = colors.border;
  frame.rounding = {8, 8, 8, 8};
  frame.inner_margin = {10, 10, 6, 6};
  bool dismissed = false;
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, 6.0f});
  {
    widgets::FrameScope scope(frame, ImGui::GetContentRegionAvail().x);
    k7_gui::Region row = k7_gui::current_region(ctx);
    // Caps the row at 440 + 20 = 460: with 600 available it gets 460, with 300 it keeps 300.
    row.available.x = std::min(row.available.x, kNoticeWrapWidth + 20.0f);
    widgets::tone_note(row, tone, colors.text, text);
    if (dismissable) {
      ImGui::SameLine();
      widgets::ButtonSpec dismiss;
      dismiss.label = "Dismiss";
      dismiss.height = 22.0f;
      k7_gui::Region b = k7_gui::current_region(ctx);
      dismissed = widgets::button(b, dismiss).clicked;
    }
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  return dismissed;
}

void composer_notices(k7_gui::Region& region, App& app) {
  // The error is tested before it is dereferenced, and it is reset after its row was drawn, so the
  // row still shows in the frame of the click.
  if (app.attach_error &&
      composer_notice(region, "k7-attach-error", widgets::Tone::Warning, *app.attach_error, true))
    app.attach_error.reset();
  if (app.queue_error && composer_notice(region, "k7-queue-error", widgets::Tone::Danger, *app.queue_error, true))
    app.queue_error.reset();
}

}  // namespace k7_app
