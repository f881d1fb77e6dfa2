/*
 * Draws the sign-in screen anew each frame from the snapshot's `auth` and the inputs held in
 * TeamChat. chat_sign_in_screen places the panel controls, then either the connecting hint or a
 * centred column of heading and form. The form posts start, verify and cancel requests but never
 * switches the step itself: the screen changes when a later snapshot carries another `auth`. ImGui
 * puts the cursor back at the window's own left edge after an item, so to_column is called again
 * before the next one. Every request sent from here clears error_text first, so an old error does
 * not stand beside a new attempt.
 */
#include "desktop/k7_team_chat/sign_in.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "client/k7_chat_client/requests.hpp"
#include "desktop/k7_team_chat/chat_field.hpp"
#include "desktop/k7_team_chat/header.hpp"
#include "desktop/k7_team_chat/profile.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_team_chat {

namespace {

// ImGui adds the current ItemSpacing as well, so the visible gap is larger than `h`. With a
// spacing of 8, space(2) between two items leaves 8 + 2 + 8 = 18.
void space(float h) { ImGui::Dummy({0.0f, h}); }

// A wrapped label `width` wide at the cursor.
void wrapped_label(k7_gui::GuiContext& ctx, std::string_view id, std::string_view text, float size, float weight,
                   k7_gui::Color color, float width) {
  auto job = k7_text_job::styled_text_job(text, size, weight, color);
  // Keeps the wrap width positive when the column has shrunk to nothing.
  job.wrap.max_width = std::max(width, 1.0f);
  widgets::job_label(ctx, id, std::move(job), text, color);
}

widgets::ButtonSpec form_button(std::string_view label, widgets::ButtonKind kind, float width) {
  widgets::ButtonSpec b;
  b.label = std::string(label);
  b.kind = kind;
  b.height = 28.0f;
  b.margin_x = 8.0f;
  b.font_size = 13.0f;
  b.font_weight = 440.0f;
  // A positive width fixes the button at exactly that size; 0 leaves the spec's own defaults, as
  // the two quiet actions of the code step want.
  if (width > 0.0f) b.min_width = b.max_width = width;
  return b;
}

// Draws the button at the cursor, greyed out when not enabled. The result is tied to `enabled`
// too, so a caller never sees a click on a disabled button.
bool button_at(k7_gui::GuiContext& ctx, const widgets::ButtonSpec& look, bool enabled) {
  if (!enabled) ImGui::BeginDisabled();
  k7_gui::Region r = k7_gui::current_region(ctx);
  const bool clicked = widgets::button(r, look).clicked;
  if (!enabled) ImGui::EndDisabled();
  return clicked && enabled;
}

// Moves the cursor to the column's left edge.
void to_column(float left) { ImGui::SetCursorScreenPos({left, ImGui::GetCursorScreenPos().y}); }

}  // namespace

// Lets a code be pasted with separators: "12 34-56 78" is kept as "123456", and the seventh digit
// ends the loop. Bytes of non-ASCII characters lie outside '0' to '9' and drop out one by one.
std::string filter_sign_in_code(std::string_view typed) {
  std::string out;
  for (const char c : typed) {
    if (c < '0' || c > '9') continue;
    if (out.size() == 6) break;
    out.push_back(c);
  }
  return out;
}

// The id depends on the hint's wording, so two name fields shown together need different hints.
std::string chat_name_field_id(std::string_view hint) { return fmt::format("k7-team-chat-field/{}", hint); }

void connecting_hint(k7_gui::Region& region, const TeamChat& chat) {
  k7_gui::GuiContext& ctx = *region.ctx;
  space(24.0f);
  const float width = std::max(region.available.x, 1.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float text_w = widgets::measure_text_width(
                           ctx, k7_text_job::styled_text_job(kConnectingText, 12.0f, 440.0f, widgets::palette_text_muted()))
                           ->size.x;
  // Centres the line: a text 120 wide in 320 is moved in by 100. A text wider than the room starts
  // at the left edge instead of at a negative offset.
  ImGui::SetCursorScreenPos({at.x + std::max((width - text_w) * 0.5f, 0.0f), at.y});
  k7_gui::Region hint = k7_gui::current_region(ctx);
  widgets::hint_text(hint, kConnectingText);
  // A refused endpoint says why the chat never connects.
  if (chat.endpoint_error) {
    ImGui::SetCursorScreenPos({at.x, ImGui::GetCursorScreenPos().y});
    k7_gui::Region why = k7_gui::current_region(ctx);
    // Unlike the centred line above, the reason starts at the left edge and may use the full
    // width.
    why.available.x = width;
    widgets::hint_text(why, *chat.endpoint_error);
  }
}

void sign_in_heading(k7_gui::Region& region, const ChatSnapshot& snapshot, bool code_step, float column) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float left = ImGui::GetCursorScreenPos().x;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 8.0f});
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Centred in the column: for a column of 320 the badge runs from 136 to 184.
  const k7_gui::Rect badge{at.x + (column - 48.0f) * 0.5f, at.y, at.x + (column + 48.0f) * 0.5f, at.y + 48.0f};
  const k7_gui::Painter painter = k7_gui::Painter::current();
  painter.rect_filled(badge, 10.0f, widgets::palette_hover());
  const auto hash = widgets::measure_text_width(
      ctx, k7_text_job::styled_text_job(std::string_view("#"), 24.0f, 500.0f, widgets::palette_text_secondary()));
  painter.galley(ctx, {(badge.left + badge.right - hash->size.x) * 0.5f, (badge.top + badge.bottom - hash->size.y) * 0.5f},
                 *hash);
  // The painter does not move ImGui's cursor, so this reserves the badge's room; without it the
  // title would be drawn over the badge.
  ImGui::Dummy({column, 48.0f});
  space(2.0f);
  to_column(left);
  const std::string_view title = code_step ? kCodeTitle : kSignInTitle;
  wrapped_label(ctx, "##sign-in-title", title, 17.0f, 600.0f, widgets::palette_text(), column);
  to_column(left);
  // The address shown is the one the snapshot reports, not what email_input holds now.
  const std::string text =
      code_step ? fmt::format(fmt::runtime(kCodeSentFormat), snapshot.email) : std::string(kSignInExplanation);
  wrapped_label(ctx, "##sign-in-text", text, 12.5f, 440.0f, widgets::palette_text_secondary(), column);
  to_column(left);
  space(4.0f);
  ImGui::PopStyleVar();
}

