/*
 * Reads one engine event into an EngineEventReading. The type name comes first and decides whether
 * "data" is needed; then the session decides whether the event is ignored, and only after that are
 * the type's own members read, picked by a bit set from reads_of. The reading order is part of the
 * behaviour, since the first failure is the one reported. The small readers are also usable alone,
 * and read_engine_event is built from them, so both ways give the same texts and rules.
 */
#include "client/k7_engine/event.hpp"

#include <utility>
#include <vector>

namespace k7_engine {

namespace {

using Type = EngineEventType;

// Position i is the wire name of enumerator i, used in both directions, so this list and the enum
// must change together.
constexpr std::array<std::string_view, kEngineEventTypeCount> kNames{
    "server.connected",
    "provider.updated",
    "model.updated",
    "credential.updated",
    "credential.switched",
    "integration.updated",
    "permission.asked",
    "permission.replied",
    "form.created",
    "form.replied",
    "form.cancelled",
    "session.renamed",
    "session.synthetic",
    "session.instructions.updated",
    "session.agent.selected",
    "session.model.selected",
    "session.skill.activated",
    "session.usage.updated",
    "session.shell.started",
    "session.step.started",
    "session.step.ended",
    "session.step.failed",
    "session.text.started",
    "session.text.delta",
    "session.text.ended",
    "session.reasoning.started",
    "session.reasoning.delta",
    "session.reasoning.ended",
    "session.tool.input.started",
    "session.tool.input.delta",
    "session.tool.input.ended",
    "session.tool.called",
    "session.tool.progress",
    "session.tool.success",
    "session.tool.failed",
    "session.execution.started",
    "session.execution.succeeded",
    "session.execution.failed",
    "session.execution.interrupted",
    "session.compaction.started",
    "session.compaction.ended",
    "session.compaction.failed",
    "session.revert.staged",
    "session.revert.committed",
    "session.revert.cleared",
    "session.inbox.enqueued",
    "session.inbox.delivered",
    "session.inbox.cancelled",
    "session.inbox.delivery.changed",
};
// Ties the last enumerator to the table size. Too few names would still compile and leave empty
// texts at the end, so the list itself needs a check by eye.
static_assert(static_cast<std::size_t>(Type::session_inbox_delivery_changed) + 1 == kEngineEventTypeCount);

// The members read after the session comparison, per type, in reading order.
enum Reads : unsigned {
  // The other values are single bits, joined with | into one set per type: session.text.delta
  // reads kAssistant | kOrdinal | kDelta, which is 1 + 2 + 8 = 11.
  kNone = 0,
  kAssistant = 1u << 0,   // "assistantMessageID"
  kOrdinal = 1u << 1,     // "ordinal"
  kToolId = 1u << 2,      // "id" of "data"
  kDelta = 1u << 3,       // "delta"
  kText = 1u << 4,        // "text"
  kTitle = 1u << 5,       // "title"
  kAnnounced = 1u << 6,   // the announced message id
  kUsage = 1u << 7,       // "cost" + "tokens"
  kError = 1u << 8,       // "error"
  kRevert = 1u << 9,      // "revert" -> "messageID"
  kInboxId = 1u << 10,    // "inboxID"
  kInboxItem = 1u << 11,  // "item" (with "inboxID")
  kDelivery = 1u << 12,   // "delivery"
  kMetadata = 1u << 13,   // "metadata"
};

// The one place that says which members a type needs. announces_message relies on it too, so
// adding kAnnounced to a type here also makes it announce a message.
unsigned reads_of(Type type) {
  switch (type) {
    case Type::session_renamed:
      return kTitle;
    case Type::session_synthetic:
    case Type::session_instructions_updated:
    case Type::session_skill_activated:
    case Type::session_shell_started:
    case Type::session_compaction_started:
      return kAnnounced;
    case Type::session_usage_updated:
      return kUsage;
    case Type::session_step_started:
    case Type::session_step_ended:
    case Type::session_step_failed:
    case Type::session_tool_input_started:
    case Type::session_tool_input_ended:
    case Type::session_tool_called:
    case Type::session_tool_success:
    case Type::session_tool_failed:
      return kAssistant;
    case Type::session_text_started:
    case Type::session_reasoning_started:
      return kAssistant | kOrdinal;
    case Type::session_text_delta:
    case Type::session_reasoning_delta:
      return kAssistant | kOrdinal | kDelta;
    case Type::session_text_ended:
    case Type::session_reasoning_ended:
      return kAssistant | kOrdinal | kText;
    case Type::session_tool_input_delta:
      return kAssistant | kToolId | kDelta;
    case Type::session_tool_progress:
      return kAssistant | kToolId | kMetadata;
    case Type::session_execution_failed:
    case Type::session_compaction_failed:
      return kError;
    case Type::session_revert_staged:
    case Type::session_revert_cleared:
      return kRevert;
    case Type::session_inbox_enqueued:
      return kInboxId | kInboxItem;
    case Type::session_inbox_delivered:
    case Type::session_inbox_cancelled:
      return kInboxId;
    case Type::session_inbox_delivery_changed:
      return kInboxId | kDelivery;
    // Types without members of their own to read, such as session.execution.started or
    // session.compaction.ended, and the server, catalog, permission and form families.
    default:
      return kNone;
  }
}

// Only chooses the error text for a missing ordinal, so the text answer for unrelated types has no
// effect: reads_of asks for an ordinal only for text and reasoning events.
OrdinalOf ordinal_of(Type type) {
  switch (type) {
    case Type::session_reasoning_started:
    case Type::session_reasoning_delta:
    case Type::session_reasoning_ended:
      return OrdinalOf::reasoning;
    default:
      return OrdinalOf::text;
  }
}

// The one empty object that a "data" of another kind reads as.
k7_json::JsonRef empty_object() {
  // Static, because the returned reference must still point to a live value after the call.
  static const JsonValue empty = JsonValue::object({});
  return empty;
}

// Copies the text, so the reading does not depend on the lifetime of the event.
std::expected<std::string, std::string> required_text(JsonRef value, std::string_view key) {
  auto text = json_str_field(value, key);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

}  // namespace

std::string_view event_type_name(EngineEventType type) {
  const auto i = static_cast<std::size_t>(type);
  // A value outside the table, such as one cast from a bad number, gives an empty text instead of
  // reading past the end.
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

// Exact comparison over the table. No match is not an error: read_engine_event keeps the raw name
// and leaves known empty.
std::optional<EngineEventType> event_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<EngineEventType>(i);
  }
  return std::nullopt;
}

// Works by enum ranges, so each test relies on the ones before it: form.replied lies beyond
// permission.replied but not beyond form.cancelled, which makes it form. A new type must be placed
// inside its family's range; anything after form.cancelled counts as session.
EventFamily event_family(EngineEventType type) {
  if (type == Type::server_connected) return EventFamily::server;
  if (type <= Type::integration_updated) return EventFamily::catalog;
  if (type <= Type::permission_replied) return EventFamily::permission;
  if (type <= Type::form_cancelled) return EventFamily::form;
  return EventFamily::session;
}

// An unknown type counts as needing data, because its session must still be compared before it can
// be ignored or passed on.
bool event_needs_data(std::optional<EngineEventType> type) {
  if (!type) return true;
  const auto family = event_family(*type);
  return family != EventFamily::server && family != EventFamily::catalog;
}

bool is_execution_event(EngineEventType type) {
  return type == Type::session_execution_started || type == Type::session_execution_succeeded ||
         type == Type::session_execution_failed || type == Type::session_execution_interrupted;
}

bool announces_message(EngineEventType type) { return (reads_of(type) & kAnnounced) != 0; }

std::expected<std::string_view, std::string> read_event_type(JsonRef event) { return json_str_field(event, "type"); }

// Absent and malformed are kept apart: no "data" is an error, while "data": 5 reads as an empty
// object and fails or is ignored later, when its session id is looked for.
std::expected<JsonRef, std::string> read_event_data(JsonRef event) {
  const auto data = event.find("data");
  if (!data) return std::unexpected(std::string("Engine event missing data"));
  if (!data->is_object()) return empty_object();
  return *data;
}

std::expected<std::string_view, std::string> read_event_session_id(JsonRef data) {
  return json_str_field(data, "sessionID");
}

// False when no session is open, and also when "sessionID" is missing or not a text. Neither case
// is an error, unlike read_event_session_id.
bool event_for_session(JsonRef data, std::optional<std::string_view> opened) {
  if (!opened) return false;
  const auto id = data.get("sessionID").as_string();
  return id && *id == *opened;
}

std::expected<std::uint64_t, std::string> read_event_ordinal(JsonRef data, OrdinalOf of) {
  // Goes through read_unsigned, so an ordinal that it does not accept gives the same error text as
  // a missing one.
  if (auto ordinal = read_unsigned(data.get("ordinal"))) return *ordinal;
  return std::unexpected(std::string(of == OrdinalOf::text ? "Engine text event missing ordinal"
                                                           : "Engine reasoning event missing ordinal"));
}

std::expected<std::string_view, std::string> read_event_id(JsonRef event) {
  auto id = json_str_field(event, "id");
  if (!id) return id;
  // The id must pass check_event_id as well as be a text, so callers can derive a message id from
  // it.
  if (auto ok = check_event_id(*id); !ok) return std::unexpected(std::move(ok.error()));
  return id;
}

// Swaps the first four characters for "msg_": "evt_ab12" becomes "msg_ab12". The prefix is not
// compared here.
std::string derived_message_id(std::string_view event_id) {
  std::string id = "msg_";
  // Ids of four characters or fewer give just "msg_". For a shorter one, substr(4) would throw.
  if (event_id.size() > 4) id.append(event_id.substr(4));
  return id;
}

std::expected<std::optional<std::string>, std::string> read_announced_message_id(JsonRef event, JsonRef data,
                                                                               EngineEventType type) {
  if (!announces_message(type)) return std::nullopt;
  // Instructions without a text announce no message. This is tested before the id is read, so such
  // an event succeeds even when its id is bad.
  if (type == Type::session_instructions_updated && !data.get("text").is_string()) return std::nullopt;
  auto id = read_event_id(event);
  if (!id) return std::unexpected(std::move(id.error()));
  // A compaction prefers its "inputID" over the derived id. The event id was checked above either
  // way, so an event with an invalid id fails even when "inputID" is present.
  if (type == Type::session_compaction_started) {
    if (auto input = data.get("inputID").as_string()) return std::string(*input);
  }
  return derived_message_id(*id);
}

std::expected<JsonRef, std::string> read_event_form(JsonRef data) {
  if (auto form = data.find("form")) return *form;
  return std::unexpected(std::string("Engine form event missing form"));
}

// Success can still hold none, when decode_inbox_item yields no item; callers must keep that apart
// from an error.
std::expected<std::optional<InboxItem>, std::string> read_event_inbox_item(JsonRef data) {
  auto id = json_str_field(data, "inboxID");
  if (!id) return std::unexpected(std::move(id.error()));
  return decode_inbox_item(*id, data.get("item"));
}

std::expected<InboxDelivery, std::string> read_event_delivery(JsonRef data) { return decode_inbox_delivery(data); }

std::string read_event_error(JsonRef data) { return decode_engine_error(data.get("error")); }

std::optional<MessageCost> read_event_usage(JsonRef data) { return decode_message_cost(data); }

// Missing or non-text members on the path give none, so a revert event without a message id is
// valid.
std::optional<std::string_view> read_event_revert_message_id(JsonRef data) {
  return data.get("revert").get("messageID").as_string();
}

std::expected<EngineEventReading, std::string> read_engine_event(const JsonValue& event,
                                                                 std::optional<std::string_view> opened) {
  EngineEventReading out;
  auto type_name = read_event_type(event);
  if (!type_name) return std::unexpected(std::move(type_name.error()));
  out.type = std::string(*type_name);
  out.known = event_type_from_name(*type_name);
  // Server and catalog events end here with type and known only. Their "data" is not looked at, so
  // its absence is no error.
  if (!event_needs_data(out.known)) return out;

  auto data_read = read_event_data(event);
  if (!data_read) return std::unexpected(std::move(data_read.error()));
  const JsonRef data = *data_read;
  const auto fail = [](std::string text) { return std::unexpected(std::move(text)); };

  // Checked before the session comparison, so a form.created event without "form" fails even when
  // it belongs to another session. The form itself is not stored in the reading.
  if (out.known == Type::form_created) {
    if (auto form = read_event_form(data); !form) return fail(std::move(form.error()));
  }
  // Execution events are read for every session, opened or not, and so are not marked ignored. In
  // exchange their "sessionID" is required.
  if (out.known && is_execution_event(*out.known)) {
    auto session = read_event_session_id(data);
    if (!session) return fail(std::move(session.error()));
    out.session_id = std::string(*session);
  } else {
    if (!event_for_session(data, opened)) {
      // An ignored reading keeps its type and known but no session id, and the type's own members
      // are left unread, so faults in them go unreported.
      out.ignored = true;
      return out;
    }
    out.session_id = std::string(*opened);
  }
  // An unknown type for the opened session is passed on with its name and session id; there is no
  // member list to read for it.
  if (!out.known) return out;

  const Type type = *out.known;
  const unsigned reads = reads_of(type);
  // Does nothing and succeeds when the flag is not set, so the calls below can stand in a fixed
  // order for all types. A field left empty therefore means the type does not read it.
  const auto text_member = [&](unsigned flag, std::string_view key,
                               std::optional<std::string>& field) -> std::expected<void, std::string> {
    if ((reads & flag) == 0) return {};
    auto text = required_text(data, key);
    if (!text) return std::unexpected(std::move(text.error()));
    field = std::move(*text);
    return {};
  };

  // From here on the order settles which error wins: a session.text.delta that lacks both
  // "ordinal" and "delta" reports the ordinal.
  if (auto r = text_member(kTitle, "title", out.title); !r) return fail(std::move(r.error()));
  if (reads & kAnnounced) {
    auto id = read_announced_message_id(event, data, type);
    if (!id) return fail(std::move(id.error()));
    // Can assign none without failing, as for updated instructions that carry no text.
    out.message_id = std::move(*id);
  }
  // Absent or unreadable usage leaves the field empty and does not fail the event.
  if (reads & kUsage) out.usage = read_event_usage(data);
  if (auto r = text_member(kAssistant, "assistantMessageID", out.assistant_message_id); !r) {
    return fail(std::move(r.error()));
  }
  if (reads & kOrdinal) {
    auto ordinal = read_event_ordinal(data, ordinal_of(type));
    if (!ordinal) return fail(std::move(ordinal.error()));
    out.ordinal = *ordinal;
  }
  if (auto r = text_member(kToolId, "id", out.tool_call_id); !r) return fail(std::move(r.error()));
  if (auto r = text_member(kDelta, "delta", out.delta); !r) return fail(std::move(r.error()));
  if (auto r = text_member(kText, "text", out.text); !r) return fail(std::move(r.error()));
  // No error path here: a tool progress event without "metadata" does not fail.
  if (reads & kMetadata) out.metadata = event.share(data.get("metadata"));
  if (reads & kError) out.error = read_event_error(data);
  if (reads & kRevert) {
    if (auto id = read_event_revert_message_id(data)) out.revert_message_id = std::string(*id);
  }
  if (auto r = text_member(kInboxId, "inboxID", out.inbox_id); !r) return fail(std::move(r.error()));
  if (reads & kInboxItem) {
    auto item = read_event_inbox_item(data);
    if (!item) return fail(std::move(item.error()));
    // The field is an optional inside an optional: the outer one says that the type reads an item,
    // the inner one whether an item was decoded.
    out.inbox_item = std::move(*item);
  }
  if (reads & kDelivery) {
    auto delivery = read_event_delivery(data);
    if (!delivery) return fail(std::move(delivery.error()));
    out.delivery = *delivery;
  }
  return out;
}

// Writes type, known and ignored for every reading and the other members only when set, so an
// ignored event gives just those three. known becomes a boolean; an unknown type is still
// recognisable by its raw name in "type".
JsonValue to_json(const EngineEventReading& reading) {
  std::vector<std::pair<std::string, JsonValue>> m;
  m.emplace_back("type", JsonValue::of_string(reading.type));
  m.emplace_back("known", JsonValue::of_bool(reading.known.has_value()));
  m.emplace_back("ignored", JsonValue::of_bool(reading.ignored));
  const auto text = [&](const char* key, const std::optional<std::string>& v) {
    if (v) m.emplace_back(key, JsonValue::of_string(*v));
  };
  text("session_id", reading.session_id);
  text("assistant_message_id", reading.assistant_message_id);
  if (reading.ordinal) m.emplace_back("ordinal", JsonValue::of_unsigned(*reading.ordinal));
  text("tool_call_id", reading.tool_call_id);
  text("delta", reading.delta);
  text("text", reading.text);
  text("title", reading.title);
  text("message_id", reading.message_id);
  text("inbox_id", reading.inbox_id);
  if (reading.inbox_item) {
    // null stands for an item that was read but not decoded, while a missing member means that the
    // type reads no item.
    m.emplace_back("inbox_item", *reading.inbox_item ? to_json(**reading.inbox_item) : JsonValue::null());
  }
  if (reading.delivery) m.emplace_back("delivery", JsonValue::of_string(inbox_delivery_name(*reading.delivery)));
  text("error", reading.error);
  if (reading.usage) m.emplace_back("usage", to_json(*reading.usage));
  text("revert_message_id", reading.revert_message_id);
  if (reading.metadata) m.emplace_back("metadata", *reading.metadata);
  return JsonValue::object(std::move(m));
}

}  // namespace k7_engine
