// k7_engine: sessions as the engine reports them.
//
// `SessionHeader` is what session lists, created and forked sessions are
// reduced to; `EngineSession` is the full record of the single-session read.
// Session lists are held in the session order: newest creation time first,
// then ascending id number, then the order the engine returned them in.
//
// All functions are pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_engine/json_read.hpp"

namespace k7_engine {

struct SessionHeader {
  std::string id;     // "id": "ses_" and at least one more byte
  std::string title;  // "title"; "Untitled session" when absent; may be empty

  friend bool operator==(const SessionHeader&, const SessionHeader&) = default;
};

struct EngineSession {
  std::string id;
  std::string title;
  std::optional<std::string> agent;               // "agent" (typed when present)
  std::optional<ModelRef> model;                  // "model" (decoded when present)
  std::optional<std::string> project_id;          // "projectID" when it is a text
  std::optional<MessageCost> cost;                // "cost" + "tokens" of the session object
  std::optional<std::string> revert_message_id;  // "revert" -> "messageID" when a text

  friend bool operator==(const EngineSession&, const EngineSession&) = default;
};

// Reads "id" (required text, then the session id rule), then "title": absent
// gives "Untitled session", a text is taken as is (empty included), any other
// value (null included) fails with "Invalid Engine session title".
std::expected<SessionHeader, std::string> decode_session_header(JsonRef value);

// The decoding half of the single-session read: `data` is the answer's
// "data" member (pass null when the answer has none). Checks, in order:
// "id" is a text (missing-string text for "id"); it equals `requested_id`
// byte for byte ("Engine session response identity mismatch", before the
// prefix rule); the header; "agent" typed when present; "model" decoded when
// present. "projectID", the cost and "revert"."messageID" never fail.
std::expected<EngineSession, std::string> decode_fetched_session(JsonRef data,
                                                                 std::string_view requested_id);

// Ordering key 1: "time"."created" as a signed 64-bit integer. Integers in
// range are used as is; larger unsigned integers and doubles are truncated
// toward zero and saturated to the int64 bounds. nullopt when the value is
// not an object, a member is missing, or "created" is not a number.
std::optional<std::int64_t> session_created_time(JsonRef value);

// Ordering key 2: for an id of exactly 30 bytes beginning with "ses_" whose
// next 12 bytes are hexadecimal digits (either case), those digits read as a
// number (at most 48 bits); nullopt otherwise.
std::optional<std::uint64_t> session_id_timestamp(std::string_view id);

// One entry to sort: the value's position in the received list and a view
// of the value (never copied).
struct SessionEntry {
  std::size_t position = 0;
  JsonRef value;
};

// Orders `entries` in place by the session order: (1) both have creation
// times that differ: the larger first; (2) both have id numbers that differ:
// the smaller first; (3) the smaller position first. The comparison is not
// transitive when only some entries carry a creation time; the sort is our
// own stable merge sort, which never fails or loses an entry on such input
// (the resulting order is then one valid merge outcome).
// Cost: O(n log n) comparisons; keys are read once per entry.
void sort_session_values(std::span<SessionEntry> entries);

// The project's session list: `values` are the elements of every page's
// "data" array in the order received. Pairs each with its position, sorts
// them, then decodes each header in sorted order; the first failure (in
// sorted order) is the result.
std::expected<std::vector<SessionHeader>, std::string> decode_session_list(
    std::span<const JsonRef> values);

// {"id":…,"title":…}
JsonValue to_json(const SessionHeader& header);
// {"id","title","agent"?,"model"?,"project_id"?,"cost"?,"revert_message_id"?}
JsonValue to_json(const EngineSession& session);

}  // namespace k7_engine