// Both actions only post a request. After a cancel the e-mail step returns once a snapshot no
// longer says "code_sent"; a resend uses the snapshot's address, so both steps speak of the same
// one.
void code_step_actions(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot) {
  k7_gui::GuiContext& ctx = *region.ctx;
  if (button_at(ctx, form_button(kChangeEmailButton, widgets::ButtonKind::Quiet, 0.0f), true)) {
    chat.error_text.reset();
    chat.start_request("/chat/auth/cancel", k7_chat_client::empty_body(), "");
  }
  ImGui::SameLine();
  if (button_at(ctx, form_button(kResendButton, widgets::ButtonKind::Quiet, 0.0f), true)) {
    chat.error_text.reset();
    chat.start_request("/chat/auth/start", k7_chat_client::auth_start_body(snapshot.email), std::string(kNewCodeSent));
  }
}

void sign_in_form(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot, bool code_step,
                  float column) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float left = ImGui::GetCursorScreenPos().x;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6.0f});
  k7_gui::Region fields = k7_gui::current_region(ctx);
  fields.available.x = column;
  if (!code_step) {
    const k7_gui::Response field = chat_text_field(fields, kEmailFieldId, chat.email_input, kEmailHint, column);
    const bool valid = is_plausible_email(chat.email_input);
    to_column(left);
    const bool clicked = button_at(ctx, form_button(kSendCodeButton, widgets::ButtonKind::Primary, column), valid);
    // `valid` guards the Enter path, which the disabled button does not stop.
    if (valid && (clicked || enter_in_field(ctx, field))) {
      chat.error_text.reset();
      chat.start_request("/chat/auth/start",
                         k7_chat_client::auth_start_body(k7_chat_client::normalized_email(chat.email_input)), "");
    }
  } else {
    // The code is a secret: its field reports no value.
    const k7_gui::Response code = chat_text_field(fields, kCodeFieldId, chat.code_input, kCodeHint, column, true);
    // Filtered after the field is shown and before the length is tested, so `ready` counts digits
    // only, in the same frame as the typing.
    chat.code_input = filter_sign_in_code(chat.code_input);
    to_column(left);
    k7_gui::Region name_region = k7_gui::current_region(ctx);
    name_region.available.x = column;
    // The response is dropped on purpose of the flow: Enter submits from the code field only. The
    // name may stay empty, as `ready` looks at the code alone.
    chat_text_field(name_region, chat_name_field_id(kSignInNameHint), chat.name_input, kSignInNameHint, column);
    const bool ready = chat.code_input.size() == 6;
    to_column(left);
    const bool clicked = button_at(ctx, form_button(kSignInButton, widgets::ButtonKind::Primary, column), ready);
    if (ready && (clicked || enter_in_field(ctx, code))) {
      chat.error_text.reset();
      k7_json::JsonValue body = k7_chat_client::auth_verify_body(chat.code_input, chat.name_input);
      // Cleared once the body holds the code. The next frame then finds no six digits, so the same
      // code is not posted twice, and after a failure it has to be typed again.
      chat.code_input.clear();
      chat.start_request("/chat/auth/verify", std::move(body), std::string(kSignedInNotice));
    }
    to_column(left);
    k7_gui::Region actions = k7_gui::current_region(ctx);
    code_step_actions(actions, chat, snapshot);
  }
  // Shows failures of any kind that land in error_text, including a request thread that could not
  // be started.
  if (chat.error_text) {
    to_column(left);
    wrapped_label(ctx, "##sign-in-error", *chat.error_text, 12.0f, 440.0f, widgets::palette_danger(), column);
  }
  ImGui::PopStyleVar();
}

void chat_sign_in_screen(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot, ChatViewOutput& out) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(region.available.x, 1.0f);
  k7_gui::Region controls = k7_gui::current_region(ctx);
  controls.available.x = width;
  panel_controls(controls, chat, out);
  ImGui::SetCursorScreenPos({at.x, ImGui::GetCursorScreenPos().y});
  k7_gui::Region body = k7_gui::current_region(ctx);
  body.available.x = width;
  // An empty `auth` means no state has come from the service yet. Without an endpoint
  // start_request does nothing, so the form is not offered in that case either.
  if (snapshot.auth.empty() || !chat.endpoint) {
    connecting_hint(body, chat);
    return;
  }
  // A width of 500 gives a column of 320 starting 90 in; a width of 280 gives a column of 280 with
  // no margin.
  const float column = std::min(width, 320.0f);
  const float left = at.x + (width - column) * 0.5f;
  // Any other value that is not empty shows the e-mail step.
  const bool code_step = snapshot.auth == "code_sent";
  space(24.0f);
  to_column(left);
  sign_in_heading(body, snapshot, code_step, column);
  to_column(left);
  sign_in_form(body, chat, snapshot, code_step, column);
}

}  // namespace k7_team_chat
