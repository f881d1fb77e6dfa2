/*
 * Draws the centred column shown while no session is open and starts a new session from its
 * button. empty_view_column leaves the space at the top and sets the width, then
 * choose_session_view stacks avatar, name, hint and button. Each row is centred by moving the
 * cursor to a width worked out beforehand, after which the cursor returns to the column's left
 * edge for the gap and the next row. A click goes to App::create_session.
 */
#include "desktop/k7_app/session_states_view.hpp"

#include <algorithm>
#include <cmath>

#include "desktop/k7_app/sidebar.hpp"
#include "desktop/k7_timeline/session_states.hpp"
#include "imgui.h"
#include "timeline/presentation/view_helpers.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

namespace {

// Places the next item of width `w` centred in [left, left + width).
void centre_next(float left, float width, float w) {
  // Only x moves. An item of 40 in a column of 300 starts 130 in; one wider than the column starts
  // at the left edge and not before it. The floor keeps the offset whole.
  ImGui::SetCursorScreenPos({left + std::floor(std::max(width - w, 0.0f) / 2.0f), ImGui::GetCursorScreenPos().y});
}

}  // namespace

void choose_session_view(k7_gui::Region& region, App& app) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Read once, because each row moves the cursor and has to come back to this edge.
  const float left = ImGui::GetCursorScreenPos().x;
  const float width = std::max(region.available.x, 1.0f);
  const std::string name = project_display_name(app.project_directory);

  centre_next(left, width, 40.0f);
  // The region is taken again after each cursor move, so the widget does not work with the one
  // from before the move.
  k7_gui::Region r = k7_gui::current_region(ctx);
  widgets::initial_avatar(r, name, 40.0f);
  ImGui::SetCursorScreenPos({left, ImGui::GetCursorScreenPos().y});
  ImGui::Dummy({0.0f, 12.0f});

  // Laid out once only to learn its width. A name wider than the column counts as the full width,
  // so it starts at the left edge and wraps. Text, size and weight have to match the label drawn
  // below.
  const auto title = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(name, 20.0f, 530.0f, widgets::palette_text()));
  centre_next(left, width, std::min(title->size.x, width));
  r = k7_gui::current_region(ctx);
  presentation::wrapped_label(r, k7_text_job::styled_text_job(name, 20.0f, 530.0f, widgets::palette_text()));
  ImGui::SetCursorScreenPos({left, ImGui::GetCursorScreenPos().y});
  ImGui::Dummy({0.0f, 2.0f});

  const float hint_w = widgets::popup_text_width(ctx, kChooseSessionHint);
  centre_next(left, width, hint_w);
  r = k7_gui::current_region(ctx);
  widgets::hint_text(r, kChooseSessionHint);
  ImGui::SetCursorScreenPos({left, ImGui::GetCursorScreenPos().y});
  ImGui::Dummy({0.0f, 16.0f});

  widgets::ButtonSpec look;
  look.label = std::string(kNewSessionLabel);
  look.icon = icon::Icon::Edit;
  look.height = 28.0f;
  look.margin_x = 12.0f;
  look.font_size = 13.0f;
  look.font_weight = 440.0f;
  // Measured once off screen would cost a pass; the label and icon fit in
  // about this width, and centring within a few points is enough.
  const float button_w = widgets::popup_text_width(ctx, kNewSessionLabel) + 16.0f + 2.0f * look.margin_x + 6.0f;
  centre_next(left, width, button_w);
  // Read once, so the button's disabled look and the click test agree within the frame.
  const bool idle = app.idle();
  ImGui::BeginDisabled(!idle);
  r = k7_gui::current_region(ctx);
  const bool clicked = widgets::button(r, look).clicked;
  ImGui::EndDisabled();
  // Acts after EndDisabled, so ImGui's disabled state is closed before the App changes.
  if (clicked && idle) app.create_session();
  ImGui::SetCursorScreenPos({left, ImGui::GetCursorScreenPos().y});
}

void empty_view_column(k7_gui::Region& region, App& app, float width) {
  const float height = ImGui::GetContentRegionAvail().y;
  // The height is read before this spacer uses part of it.
  ImGui::Dummy({0.0f, k7_timeline::empty_view_top_space(height)});
  k7_gui::Region r = k7_gui::current_region(*region.ctx);
  r.available.x = width;
  choose_session_view(r, app);
}

}  // namespace k7_app
