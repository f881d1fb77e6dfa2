// Text rules about people and messages that every part of the team chat
// shares: display labels "Name (detail)", the attachment line of a message,
// one-line previews, reply targets, "@" mentions, the "@" list's filter and
// which messages may raise a notification. Pure functions of their
// arguments (is_notifiable_message also records the ids it saw); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/k7_chat_client/snapshot.hpp"

namespace k7_chat_client {

inline constexpr std::string_view kAttachmentLineFormat = "Allegato: {}";
inline constexpr std::string_view kMessageUnavailableText = "Messaggio non disponibile";

struct DisplayName {
  std::string name;
  std::optional<std::string> detail;
  bool operator==(const DisplayName&) const = default;
};

struct MentionCandidate {
  std::string name;  // never empty
  std::string user;
  bool operator==(const MentionCandidate&) const = default;
};

struct MentionSpan {
  std::size_t start = 0;  // byte offset of the "@"
  std::size_t end = 0;    // just after the name
  std::string user;
  bool operator==(const MentionSpan&) const = default;
};

// "Anna Verdi (pc)" -> {"Anna Verdi", "pc"}; a label without a final
// " (...)" is its trimmed self.
DisplayName split_display_name(std::string_view label);

// The text without its closing "Allegato: {file name}" line (messages with a
// file only).
std::string_view message_text_without_attachment_line(const ChatMessage& message);

// The first line of the text (attachment line removed), else "Allegato: {}".
std::string message_preview_line(const ChatMessage& message);

// The author's name and preview of the message `id`, or "" and "Messaggio
// non disponibile".
std::pair<std::string, std::string> reply_target_summary(std::span<const ChatMessage> messages, std::string_view id);

// Peers then the signed-in user, by name length, longest first (stable).
std::vector<MentionCandidate> mention_candidates(const ChatSnapshot& snapshot);

// Every "@Name" at a word start that names a candidate, in text order.
std::vector<MentionSpan> find_mentions(const ChatSnapshot& snapshot, std::string_view text);
std::vector<MentionSpan> find_mentions(std::span<const MentionCandidate> candidates, std::string_view text);

// Whether the peer belongs in the "@" list for `query` (already lower-cased).
bool peer_matches_query(std::string_view query, const ChatPeer& peer);

// `text` without trailing Unicode white space (cost: the trailing part only).
std::string_view trim_end_white_space(std::string_view text);


// Whether the message may notify: first sight of its id (recorded in
// `seen`), not the user's own, not older than `start_ms` (its receive time,
// else its time stamp) and not in `shown_channel`.
bool is_notifiable_message(const ChatMessage& message, std::unordered_set<std::string>& seen, std::string_view user,
                           std::uint64_t start_ms, std::optional<std::string_view> shown_channel);

// Unicode alphanumerics as the chat reads them: ASCII letters and digits,
// Alphabetic or Numeric.
bool is_alphanumeric(char32_t cp);

}  // namespace k7_chat_client
