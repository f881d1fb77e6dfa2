// The team chat panel as the main window draws it, pinned or floating: each
// frame it takes what the chat's threads left, shows the sign-in screen or
// the conversation (header, channel sidebar from 500 pt, message list, the
// bottom block with the composer, the status toast), and takes files
// dropped on it.
//
//   ChatViewOutput out = team_chat_view(region, app.team_chat, size, app.project_directory, app.agent_mode);
//
// UI thread only, inside a window.
#pragma once

#include <string>
#include <string_view>

#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/text_layout.hpp"

namespace k7_team_chat {

inline constexpr std::string_view kSignInToSendFiles = "Accedi alla chat per inviare file";
inline constexpr std::string_view kCloseNoticeLabel = "Chiudi avviso";
inline constexpr std::string_view kToastId = "k7-team-chat-status-toast";
// From this body width on the channel sidebar shows.
inline constexpr float kSidebarBodyWidth = 500.0f;

// What the view hands down each frame.
struct ChatViewFrame {
  ChatFrame frame;
  std::string_view project_directory;
  ChatViewOutput* out = nullptr;
  bool drop_hover = false;
  bool agent = false;
};

ChatViewOutput team_chat_view(k7_gui::Region& region, TeamChat& chat, k7_gui::Vec2 size,
                              std::string_view project_directory, bool agent);
void chat_view_body(k7_gui::Region& region, TeamChat& chat, const ChatViewFrame& view);
void chat_conversation_area(k7_gui::Region& region, TeamChat& chat, const ChatViewFrame& view);
// The toast's row: check icon, the text (the whole notice on hover) and
// "Chiudi avviso", which sets `dismissed`.
void status_toast_row(k7_gui::Region& region, const k7_gui::Galley& text, const std::string& notice, bool& dismissed);

}  // namespace k7_team_chat
