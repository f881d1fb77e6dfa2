// The messages of the shown conversation inside the chat view's scroll
// area: their order, day separators, groups, bubble widths, own and other
// bubbles with delivery state, hover actions, context menu and the one-shot
// scroll to a quoted message.
//
//   widgets::scroll_area(region, "k7-team-chat-messages", {.stick_to_end = true}, [&](k7_gui::Region& inner) {
//     chat_message_list(inner, chat, frame.snapshot, frame.local, today, output);
//   });
//
// The ordered list is kept per snapshot and channel (rebuilt when either
// changes), rows use the heights measured when they were last drawn, and
// only the rows that meet the area's visible rectangle (plus a margin) are
// laid out and drawn; the rest are spaces of their kept heights.
// UI thread only, inside a scroll area's content.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_chat_client/snapshot.hpp"
#include "desktop/k7_team_chat/chat_types.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_team_chat {

// The list order: messages with a seq first, by seq; the others by ts;
// ties by id bytes (a prefix first).
bool message_order(const ChatMessage& a, const ChatMessage& b);

// "Oggi", "Ieri" or "3 marzo 2025".
std::string chat_day_label(std::int64_t day, std::int64_t today);

// The width limit of a bubble in a list `width` points wide.
float bubble_limit(float width);

// The bubble's width (steps of the list's rule) for `message` in a list
// `width` points wide.
float chat_bubble_width(k7_gui::GuiContext& ctx, const TeamChat& chat, const ChatSnapshot& snapshot,
                        const ChatMessage& message, bool grouped, float width);

// One row of the kept list.
struct ChatListRow {
  const ChatMessage* message = nullptr;
  std::int64_t day = 0;
  float height = 0.0f;  // as last drawn (0: not yet)
  bool new_day = false;
  bool grouped = false;
};

// The shown conversation's rows in order (kept between frames).
struct ChatListState {
  std::shared_ptr<const ChatSnapshot> snapshot;
  std::string channel;
  std::int32_t offset = 0;
  std::vector<std::uint32_t> order;  // indices into the snapshot's messages
  std::vector<std::string> local_ids;
  std::vector<ChatListRow> rows;
  std::vector<double> tops;  // prefix sums of the heights (rows + 1)
  std::uint64_t rebuilds = 0;
  std::size_t drawn = 0;  // rows drawn in the last frame
};

// The rows for this frame: `local` are our messages still on their way.
const ChatListState& chat_list_rows(k7_gui::GuiContext& ctx, const TeamChat& chat,
                                    const std::shared_ptr<const ChatSnapshot>& snapshot,
                                    std::span<const ChatMessage> local);

void chat_message_list(k7_gui::Region& region, TeamChat& chat, const std::shared_ptr<const ChatSnapshot>& snapshot,
                       std::span<const ChatMessage> local, std::int64_t today, ChatViewOutput& output);

void chat_conversation_intro(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot);

}  // namespace k7_team_chat
