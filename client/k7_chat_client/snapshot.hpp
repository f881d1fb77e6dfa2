// The chat service's whole state as one document, the snapshot: who is
// signed in, workspaces and channels, people, messages, the assistant's
// suggestions and the signed-in devices. The same document answers
// GET /chat/state and fills every event of GET /chat/events.
//
//   auto snap = parse_chat_snapshot(*k7_json::parse_json(text));
//   if (!snap) show(snap.error());        // "Invalid chat snapshot"
//
// The decoder is lenient: below the top level no key is required and a
// value of the wrong type reads as missing; lists skip what they cannot use.
// Pure values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_chat_client {

inline constexpr std::string_view kInvalidSnapshotText = "Invalid chat snapshot";

struct ChatWorkspace {
  std::string org;
  std::string name;
  std::vector<std::string> channels;
  std::optional<std::string> invited_by;  // non-empty only
  std::optional<bool> personal;
  bool operator==(const ChatWorkspace&) const = default;
};

// A person on one of their devices.
struct ChatPeer {
  std::string device;
  std::string user;
  std::string name;  // a display label, maybe "Name (detail)"
  bool online = true;
  bool operator==(const ChatPeer&) const = default;
};

struct ChatFile {
  std::string id;
  std::string name;
  std::uint64_t size = 0;
  std::string mime;
  std::string sha256;
  std::optional<std::string> local_path;
  std::optional<std::string> preview_path;
  bool operator==(const ChatFile&) const = default;
};

struct ChatMessage {
  std::optional<std::uint64_t> seq;          // present once the service stored it
  std::optional<std::uint64_t> received_at;  // ms since the Unix epoch
  std::optional<std::uint64_t> edited_at;
  std::string id;
  std::string channel = "generale";
  std::string user;
  std::string name;
  std::string text;
  std::vector<std::string> mentions;
  std::optional<std::string> to;
  std::optional<ChatFile> file;
  std::optional<std::string> reply_to;  // non-empty only
  std::uint64_t ts = 0;
  bool dm = false;
  // Local only: set on our own copy of a message the service refused.
  bool send_failed = false;
  bool operator==(const ChatMessage&) const = default;
};

struct ChatSuggestion {
  std::string id;
  std::string title;
  std::string body;
  std::string channel = "progetto";
  std::optional<std::string> file_path;
  std::optional<std::string> proposed_text;
  bool operator==(const ChatSuggestion&) const = default;
};

struct ChatDevice {
  std::string id;
  std::string device;
  std::uint64_t last_used = 0;
  bool current = false;
  bool operator==(const ChatDevice&) const = default;
};

// The empty snapshot (held before anything arrived) is the default value:
// every text and list empty, `proactive_enabled` true. The decoder's own
// defaults differ (see parse_chat_snapshot).
struct ChatSnapshot {
  std::string auth;
  std::string email;
  std::string workspace;
  std::vector<ChatWorkspace> workspaces;
  std::string host;
  std::vector<std::string> relay_urls;
  std::string org;
  std::string device;
  std::string user;
  std::string name;
  std::vector<std::string> channels;
  std::vector<std::string> muted_channels;
  std::vector<ChatPeer> peers;
  std::vector<ChatMessage> messages;
  std::vector<ChatSuggestion> suggestions;
  std::vector<ChatDevice> devices;
  std::optional<std::string> last_error;
  std::int32_t utc_offset_minutes = 0;
  bool connected = false;
  bool proactive_enabled = true;
  bool operator==(const ChatSnapshot&) const = default;
};

// What a reader that cannot use the shared snapshot draws from: empty, with
// suggestions off.
ChatSnapshot fallback_chat_snapshot();

// The decoder: "Invalid chat snapshot" when `value` is not an object. Missing
// or mistyped keys give: auth "signed_out", org "torvale-internal", channels
// ["generale"] (an empty array stays empty), proactive_enabled true, the
// rest empty, zero, false or absent. Unsigned fields take only the reader's
// unsigned integers (4.0, -1 and 2^64 read as missing); the UTC offset takes
// an integer that fits 32 signed bits, else 0.
std::expected<ChatSnapshot, std::string> parse_chat_snapshot(k7_json::JsonRef value);

// One list element each, by its record's table (a non-object element gives
// all defaults; a workspace without a string "org" gives nullopt).
std::optional<ChatWorkspace> decode_chat_workspace(k7_json::JsonRef value);
ChatPeer decode_chat_peer(k7_json::JsonRef value);
ChatMessage decode_chat_message(k7_json::JsonRef value);
ChatSuggestion decode_chat_suggestion(k7_json::JsonRef value);
ChatDevice decode_chat_device(k7_json::JsonRef value);

// The snapshot as the service writes it (every field; `send_failed` left
// out): the fake service's answers and the command-line tool's output.
k7_json::JsonValue chat_snapshot_to_json(const ChatSnapshot& snapshot);
k7_json::JsonValue chat_message_to_json(const ChatMessage& message);

}  // namespace k7_chat_client
