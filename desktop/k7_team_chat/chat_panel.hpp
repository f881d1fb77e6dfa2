// The panel body under the message list: the error line, up to two
// suggestion cards and the composer with the "@" list; it carries out the
// frame's send and attach requests.
//
//   ChatViewOutput out;
//   chat_panel_body(region, chat, snapshot, project_dir, out, drop_hover, app.agent_mode);
//
// `snapshot` is the frame's copy (our outgoing messages merged). `agent`
// routes the rich clipboard through GUI memory (the headless agent mode).
// UI thread only, inside a window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/k7_chat_client/snapshot.hpp"
#include "desktop/k7_team_chat/chat_types.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "timeline/ui/widgets/frames.hpp"

namespace k7_team_chat {

inline constexpr std::string_view kMentionLayerId = "k7-team-chat-people";

void chat_panel_body(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatSnapshot& snapshot,
                     std::string_view picker_folder, ChatViewOutput& output, bool drop_hover, bool agent);

void team_chat_panel(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatSnapshot& snapshot,
                     std::string_view picker_folder, ChatViewOutput& output, bool drop_hover, bool agent);

// One line in `tone` with a "Chiudi" button that clears `text`.
void tone_message_row(k7_gui::Region& region, widgets::Tone tone, std::optional<std::string>& text);

// "Scrivi a {title}" in a direct conversation, else "Scrivi in #{channel}".
std::string composer_hint(const TeamChat& chat, const k7_chat_client::ChatSnapshot& snapshot);

}  // namespace k7_team_chat
