/*
 * Draws the account section of the chat settings: a hint when signed out, otherwise a scrolled
 * page with the display name, the assistant switch, the devices and the logout button. Values come
 * from one snapshot per frame, and clicks go out through chat.start_request without changing that
 * snapshot, so a new state shows once a later snapshot carries it. The texts being typed live in
 * the chat object. The widgets are laid out by moving the ImGui cursor, which is why regions are
 * taken anew after each move.
 */
#include "desktop/k7_team_chat/account.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "client/k7_chat_client/requests.hpp"
#include "client/k7_json/unicode.hpp"
#include "desktop/k7_team_chat/chat_field.hpp"
#include "desktop/k7_team_chat/chat_message_list.hpp"
#include "desktop/k7_team_chat/sign_in.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_team_chat {

namespace {

// ImGui adds the current item spacing around the dummy, so the visible gap is larger than h.
void vspace(float h) { ImGui::Dummy({0.0f, h}); }

// One row of text at the cursor, cut with "…" at `width`; the whole text as
// a tooltip when cut.
k7_gui::Response one_row_label(k7_gui::Region& region, std::string_view id, std::string_view text, float size,
                               float weight, k7_gui::Color color, float width, bool tooltip) {
  auto job = k7_text_job::styled_text_job(text, size, weight, color);
  job.wrap.max_width = std::max(width, 1.0f);
  job.wrap.max_rows = 1;
  // Lets a long name or address without blanks be cut at any character instead of at a word's end.
  job.wrap.break_anywhere = true;
  job.wrap.overflow_character = U'\u2026';
  // Measured before the label is drawn, because the job is moved into it on the next line.
  const bool cut = tooltip && widgets::measure_text_width(*region.ctx, job)->size.x > width;
  const k7_gui::Response r = widgets::job_label(*region.ctx, id, std::move(job), text, color);
  if (cut) widgets::hover_tooltip(region, r, text);
  return r;
}

widgets::ButtonSpec page_button(std::string_view label, widgets::ButtonKind kind, float height, float font_size,
                                float weight) {
  widgets::ButtonSpec b;
  b.label = std::string(label);
  b.kind = kind;
  b.height = height;
  b.margin_x = 8.0f;
  b.font_size = font_size;
  b.font_weight = weight;
  return b;
}

void separated(k7_gui::Region& region) {
  vspace(12.0f);
  // The region is taken after the space above, so the line starts at the moved cursor. The region
  // passed in serves just to reach the context.
  k7_gui::Region line = k7_gui::current_region(*region.ctx);
  widgets::separator_line(line);
  vspace(6.0f);
}

}  // namespace

std::int64_t chat_today(std::int64_t wall_ms, std::int32_t utc_offset_minutes) {
  // A clock before the epoch counts as 0, and the time is cut to a whole second: 1999 ms becomes
  // 1000 ms. The UTC offset then decides which day it falls on.
  return day_number(std::max<std::int64_t>(wall_ms, 0) / 1000 * 1000, utc_offset_minutes);
}

std::string device_caption_text(const k7_chat_client::ChatDevice& device, std::int32_t utc_offset_minutes,
                                std::int64_t today) {
  // The current device gets a fixed caption, whatever its last_used says.
  if (device.current) return std::string(kCurrentDeviceCaption);
  // The format is checked at run time and not by the compiler, so a placeholder without an
  // argument would throw while the page is drawn.
  return fmt::format(fmt::runtime(kLastUsedFormat),
                     k7_json::lowercase(chat_day_label(day_number(device.last_used, utc_offset_minutes), today)));
}

void chat_device_caption(const k7_chat_client::ChatDevice& device, std::int32_t utc_offset_minutes,
                         std::int64_t today, k7_gui::Region& region) {
  const float width = std::max(region.available.x, 1.0f);
  // Brings the name and its caption closer together than the page's own spacing does. The pop at
  // the end has to match it on every path.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 2.0f});
  one_row_label(region, "##device-name", device.device, 12.5f, 500.0f, widgets::palette_text(), width, true);
  k7_gui::Region caption = k7_gui::current_region(*region.ctx);
  // Carries the caller's width over, which may have been narrowed to stay clear of the revoke
  // button.
  caption.available.x = width;
  widgets::muted_caption(caption, device_caption_text(device, utc_offset_minutes, today));
  ImGui::PopStyleVar();
}

