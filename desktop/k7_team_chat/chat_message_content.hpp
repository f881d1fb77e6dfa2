// The inside of a message bubble: avatar column, author line, text with its
// mentions, reply quote, "modificato", file card, the edit and delete forms,
// and the entries of the bubble's context menu.
//
//   MessageRowArgs args{.own = own, .grouped = grouped, .name = name, .time = "09:41", ...};
//   k7_gui::Rect avatar = message_row_content(region, chat, snapshot, message, args, output);
//
// UI thread only, inside a window.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <string_view>

#include "client/k7_chat_client/snapshot.hpp"
#include "desktop/k7_team_chat/chat_types.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_text_job/text_job.hpp"

namespace k7_team_chat {

inline constexpr std::string_view kDeleteQuestionText = "Eliminare questo messaggio per tutti?";
inline constexpr std::string_view kQuoteLabel = "Vai al messaggio originale";

// The message text as one layout: plain runs at 13.5 pt / 440 in text,
// mentions at 530 in accent text, a mention of the user in the mention
// highlight colours on their background.
k7_text_job::TextJob message_text_layout(const ChatSnapshot& snapshot, std::string_view text);

struct MessageRowArgs {
  bool own = false;
  bool grouped = false;
  std::string_view name;  // display name
  std::string_view time;  // "HH:MM"
  bool editing = false;
  bool confirming = false;
};

// Returns the avatar column's rectangle (empty for own messages).
k7_gui::Rect message_row_content(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot,
                                 const ChatMessage& message, const MessageRowArgs& args, ChatViewOutput& output);

// reply_target_summary, kept per message list and quoted id (a list of
// 100,000 messages is searched once per quoted message, not every frame).
const std::pair<std::string, std::string>& cached_reply_summary(std::span<const ChatMessage> messages,
                                                                std::string_view quoted_id);
// Drops the kept summaries (a new snapshot may sit where the old one was).
void forget_reply_summaries();

// True when the quote was clicked.
bool reply_quote(k7_gui::Region& region, std::span<const ChatMessage> messages,
                 std::string_view quoted_id);

// The context menu's entries; `reply` is set when "Rispondi" was chosen.
void message_context_menu(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot,
                          const ChatMessage& message, bool own, bool& reply);

// What actions a message offers: reply, edit, delete.
struct MessageActions {
  bool reply = false, edit = false, remove = false;
  bool operator==(const MessageActions&) const = default;
};
MessageActions message_actions(const ChatSnapshot& snapshot, const ChatMessage& message);

// Target changes of the actions, as the bubble and the menu make them.
void start_edit(TeamChat& chat, const MessageKey& key, const ChatMessage& message);
void start_delete(TeamChat& chat, const MessageKey& key);
void start_reply(TeamChat& chat, k7_gui::GuiContext& ctx, const MessageKey& key);
// "Salva" and "Elimina": the request (with an endpoint), then the target clears.
void save_edit(TeamChat& chat, const ChatSnapshot& snapshot, const ChatMessage& message);
void confirm_delete(TeamChat& chat, const ChatMessage& message);

}  // namespace k7_team_chat
