#include "desktop/k7_team_chat/team_chat.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace k7_team_chat {

namespace {
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }
}  // namespace

TeamChat::TeamChat(const std::function<const char*(const char*)>& getenv) {
  const char* value = getenv ? getenv("QUILLMARSH_CHAT_ENDPOINT") : std::getenv("QUILLMARSH_CHAT_ENDPOINT");
  if (value && !blank(value)) endpoint = std::string(value);
  created_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
}

std::vector<std::pair<std::string, std::string>> chat_notify_new_messages(TeamChat& chat, k7_gui::GuiContext& ctx,
                                                                          bool in_view) {
  (void)chat;
  (void)ctx;
  (void)in_view;
  return {};
}

}  // namespace k7_team_chat