// Draws the button first, since its measured width decides how much is left for the caption, and
// then returns to the row's start for the text. The row takes up 34 units of height however tall
// its contents are.
void chat_device_row(const k7_chat_client::ChatDevice& device, TeamChat& chat, const ChatSnapshot& snapshot,
                     std::int64_t today, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(region.available.x, 1.0f);
  float caption_w = width;
  if (!device.current) {
    const widgets::ButtonSpec revoke = page_button(kRevokeButton, widgets::ButtonKind::Plain, 28.0f, 11.5f, 500.0f);
    k7_gui::Region button_region = k7_gui::current_region(ctx);
    const k7_gui::Vec2 size = widgets::button_size(button_region, revoke);
    // Right-aligned and centred in the row: with a width of 300 and a button of 60 by 28, it
    // starts 240 to the right and 3 down, and the caption gets 300 - 60 - 12 = 228.
    ImGui::SetCursorScreenPos({at.x + width - size.x, at.y + (34.0f - size.y) * 0.5f});
    button_region = k7_gui::current_region(ctx);
    if (widgets::button(button_region, revoke).clicked)
      chat.start_request("/chat/devices/revoke", k7_chat_client::revoke_body(device.id),
                         fmt::format(fmt::runtime(kRevokedFormat), device.device));
    caption_w = std::max(width - size.x - 12.0f, 1.0f);
  }
  ImGui::SetCursorScreenPos(at);
  ImGui::BeginGroup();
  k7_gui::Region caption = k7_gui::current_region(ctx);
  caption.available.x = caption_w;
  chat_device_caption(device, snapshot.utc_offset_minutes, today, caption);
  ImGui::EndGroup();
  // The cursor goes back once more so that one dummy covers the whole row. The next row then
  // starts below it, wherever the button and the caption ended.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy({width, 34.0f});
}

void chat_display_name_row(TeamChat& chat, const ChatSnapshot& snapshot, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = std::max(region.available.x, 1.0f);
  k7_gui::Region field = k7_gui::current_region(ctx);
  // At a width of 300 the field takes 212, which leaves 8 for the gap and 80 for the button, whose
  // minimum is 64.
  field.available.x = std::max(width - 88.0f, 24.0f);
  chat_text_field(field, chat_name_field_id(kDisplayNameHint), chat.name_input, kDisplayNameHint,
                  std::max(width - 88.0f, 24.0f));
  ImGui::SameLine(0.0f, 8.0f);
  const std::string_view trimmed = k7_json::trim_white_space(chat.name_input);
  // Compared after trimming, so adding blanks around the saved name does not enable the button,
  // and a name of blanks alone cannot be sent.
  const bool enabled = !trimmed.empty() && trimmed != snapshot.name;
  widgets::ButtonSpec save = page_button(kSaveButton, widgets::ButtonKind::Soft, 30.0f, 13.0f, 440.0f);
  save.min_width = 64.0f;
  // Begin and end both depend on enabled, which is fixed before the button is drawn, so the two
  // calls stay paired even when this frame has a click.
  if (!enabled) ImGui::BeginDisabled();
  k7_gui::Region button_region = k7_gui::current_region(ctx);
  const bool clicked = widgets::button(button_region, save).clicked;
  if (!enabled) ImGui::EndDisabled();
  if (enabled && clicked)
    chat.start_request("/chat/config", k7_chat_client::config_body("name", k7_json::JsonValue::of_string(trimmed)),
                       std::string(kNameSavedNotice));
}

