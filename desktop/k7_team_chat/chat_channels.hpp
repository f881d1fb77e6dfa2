// The channel list (the wide panel's sidebar and the header's channel
// menu), its rows and section headers, and the workspace picker.
//
//   if (chat_channel_sidebar(region, chat, snapshot)) close_menu();
//   channel_row(region, ChannelRowKind::direct(peer), "@Anna", "Anna", selected, unread, muted);
//
// UI thread only, inside a window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/k7_chat_client/snapshot.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/text_layout.hpp"

namespace k7_team_chat {

inline constexpr std::string_view kNewChannelFieldId = "k7-team-chat-new-channel";
inline constexpr std::string_view kNewChannelHint = "nome-canale, Invio per creare";
inline constexpr std::string_view kInviteHint = "Invita colleghi con il + in alto";
inline constexpr std::string_view kWorkspaceOpenedText = "Workspace aperto";

// A channel row, or a direct one with the peer shown by its avatar.
struct ChannelRowKind {
  std::optional<k7_chat_client::ChatPeer> peer;  // none: a channel
};

k7_gui::Response channel_row(k7_gui::Region& region, const ChannelRowKind& kind, std::string_view access_label,
                             std::string_view text, bool selected, bool unread, bool muted);

// Returns whether the "+" (present with a tooltip) was clicked.
bool list_section_header(k7_gui::Region& region, std::string_view caption, std::optional<std::string_view> tooltip);

// One line of `text`, cut with "…" at `max_width` (at least 10).
std::shared_ptr<const k7_gui::Galley> elided_label_galley(k7_gui::GuiContext& ctx, std::string_view text, float size,
                                                          float weight, k7_gui::Color color, float max_width);

// True when a conversation was chosen or a channel created this frame.
bool chat_channel_sidebar(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatSnapshot& snapshot);
void chat_channel_menu(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatSnapshot& snapshot);
void workspace_picker(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatSnapshot& snapshot);

}  // namespace k7_team_chat
