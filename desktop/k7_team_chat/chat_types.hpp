// Small records and rules the chat panel's parts share: the frame's output
// to the main window, the key of the message an action is about, the day
// number of a moment in the chat's time zone and the e-mail check. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace k7_team_chat {

// What the chat view asks of the main window after a frame.
struct ChatViewOutput {
  std::optional<std::string> open_preview;       // open in the file viewer
  std::optional<std::string> attach_to_session;  // attach to the open session's draft
  bool hide_chat = false;
  bool toggle_placement = false;
  bool operator==(const ChatViewOutput&) const = default;
};

// A message by workspace and id: a pending action never matches a message
// of another workspace.
struct MessageKey {
  std::string org;
  std::string id;
  bool operator==(const MessageKey&) const = default;
};

// The day of `ms` (ms since the Unix epoch, any 64-bit value) in the time
// zone `utc_offset_minutes` east of UTC: floor((floor(ms / 1000) + offset ×
// 60) / 86400).
std::int64_t day_number(std::int64_t ms, std::int32_t utc_offset_minutes);
// The same for an unsigned time stamp (a message's `ts`).
std::int64_t day_number(std::uint64_t ms, std::int32_t utc_offset_minutes);

// Trimmed, no space, something before the first "@", a "." after it, and
// no final ".".
bool is_plausible_email(std::string_view text);

}  // namespace k7_team_chat
