// Permission requests: the engine asks for the user's consent before a tool
// call acts, and waits for one of three replies.
//
// Every function is pure and may be called from any thread; none throws.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_engine {

// The tool call behind a request (the only source kind the client accepts).
// Neither id has a prefix rule.
struct PermissionSource {
  std::string message_id;  // "messageID": the assistant message holding the call
  std::string call_id;     // "id": the tool call
};

struct PermissionRequest {
  std::string id;                      // "id", prefix "per"
  std::string session_id;              // "sessionID", "ses_" plus at least one byte
  std::string action;                  // "action"
  std::vector<std::string> resources;  // "resources", every element a text
  std::optional<std::string> message;  // "message" when present
  k7_json::JsonValue metadata;         // "metadata" (any kind, null too); {} when absent
  std::optional<PermissionSource> source;  // "source" when present
};

// The user's answer; the byte values are part of the command format.
enum class PermissionReply : std::uint8_t { once = 0, always = 1, reject = 2 };

// The text sent for a reply: "once", "always" or "reject".
std::string_view permission_reply_text(PermissionReply reply);

// Decodes one request. Steps, the first failure being the result:
//   "id" (required text; "Invalid Engine permission ID" without "per");
//   "sessionID" (required text; "Invalid Engine session ID" unless "ses_"
//   plus one byte or more); "action" (required text); "resources" (required
//   array; a non-text element fails with "Invalid permission resource");
//   "message" (when present, null included, must be a text); "metadata"
//   (copied; {} when absent); "source" (when present, null included: required
//   text "type" which must be "tool", else "Unsupported permission source";
//   then required texts "messageID" and "id").
// The metadata shares `value`'s document.
std::expected<PermissionRequest, std::string> decode_permission_request(const k7_json::JsonValue& value);

// Decodes the elements of `list` (the "data" array of a session's
// pending-permissions answer; a non-array gives no requests) in order; a
// request whose session id differs from `session_id` byte for byte fails the
// whole list with "Engine permission session mismatch". The first failure of
// either kind is the result; no partial list.
std::expected<std::vector<PermissionRequest>, std::string> collect_pending_permissions(
    const k7_json::JsonValue& list, std::string_view session_id);

// {"id","session_id","action","resources","message"?,"metadata","source"?:
//  {"message_id","call_id"}}
k7_json::JsonValue to_json(const PermissionRequest& request);

}  // namespace k7_engine
