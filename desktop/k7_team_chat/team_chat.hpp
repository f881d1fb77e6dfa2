// TeamChat: the team chat's state held by the application. Built with no
// arguments: it reads QUILLMARSH_CHAT_ENDPOINT (used when set and not blank,
// as written), takes the default channel "generale" and notes its creation
// time; it starts no thread and sends nothing.
//
//   for (auto& [title, body] : chat_notify_new_messages(app.team_chat, ctx, in_view)) ...
//   if (app.team_chat.message_sent->exchange(false)) ...   // a message went out
//
// The chat service link, its channels and messages are the team chat's own;
// until they exist the chat has no messages and announces none. UI thread
// only, except `message_sent`, which the chat's background job sets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/k7_gui/context.hpp"

namespace k7_team_chat {

inline constexpr std::string_view kDefaultChannel = "generale";

class TeamChat {
 public:
  // Reads the endpoint from the environment (through `getenv`, which tests
  // replace).
  explicit TeamChat(const std::function<const char*(const char*)>& getenv = nullptr);

  std::optional<std::string> endpoint;  // QUILLMARSH_CHAT_ENDPOINT when set and not blank
  std::string channel{kDefaultChannel};
  std::int64_t created_ms = 0;          // since the Unix epoch
  // Set by the chat's background job when a message of ours was sent; taken
  // with one exchange by the engine-update pump.
  std::shared_ptr<std::atomic<bool>> message_sent = std::make_shared<std::atomic<bool>>(false);
};

// The (title, body) texts to announce for new team messages; with `in_view`
// the messages of the current channel count as read. None while the chat has
// no messages.
std::vector<std::pair<std::string, std::string>> chat_notify_new_messages(TeamChat& chat, k7_gui::GuiContext& ctx,
                                                                          bool in_view);

}  // namespace k7_team_chat
