// The assistant's suggestion cards above the composer: title with
// "Ignora", the body, and the actions "Allega alla sessione" and "Invia in
// #…" (disabled while that suggestion's send runs).
//
//   suggestion_card(region, suggestion, chat, output);
//
// UI thread only, inside a window.
#pragma once

#include <string_view>

#include "client/k7_chat_client/snapshot.hpp"
#include "desktop/k7_team_chat/chat_types.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_team_chat {

inline constexpr std::string_view kFileAttachedText = "File allegato al composer della sessione";

void suggestion_card(k7_gui::Region& region, const k7_chat_client::ChatSuggestion& suggestion, TeamChat& chat,
                     ChatViewOutput& output);

}  // namespace k7_team_chat
