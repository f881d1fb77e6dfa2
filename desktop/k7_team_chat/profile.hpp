// The chat's profile chip (the signed-in user's avatar and name, a row of
// the application menu that opens the chat account settings) and the
// invitation popup of the conversation header.
//
//   if (k7_team_chat::profile_chip(region, app.team_chat).clicked) open_account_page();
//   widgets::dropdown_for(region, invite, width, [&](k7_gui::Region& r) { invite_popup(r, chat); },
//                         widgets::popover_frame());
//
// UI thread only, inside a window.
#pragma once

#include <string>
#include <string_view>

#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_team_chat {

inline constexpr std::string_view kOpenProfileLabel = "Apri profilo";
inline constexpr std::string_view kInviteSentFormat = "Invito inviato a {}";
inline constexpr std::string_view kInviteTitleFormat = "Invita in #{}";
inline constexpr std::string_view kInviteExplanation =
    "Riceverà un’email per accedere al canale nel workspace condiviso.";
inline constexpr std::string_view kInviteButton = "Invia invito";
inline constexpr std::string_view kInviteFieldId = "k7-team-chat-invite-email";
inline constexpr std::string_view kInviteEmailHint = "collega@example.com";

// The chip's name: the name part of `name`, else the e-mail's local part
// (the whole address without "@"), else "Utente".
std::string profile_display_name(const ChatSnapshot& snapshot);
// Up to two initials (the first alphanumeric character of the first two
// words that have one), each in full upper case; "U" when none.
std::string profile_initials(std::string_view display_name);
// A round avatar of `radius` at `centre` with `initials` at `text_size` in
// palette_surface.
void paint_initials_avatar(k7_gui::GuiContext& ctx, const k7_gui::Painter& painter, k7_gui::Vec2 centre,
                           float radius, std::string_view initials, k7_gui::Color fill, float text_size);

// The full-width chip, 36 high, reported as a Button "Apri profilo".
k7_gui::Response profile_chip(k7_gui::Region& region, TeamChat& chat);

// The chip's avatar alone, `size` square (the sidebar's profile button),
// reported as a Button "Apri profilo".
k7_gui::Response profile_avatar_button(k7_gui::Region& region, TeamChat& chat, float size);

// The popup's content: title, explanation, the address field and "Invia
// invito". A valid submit (click, or Enter in the field) sends the
// invitation to the current channel and closes the popup.
void invite_popup(k7_gui::Region& region, TeamChat& chat);

// Enter (or the keypad's) went down this frame while `field` held the
// keyboard: the single-line fields' submit.
bool enter_in_field(k7_gui::GuiContext& ctx, const k7_gui::Response& field);

}  // namespace k7_team_chat