void chat_account_page(TeamChat& chat, const ChatSnapshot& snapshot, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = std::max(region.available.x, 1.0f);
  // Each block needs a region at the current cursor, but with the width measured at the top, so
  // that all blocks share one right edge.
  auto here = [&] {
    k7_gui::Region r = k7_gui::current_region(ctx);
    r.available.x = width;
    return r;
  };
  {
    k7_gui::Region r = here();
    if (chat.notice) widgets::muted_caption(r, std::string_view(*chat.notice));
    if (chat.error_text) widgets::muted_caption(r, std::string_view(*chat.error_text));
  }
  // Holds for the rest of the page up to the pop at its end, so an early return in between would
  // leave the style stack unbalanced.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6.0f});
  vspace(10.0f);
  {
    k7_gui::Region r = here();
    widgets::section_label(r, "Account");
    one_row_label(r, "##account-email", snapshot.email, 12.5f, 500.0f, widgets::palette_text(), width, false);
  }
  vspace(6.0f);
  {
    k7_gui::Region r = here();
    one_row_label(r, "##name-caption", kDisplayNameCaption, 11.5f, 500.0f, widgets::palette_text_secondary(), width,
                  false);
    k7_gui::Region row = here();
    chat_display_name_row(chat, snapshot, row);
  }
  separated(region);
  {
    k7_gui::Region r = here();
    widgets::section_label(r, "Assistente");
    bool proactive = snapshot.proactive_enabled;
    k7_gui::Region box = here();
    // The box shows the snapshot: a click sends the new state, the next
    // snapshot shows it.
    if (widgets::checkbox(box, kAssistantCheckbox, proactive).changed && chat.endpoint)
      chat.start_request("/chat/config", k7_chat_client::config_body("proactiveEnabled", k7_json::JsonValue::of_bool(proactive)),
                         "");
    k7_gui::Region hint = here();
    widgets::hint_text(hint, kAssistantHint);
  }
  if (!snapshot.devices.empty()) {
    separated(region);
    k7_gui::Region r = here();
    widgets::section_label(r, kDevicesSection);
    // Worked out once for the whole list, so all rows of a frame use the same day even if midnight
    // passes while they are drawn.
    const std::int64_t today = chat_today(chat.options().clock->wall_ms(), snapshot.utc_offset_minutes);
    for (std::size_t i = 0; i < snapshot.devices.size(); ++i) {
      // The rows use the same widget ids and button label, and the index keeps them apart for
      // ImGui.
      ImGui::PushID(static_cast<int>(i));
      vspace(5.0f);
      k7_gui::Region row = here();
      chat_device_row(snapshot.devices[i], chat, snapshot, today, row);
      vspace(5.0f);
      ImGui::PopID();
    }
    vspace(2.0f);
    k7_gui::Region hint = here();
    widgets::hint_text(hint, kDevicesHint);
  }
  separated(region);
  {
    k7_gui::Region r = here();
    // The button is drawn without an endpoint too, but a click then sends nothing and leaves the
    // typed code in place.
    if (widgets::button(r, page_button(kLogoutButton, widgets::ButtonKind::Plain, 28.0f, 13.0f, 440.0f)).clicked &&
        chat.endpoint) {
      chat.start_request("/chat/auth/logout", k7_chat_client::empty_body(), "");
      chat.code_input.clear();
    }
  }
  // The error is wrapped over as many rows as it needs, unlike the one-row labels above. A present
  // but empty text draws nothing.
  if (snapshot.last_error && !snapshot.last_error->empty()) {
    auto job = k7_text_job::styled_text_job(*snapshot.last_error, 11.0f, 440.0f, widgets::palette_danger());
    job.wrap.max_width = width;
    widgets::job_label(ctx, "##last-error", std::move(job), *snapshot.last_error, widgets::palette_danger());
  }
  ImGui::PopStyleVar();
}

void chat_account_settings_section(TeamChat& chat, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  chat.ensure_event_thread(ctx);
  // The shared pointer keeps this snapshot alive for the whole frame, so the references handed to
  // the page stay valid if the chat moves on to a newer one.
  const std::shared_ptr<const ChatSnapshot> snapshot = chat.snapshot();
  if (snapshot->auth != "signed_in") {
    widgets::hint_text(region, kSignedOutAccountHint);
    if (chat.endpoint_error) {
      k7_gui::Region why = k7_gui::current_region(ctx);
      widgets::hint_text(why, *chat.endpoint_error);
    }
    return;
  }
  // Just an empty field takes the snapshot's name, so a newer snapshot does not overwrite what is
  // being typed.
  if (chat.name_input.empty()) chat.name_input = snapshot->name;
  // These two calls come before the page reads chat.notice and chat.error_text, so whatever they
  // change there shows in this same frame.
  chat.take_request_result();
  chat.expire_notice(ctx.repaint());
  widgets::ScrollAreaOptions options;
  options.auto_shrink = false;
  widgets::scroll_area(region, "k7-team-chat-account", options,
                       [&](k7_gui::Region& inner) { chat_account_page(chat, *snapshot, inner); });
}

}  // namespace k7_team_chat
