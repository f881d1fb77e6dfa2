/*
 * Turns the engine's JSON for permission requests into typed values, and those values into JSON
 * with the client's own member names. A list is taken apart element by element; each element is
 * decoded field by field, with its optional source, and then compared with the expected session.
 * The first failure ends the work and its text is passed up unchanged. No state is kept between
 * calls.
 */
#include "client/k7_engine/permission.hpp"

#include <utility>

#include "client/k7_engine/json_read.hpp"

namespace k7_engine {

using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

// The type is tested before the ids are read, so another kind of source gives the unsupported text
// even when its ids are missing as well.
std::expected<PermissionSource, std::string> decode_source(JsonRef source) {
  auto type = json_str_field(source, "type");
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type != "tool") return std::unexpected(std::string("Unsupported permission source"));
  auto message_id = json_str_field(source, "messageID");
  if (!message_id) return std::unexpected(std::move(message_id.error()));
  auto call_id = json_str_field(source, "id");
  if (!call_id) return std::unexpected(std::move(call_id.error()));
  return PermissionSource{std::string(*message_id), std::string(*call_id)};
}

}  // namespace

std::string_view permission_reply_text(PermissionReply reply) {
  switch (reply) {
    case PermissionReply::once:
      return "once";
    case PermissionReply::always:
      return "always";
    case PermissionReply::reject:
      return "reject";
  }
  // Reached only by a value outside the enumeration, such as one cast from the byte 7; it counts
  // as a refusal, not as consent.
  return "reject";
}

std::expected<PermissionRequest, std::string> decode_permission_request(const JsonValue& value) {
  PermissionRequest request;

  auto id = json_str_field(value, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto ok = check_permission_id(*id); !ok) return std::unexpected(std::move(ok.error()));
  request.id = *id;

  auto session_id = json_str_field(value, "sessionID");
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  if (auto ok = check_session_id(*session_id); !ok) return std::unexpected(std::move(ok.error()));
  request.session_id = *session_id;

  auto action = json_str_field(value, "action");
  if (!action) return std::unexpected(std::move(action.error()));
  request.action = *action;

  auto resources = json_array_field(value, "resources");
  if (!resources) return std::unexpected(std::move(resources.error()));
  for (JsonRef element : resources->elements()) {
    auto text = element.as_string();
    if (!text) return std::unexpected(std::string("Invalid permission resource"));
    request.resources.emplace_back(*text);
  }

  // The result has two layers: the outer one fails when the member is there but is not a text, the
  // inner one is empty when the member is absent. Hence the two dereferences when the text is
  // copied.
  auto message = json_opt_str_field(value, "message");
  if (!message) return std::unexpected(std::move(message.error()));
  if (*message) request.message = std::string(**message);

  if (auto metadata = value.find("metadata")) {
    request.metadata = value.share(*metadata);
  } else {
    request.metadata = JsonValue::object({});
  }

  if (auto source = value.find("source")) {
    auto decoded = decode_source(*source);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    request.source = std::move(*decoded);
  }
  return request;
}

std::expected<std::vector<PermissionRequest>, std::string> collect_pending_permissions(
    const JsonValue& list, std::string_view session_id) {
  std::vector<PermissionRequest> out;
  // A success with no requests, so the caller cannot tell a non-array from an empty list.
  if (!list.is_array()) return out;
  out.reserve(list.size());
  for (JsonRef element : list.elements()) {
    // share turns the borrowed element into a JsonValue, the form from which the decoder can share
    // the metadata in its turn.
    auto request = decode_permission_request(list.share(element));
    if (!request) return std::unexpected(std::move(request.error()));
    if (request->session_id != session_id) {
      return std::unexpected(std::string("Engine permission session mismatch"));
    }
    out.push_back(std::move(*request));
  }
  return out;
}

// The output cannot be fed back to decode_permission_request: it writes "session_id" where the
// decoder needs "sessionID", and its source has no "type". An absent message or source is left out
// instead of being written as null, while the metadata member is written each time.
JsonValue to_json(const PermissionRequest& request) {
  std::vector<JsonValue> resources;
  resources.reserve(request.resources.size());
  for (const auto& r : request.resources) resources.push_back(JsonValue::of_string(r));
  std::vector<std::pair<std::string, JsonValue>> members;
  members.emplace_back("id", JsonValue::of_string(request.id));
  members.emplace_back("session_id", JsonValue::of_string(request.session_id));
  members.emplace_back("action", JsonValue::of_string(request.action));
  members.emplace_back("resources", JsonValue::array(std::move(resources)));
  if (request.message) members.emplace_back("message", JsonValue::of_string(*request.message));
  members.emplace_back("metadata", request.metadata);
  if (request.source) {
    members.emplace_back("source", JsonValue::object({
                                       {"message_id", JsonValue::of_string(request.source->message_id)},
                                       {"call_id", JsonValue::of_string(request.source->call_id)},
                                   }));
  }
  return JsonValue::object(std::move(members));
}

}  // namespace k7_engine
