// The settings window's "Chat del team" page: the signed-in account (e-mail,
// display name, the assistant switch, the devices, "Esci" and the service's
// last error), or one hint while nobody is signed in. Every change goes to
// the service as a request; the page shows what the next snapshot says.
//
//   chat_account_settings_section(app.team_chat, region);   // every frame while the page shows
//
// UI thread only, inside a window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_team_chat {

inline constexpr std::string_view kSignedOutAccountHint =
    "Accedi alla chat del team dal pulsante Chat nell'intestazione per gestire account e dispositivi.";
inline constexpr std::string_view kDisplayNameCaption = "Nome visualizzato";
inline constexpr std::string_view kDisplayNameHint = "Mario Rossi";
inline constexpr std::string_view kSaveButton = "Salva";
inline constexpr std::string_view kNameSavedNotice = "Nome aggiornato";
inline constexpr std::string_view kAssistantCheckbox = "Suggerisci di allegare i file ricevuti";
inline constexpr std::string_view kAssistantHint = "Scegli tu quali file aggiungere alla conversazione con l’AI.";
inline constexpr std::string_view kDevicesSection = "Dispositivi collegati";
inline constexpr std::string_view kDevicesHint = "Le sessioni scadono dopo 90 giorni di inattività.";
inline constexpr std::string_view kRevokeButton = "Disconnetti";
inline constexpr std::string_view kRevokedFormat = "{} disconnesso";
inline constexpr std::string_view kLogoutButton = "Esci";
inline constexpr std::string_view kCurrentDeviceCaption = "Questo computer · Sessione attiva";
inline constexpr std::string_view kLastUsedFormat = "Ultimo uso: {}";

// The caption under a device's name.
std::string device_caption_text(const k7_chat_client::ChatDevice& device, std::int32_t utc_offset_minutes,
                                std::int64_t today);
// Today's day number in the chat's time zone (a clock before 1970 counts
// as 1970-01-01 00:00 UTC).
std::int64_t chat_today(std::int64_t wall_ms, std::int32_t utc_offset_minutes);

void chat_account_settings_section(TeamChat& chat, k7_gui::Region& region);
void chat_account_page(TeamChat& chat, const ChatSnapshot& snapshot, k7_gui::Region& region);
void chat_display_name_row(TeamChat& chat, const ChatSnapshot& snapshot, k7_gui::Region& region);
void chat_device_row(const k7_chat_client::ChatDevice& device, TeamChat& chat, const ChatSnapshot& snapshot,
                     std::int64_t today, k7_gui::Region& region);
void chat_device_caption(const k7_chat_client::ChatDevice& device, std::int32_t utc_offset_minutes,
                         std::int64_t today, k7_gui::Region& region);

}  // namespace k7_team_chat
