/*
 * Derives a user's shown name and initials from a chat snapshot, paints them as a full-width chip
 * or a lone avatar, and runs the popup that invites an address to the current channel. Both
 * profile widgets hold one snapshot pointer for the call, allocate and report their click area
 * first, and paint only when the response is visible. Opening the profile is left to the caller,
 * who reads the returned response. The popup edits chat.invite_input in place and hands a valid
 * address to TeamChat::start_request, which does the work on another thread.
 */
#include "desktop/k7_team_chat/profile.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "client/k7_chat_client/model.hpp"
#include "client/k7_json/unicode.hpp"
#include "desktop/k7_team_chat/chat_avatar.hpp"
#include "desktop/k7_team_chat/chat_channels.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/text_field.hpp"

namespace k7_team_chat {

namespace {

constexpr std::string_view kDefaultUserName = "Utente";

// The first alphanumeric character of `word` (bytes of its UTF-8 form),
// empty when none.
std::string_view first_alphanumeric(std::string_view word) {
  // next_code_point moves `pos` past the character it decodes, so the loop has no step of its own.
  // For "(é" the bracket is passed over and the two bytes of "é" come back as one view into
  // `word`, which must outlive the result.
  for (std::size_t pos = 0; pos < word.size();) {
    const std::size_t start = pos;
    const char32_t cp = k7_json::next_code_point(word, pos);
    if (cp != k7_json::kReplacementChar && k7_chat_client::is_alphanumeric(cp)) return word.substr(start, pos - start);
  }
  return {};
}

}  // namespace

std::string profile_display_name(const ChatSnapshot& snapshot) {
  std::string name = k7_chat_client::split_display_name(snapshot.name).name;
  if (!name.empty()) return name;
  if (!snapshot.email.empty()) return snapshot.email.substr(0, snapshot.email.find('@'));
  return std::string(kDefaultUserName);
}

// Walks the name word by word until two initials are found. A word without a letter or digit uses
// up no initial: "Anna - Rossi" gives "AR". The count is kept in `found`, not read from the length
// of `out`, because one initial can take several bytes.
std::string profile_initials(std::string_view display_name) {
  const std::string name = k7_chat_client::split_display_name(display_name).name;
  std::string out;
  int found = 0;
  std::size_t pos = 0;
  while (pos < name.size() && found < 2) {
    // One word: up to the next white space.
    while (pos < name.size()) {
      // `next` is a trial position: `pos` follows only once the character is known to be white
      // space, so the word's first character is not swallowed. The loop below does the same with
      // the test turned round.
      std::size_t next = pos;
      if (!k7_json::is_white_space(k7_json::next_code_point(name, next))) break;
      pos = next;
    }
    const std::size_t start = pos;
    while (pos < name.size()) {
      std::size_t next = pos;
      if (k7_json::is_white_space(k7_json::next_code_point(name, next))) break;
      pos = next;
    }
    const std::string_view initial = first_alphanumeric(std::string_view(name).substr(start, pos - start));
    // After trailing white space the word is empty and ends up here too. The outer loop still
    // finishes, since each pass moves `pos` on by at least one character.
    if (initial.empty()) continue;
    out += k7_json::uppercase(initial);
    ++found;
  }
  return found == 0 ? std::string("U") : out;
}

void paint_initials_avatar(k7_gui::GuiContext& ctx, const k7_gui::Painter& painter, k7_gui::Vec2 centre,
                           float radius, std::string_view initials, k7_gui::Color fill, float text_size) {
  painter.circle_filled(centre, radius, fill);
  // The text is laid out before it is placed because half its measured size is what centres it. It
  // is neither clipped nor shrunk to the circle, so the caller must pick a text size that fits the
  // radius.
  const auto galley =
      widgets::measure_text_width(ctx, k7_text_job::styled_text_job(initials, text_size, 500.0f, widgets::palette_surface()));
  painter.galley(ctx, {centre.x - galley->size.x * 0.5f, centre.y - galley->size.y * 0.5f}, *galley);
}

k7_gui::Response profile_chip(k7_gui::Region& region, TeamChat& chat) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // A copy of the pointer only: the slot's lock is held while it is taken.
  const std::shared_ptr<const ChatSnapshot> snapshot = chat.snapshot();
  const std::string name = profile_display_name(*snapshot);
  // Keeps the click area at least one unit wide when the window has no room left.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const k7_gui::Response r = k7_gui::allocate(ctx, "k7-team-chat-profile-chip", {width, 36.0f}, k7_gui::Sense::Click);
  // Reported before the visibility test, so the button is described even in a frame that paints
  // nothing.
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Button, r.enabled, std::string(kOpenProfileLabel), std::nullopt};
  });
  if (!r.visible) return r;
  const k7_gui::Painter painter = k7_gui::Painter::current();
  const bool focus_ring = widgets::shows_focus_ring(region, r);
  // The background goes down before the avatar and the name, which would otherwise be tinted by
  // it. Pressed wins over hovered, and keyboard focus alone gets the faint fill as well as the
  // ring.
  if (r.pressed) painter.rect_filled(r.rect, 6.0f, widgets::overlay_strong_color());
  else if (r.hovered || focus_ring) painter.rect_filled(r.rect, 6.0f, widgets::overlay_faint_color());
  if (focus_ring) painter.rect_stroke(r.rect, 6.0f, {1.5f, widgets::palette_accent_text(), k7_gui::StrokeKind::Outside});
  const float cy = (r.rect.top + r.rect.bottom) * 0.5f;
  paint_initials_avatar(ctx, painter, {r.rect.left + 20.0f, cy}, 11.0f, profile_initials(name),
                        avatar_color(snapshot->user), 11.0f);
  // The name starts at 40 and 6 are left free on the right, hence 46: a chip 200 wide gives the
  // name 154, ending at 194. A longer name is elided.
  const auto galley = elided_label_galley(ctx, name, 12.5f, 500.0f, widgets::palette_text(), r.rect.width() - 46.0f);
  painter.galley(ctx, {r.rect.left + 40.0f, cy - galley->size.y * 0.5f}, *galley);
  return r;
}

