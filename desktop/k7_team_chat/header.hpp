// The conversation header of the signed-in chat: the title area (who is in
// the conversation, whether the service is connected; a click opens the
// channel menu) and, at the right end, the conversation's actions and the
// panel controls, which the sign-in screen shows too.
//
//   conversation_header(region, chat, snapshot, output);   // a 48-pt row, cursor at its top-left
//
// UI thread only, inside a window.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_team_chat {

inline constexpr std::string_view kConversationLabelFormat = "Conversazione {}";
inline constexpr std::string_view kPresenceChannelFormat = "{} · {} online";
inline constexpr std::string_view kPresenceOnlineFormat = "{} · online";
inline constexpr std::string_view kPresenceOfflineFormat = "{} · offline";
inline constexpr std::string_view kPresenceReconnectingFormat = "{} · riconnessione…";
inline constexpr std::string_view kHideChatLabel = "Hide chat";
inline constexpr std::string_view kPinChatLabel = "Fissa chat nei pannelli";
inline constexpr std::string_view kFloatChatLabel = "Rendi chat flottante";
inline constexpr std::string_view kMuteLabel = "Silenzia notifiche";
inline constexpr std::string_view kMuteDetail = "Silenzia le notifiche di questa conversazione";
inline constexpr std::string_view kUnmuteLabel = "Riattiva notifiche";
inline constexpr std::string_view kUnmuteDetail = "Notifiche silenziate: ricevi solo menzioni e risposte ai tuoi messaggi";
inline constexpr std::string_view kInviteLabel = "Invita nel canale";
// The online colour of the presence dot.
inline constexpr k7_gui::Color kOnlineColor = k7_gui::Color::from_rgb(0x2E, 0xA0, 0x43);

// The second line of the title area and its dot's colour.
struct PresenceLine {
  std::string text;
  k7_gui::Color dot;
};
PresenceLine presence_line(const TeamChat& chat, const ChatSnapshot& snapshot, bool connected);

// The width of the widest workspace label at 13 pt, weight 440; 0 for none.
float widest_workspace_label(k7_gui::GuiContext& ctx, const std::vector<k7_chat_client::ChatWorkspace>& workspaces,
                             const ChatSnapshot& snapshot);
// The channel menu's width: widest + 54 clamped to 180..480, at most the
// screen width − 24 (at least 1), at least 280, then fitted to the screen.
float channel_menu_width(float widest_label, float screen_width);

// The menu the title area opens (the channel list's menu); empty: none.
using ChannelMenuContent = std::function<void(k7_gui::Region&, TeamChat&, const ChatSnapshot&)>;

// Hide and pin buttons; they only set the output's flags.
void panel_controls(k7_gui::Region& region, TeamChat& chat, ChatViewOutput& out);
// From the right edge leftwards: panel controls, mute, and in channels the
// invitation button with its popup.
void conversation_actions(k7_gui::Region& region, TeamChat& chat, ChatViewOutput& out, const ChatSnapshot& snapshot);
void conversation_header(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot, ChatViewOutput& out,
                         const ChannelMenuContent& channel_menu = {});

}  // namespace k7_team_chat
