// Events of the engine's feed.
//
// Each event is one JSON object: "type" names an `EngineEventType`, "data"
// carries the type's members and, for the types that announce a message,
// "id" is the event id ("evt_" + suffix; the message is "msg_" + the same
// suffix). Events are not decoded up front: the feed projection keeps the
// parsed object and reads members on demand with the readers below, each of
// which applies one rule and yields its exact failure text, so a member of a
// type the projection ignores is never checked.
//
// `read_engine_event` applies the whole table of members per type in reading
// order; it serves tools, tests and fuzzing, and shows the order the readers
// are meant to be called in.
//
// Pure functions over values the caller owns; any thread. Views returned
// borrow from the event's document.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/k7_engine/attachment.hpp"
#include "client/k7_engine/json_read.hpp"
#include "client/k7_json/json.hpp"

namespace k7_engine {

// The 49 type names the engine sends, in family order.
enum class EngineEventType : std::uint8_t {
  // server
  server_connected,               // "server.connected"
  // catalog
  provider_updated,               // "provider.updated"
  model_updated,                  // "model.updated"
  credential_updated,             // "credential.updated"
  credential_switched,            // "credential.switched"
  integration_updated,            // "integration.updated"
  // permission
  permission_asked,               // "permission.asked"
  permission_replied,             // "permission.replied"
  // form
  form_created,                   // "form.created"
  form_replied,                   // "form.replied"
  form_cancelled,                 // "form.cancelled"
  // session
  session_renamed,                // "session.renamed"
  session_synthetic,              // "session.synthetic"
  session_instructions_updated,   // "session.instructions.updated"
  session_agent_selected,         // "session.agent.selected"
  session_model_selected,         // "session.model.selected"
  session_skill_activated,        // "session.skill.activated"
  session_usage_updated,          // "session.usage.updated"
  session_shell_started,          // "session.shell.started"
  session_step_started,           // "session.step.started"
  session_step_ended,             // "session.step.ended"
  session_step_failed,            // "session.step.failed"
  session_text_started,           // "session.text.started"
  session_text_delta,             // "session.text.delta"
  session_text_ended,             // "session.text.ended"
  session_reasoning_started,      // "session.reasoning.started"
  session_reasoning_delta,        // "session.reasoning.delta"
  session_reasoning_ended,        // "session.reasoning.ended"
  session_tool_input_started,     // "session.tool.input.started"
  session_tool_input_delta,       // "session.tool.input.delta"
  session_tool_input_ended,       // "session.tool.input.ended"
  session_tool_called,            // "session.tool.called"
  session_tool_progress,          // "session.tool.progress"
  session_tool_success,           // "session.tool.success"
  session_tool_failed,            // "session.tool.failed"
  session_execution_started,      // "session.execution.started"
  session_execution_succeeded,    // "session.execution.succeeded"
  session_execution_failed,       // "session.execution.failed"
  session_execution_interrupted,  // "session.execution.interrupted"
  session_compaction_started,     // "session.compaction.started"
  session_compaction_ended,       // "session.compaction.ended"
  session_compaction_failed,      // "session.compaction.failed"
  session_revert_staged,          // "session.revert.staged"
  session_revert_committed,       // "session.revert.committed"
  session_revert_cleared,         // "session.revert.cleared"
  session_inbox_enqueued,         // "session.inbox.enqueued"
  session_inbox_delivered,        // "session.inbox.delivered"
  session_inbox_cancelled,        // "session.inbox.cancelled"
  session_inbox_delivery_changed, // "session.inbox.delivery.changed"
};

inline constexpr std::size_t kEngineEventTypeCount = 49;

enum class EventFamily : std::uint8_t { server, catalog, permission, form, session };

// The wire name of a type ("session.text.delta").
std::string_view event_type_name(EngineEventType type);

// The type of a wire name, compared as a whole, byte for byte (letter case
// counts); nullopt for a name outside the list, which is no error.
std::optional<EngineEventType> event_type_from_name(std::string_view name);

EventFamily event_family(EngineEventType type);

// False for the server and catalog types, which are read without "data";
// true for every other type, an unknown one included.
bool event_needs_data(std::optional<EngineEventType> type);

// The four execution types: their "sessionID" is required and they concern
// every session, not only the opened one.
bool is_execution_event(EngineEventType type);

// The types whose event announces a message with an id derived from the
// event id: session.synthetic, session.shell.started,
// session.skill.activated, session.compaction.started and
// session.instructions.updated (the last only when its "text" is a text).
bool announces_message(EngineEventType type);

// ---------------------------------------------------------------------------
// Readers, one per rule.

// The event's required text "type" ("Engine JSON missing string type").
std::expected<std::string_view, std::string> read_event_type(k7_json::JsonRef event);

// The event's "data": absent fails with "Engine event missing data"; a
// present value that is not an object (null included) reads as an object
// without members.
std::expected<k7_json::JsonRef, std::string> read_event_data(k7_json::JsonRef event);

// The required text "sessionID" of "data" ("Engine JSON missing string
// sessionID"), as the execution types read it.
std::expected<std::string_view, std::string> read_event_session_id(k7_json::JsonRef data);

// The session comparison: true when "data"'s "sessionID" is a text equal,
// byte for byte, to `opened` (nullopt: no session is opened, never equal).
bool event_for_session(k7_json::JsonRef data, std::optional<std::string_view> opened);

// Which part an ordinal counts.
enum class OrdinalOf : std::uint8_t { text, reasoning };

// "data"'s "ordinal": a number literal holding a non-negative integer with
// no fraction, exponent or sign (0 .. 2^64-1). Anything else, or a missing
// member, fails with "Engine text event missing ordinal" or "Engine
// reasoning event missing ordinal".
std::expected<std::uint64_t, std::string> read_event_ordinal(k7_json::JsonRef data, OrdinalOf of);

// The event's own "id": required text ("Engine JSON missing string id"),
// beginning with "evt_" ("Invalid Engine event ID").
std::expected<std::string_view, std::string> read_event_id(k7_json::JsonRef event);

// "msg_" followed by `event_id` without its "evt_" prefix. `event_id` must
// have passed read_event_id.
std::string derived_message_id(std::string_view event_id);

// The id of the message an event of `type` announces, read in this order:
// for session.instructions.updated nothing unless "data"'s "text" is a text;
// then the event id (read_event_id); for session.compaction.started a text
// "inputID" of "data" takes precedence over the derived id. nullopt for the
// types that announce nothing.
std::expected<std::optional<std::string>, std::string> read_announced_message_id(k7_json::JsonRef event,
                                                                               k7_json::JsonRef data,
                                                                               EngineEventType type);

// form.created: "data" must hold a member "form" (any value, null included),
// else "Engine form event missing form". The form itself is not decoded.
std::expected<k7_json::JsonRef, std::string> read_event_form(k7_json::JsonRef data);

// session.inbox.enqueued: the required text "inboxID", then the "item"
// decoded by decode_inbox_item under that id (an absent or null item fails
// with "Engine JSON missing string type"; an item that is not of type
// "user" gives nullopt).
std::expected<std::optional<InboxItem>, std::string> read_event_inbox_item(k7_json::JsonRef data);

// session.inbox.delivery.changed: "data"'s "delivery" ("queue" or "steer",
// else "Invalid Engine inbox delivery").
std::expected<InboxDelivery, std::string> read_event_delivery(k7_json::JsonRef data);

// The failure types: "data"'s "error" as one text (absent reads as null, so
// "Error: Engine execution failed"). Never fails.
std::string read_event_error(k7_json::JsonRef data);

// session.usage.updated: "cost" and "tokens" of "data" as one MessageCost;
// nullopt (no error) when they do not read.
std::optional<MessageCost> read_event_usage(k7_json::JsonRef data);

// session.revert.staged / .cleared: "revert" -> "messageID" when a text.
std::optional<std::string_view> read_event_revert_message_id(k7_json::JsonRef data);

// ---------------------------------------------------------------------------
// Whole-event reading.

// Everything the table of an event's type reads, in reading order.
struct EngineEventReading {
  std::string type;                          // the name as received
  std::optional<EngineEventType> known;      // nullopt: a name outside the list
  bool ignored = false;                      // another session's (or no text sessionID)
  std::optional<std::string> session_id;
  std::optional<std::string> assistant_message_id;
  std::optional<std::uint64_t> ordinal;
  std::optional<std::string> tool_call_id;   // "data"'s "id"
  std::optional<std::string> delta;
  std::optional<std::string> text;
  std::optional<std::string> title;
  std::optional<std::string> message_id;     // the announced message
  std::optional<std::string> inbox_id;
  std::optional<std::optional<InboxItem>> inbox_item;  // read; inner nullopt: skipped item
  std::optional<InboxDelivery> delivery;
  std::optional<std::string> error;
  std::optional<MessageCost> usage;
  std::optional<std::string> revert_message_id;
  std::optional<k7_json::JsonValue> metadata;  // session.tool.progress (null when absent)
};

// Reads `event` as the feed projection does: "type"; "data" unless the type
// is a server or catalog one; for form.created the "form" presence; then the
// session comparison against `opened` (execution types instead require
// "sessionID" and are never ignored); then the type's members in table order.
// The first failing rule's text is the result. An ignored event reads nothing
// after the comparison.
std::expected<EngineEventReading, std::string> read_engine_event(const k7_json::JsonValue& event,
                                                                 std::optional<std::string_view> opened);

// {"type":…,"known":…,"ignored":…, then every member read, in field order}
k7_json::JsonValue to_json(const EngineEventReading& reading);

}  // namespace k7_engine