k7_gui::Response profile_avatar_button(k7_gui::Region& region, TeamChat& chat, float size) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const std::shared_ptr<const ChatSnapshot> snapshot = chat.snapshot();
  // A NaN or infinite size becomes 0 and then 1, so the layout always gets a finite, positive
  // side.
  const float side = std::max(std::isfinite(size) ? size : 0.0f, 1.0f);
  const k7_gui::Response r = k7_gui::allocate(ctx, "k7-team-chat-profile-avatar", {side, side}, k7_gui::Sense::Click);
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Button, r.enabled, std::string(kOpenProfileLabel), std::nullopt};
  });
  if (!r.visible) return r;
  const k7_gui::Painter painter = k7_gui::Painter::current();
  const k7_gui::Vec2 centre{(r.rect.left + r.rect.right) * 0.5f, (r.rect.top + r.rect.bottom) * 0.5f};
  paint_initials_avatar(ctx, painter, centre, side * 0.5f, profile_initials(profile_display_name(*snapshot)),
                        avatar_color(snapshot->user), 11.0f);
  // Here the overlay comes after the avatar, because the avatar fills the whole button and would
  // hide a tint painted first.
  if (r.pressed) painter.circle_filled(centre, side * 0.5f, widgets::overlay_strong_color());
  else if (r.hovered) painter.circle_filled(centre, side * 0.5f, widgets::overlay_faint_color());
  if (widgets::shows_focus_ring(region, r)) widgets::paint_focus_ring(r.rect, side * 0.5f);
  return r;
}

bool enter_in_field(k7_gui::GuiContext& ctx, const k7_gui::Response& field) {
  // Without this test, Enter pressed for some other control would submit this field's form.
  if (!field.has_focus) return false;
  for (const k7_gui::FrameEvent& fe : ctx.events())
    if (const auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
        k && k->down && (k->key == k7_gui::Key::Enter || k->key == k7_gui::Key::KeypadEnter))
      return true;
  return false;
}

void invite_popup(k7_gui::Region& region, TeamChat& chat) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = std::clamp(ImGui::GetContentRegionAvail().x, 1.0f, 284.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 8.0f});
  ImGui::Dummy({width, 2.0f});
  const std::string title = fmt::format(fmt::runtime(kInviteTitleFormat), chat.channel);
  auto title_job = k7_text_job::styled_text_job(title, 14.0f, 600.0f, widgets::palette_text());
  title_job.wrap.max_width = width;
  widgets::job_label(ctx, "##invite-title", std::move(title_job), title, widgets::palette_text());
  auto text_job = k7_text_job::styled_text_job(kInviteExplanation, 12.0f, 440.0f, widgets::palette_text_secondary());
  text_job.wrap.max_width = width;
  widgets::job_label(ctx, "##invite-text", std::move(text_job), kInviteExplanation, widgets::palette_text_secondary());
  k7_gui::Region field_region = k7_gui::current_region(ctx);
  field_region.available.x = width;
  widgets::TextField invite_field = widgets::text_field(chat.invite_input, kInviteEmailHint);
  invite_field.id = std::string(kInviteFieldId);
  invite_field.desired_width = width;
  const k7_gui::Response field = invite_field.show(field_region);
  // Checked after the field has been shown, so this frame's typing already decides whether the
  // button is enabled.
  const bool valid = is_plausible_email(chat.invite_input);
  widgets::ButtonSpec send;
  send.label = std::string(kInviteButton);
  send.height = 32.0f;
  send.margin_x = 8.0f;
  send.font_size = 13.0f;
  send.font_weight = 440.0f;
  // BeginDisabled and EndDisabled must pair up. `valid` is const, so both tests agree even though
  // the input is cleared further down.
  if (!valid) ImGui::BeginDisabled();
  k7_gui::Region button_region = k7_gui::current_region(ctx);
  const bool clicked = widgets::button(button_region, send).clicked;
  if (!valid) ImGui::EndDisabled();
  // Popped before the early return below, as the style stack has to be balanced on both ways out.
  ImGui::PopStyleVar();
  // Enter does not pass through the disabled button, so `valid` has to be tested again here.
  if (!valid || !(clicked || enter_in_field(ctx, field))) return;
  // Copied out before the input is cleared, because both the request body and the success notice
  // need the address.
  const std::string address = k7_chat_client::normalized_email(chat.invite_input);
  chat.invite_input.clear();
  chat.start_request("/chat/invite", k7_chat_client::invite_body(chat.channel, address),
                     fmt::format(fmt::runtime(kInviteSentFormat), address));
  // The popup closes without waiting for the reply; the outcome shows up later as the chat's
  // notice or error_text.
  ImGui::CloseCurrentPopup();
}

}  // namespace k7_team_chat
