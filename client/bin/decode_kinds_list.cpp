// Kinds of attachments, inbox items, permissions, the catalog, integrations
// and statistics.
#include <utility>

#include "client/bin/decode_kinds.hpp"
#include "client/k7_engine/attachment.hpp"
#include "client/k7_engine/catalog.hpp"
#include "client/k7_engine/integration.hpp"
#include "client/k7_engine/json_read.hpp"
#include "client/k7_engine/permission.hpp"
#include "client/k7_engine/stats.hpp"

namespace k7_decode {

namespace {

using k7_json::JsonRef;
using k7_json::JsonValue;
using Result = std::expected<JsonValue, std::string>;

// Keeps order and duplicates; an empty list prints as an empty array, not as null.
JsonValue texts_json(const std::vector<std::string>& texts) {
  std::vector<JsonValue> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(JsonValue::of_string(t));
  return JsonValue::array(std::move(out));
}

// Turns a decoder's result into the printed value.
template <typename T, typename Print>
Result print(std::expected<T, std::string> decoded, Print to_value) {
  // The error text passes through unchanged, because the command line prints it as it is. to_value
  // runs only on a decoded value.
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return to_value(*decoded);
}

// An empty optional becomes JSON null and still counts as success, so the command exits with 0 and
// not 1.
template <typename T>
JsonValue optional_json(const std::optional<T>& value) {
  return value ? k7_engine::to_json(*value) : JsonValue::null();
}

Result decode_attachments_kind(const JsonValue& v, const DecodeArgs&) {
  return k7_json::to_json_array(k7_engine::decode_attachments(v));
}

// The decoder returns plain strings with no room for an error, so this kind cannot refuse a text
// that parsed as JSON.
Result decode_attachment_names_kind(const JsonValue& v, const DecodeArgs&) {
  return texts_json(k7_engine::decode_attachment_names(v));
}

// The decoder takes the id apart from the body, so the id is read from the item itself first. If
// that read fails, its error is the answer and the decoder is not called. An item decoded to
// nothing prints null.
Result decode_inbox_item_kind(const JsonValue& v, const DecodeArgs&) {
  auto id = k7_engine::json_str_field(v, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  return print(k7_engine::decode_inbox_item(*id, v),
               [](const auto& item) { return optional_json(item); });
}

Result decode_permission_request_kind(const JsonValue& v, const DecodeArgs&) {
  return print(k7_engine::decode_permission_request(v), [](const auto& r) { return k7_engine::to_json(r); });
}

// FILE: {"data": [...]} pending-permission answer; --id is the session asked
// for.
Result collect_pending_permissions_kind(const JsonValue& v, const DecodeArgs& args) {
  // Only the array inside the answer goes to the collector, so a failure to read "data" is
  // reported before any permission is looked at.
  auto data = k7_engine::json_array_field(v, "data");
  if (!data) return std::unexpected(std::move(data.error()));
  // Leaving out --id is not an error here: value_or supplies a fallback, and the collector is
  // called either way.
  return print(k7_engine::collect_pending_permissions(v.share(*data), args.id.value_or("")),
               [](const auto& list) { return k7_json::to_json_array(list); });
}

Result decode_agents_kind(const JsonValue& v, const DecodeArgs&) {
  return print(k7_engine::decode_agents(v), [](const auto& list) { return k7_json::to_json_array(list); });
}

Result decode_models_kind(const JsonValue& v, const DecodeArgs&) {
  return print(k7_engine::decode_models(v), [](const auto& list) { return k7_json::to_json_array(list); });
}

// Has three outcomes: a decoder error gives exit code 1, an answer without a default prints null,
// and a default prints as its own record.
Result decode_default_model_kind(const JsonValue& v, const DecodeArgs&) {
  return print(k7_engine::decode_default_model(v), [](const auto& ref) { return optional_json(ref); });
}

// FILE: {"agents": A, "models": M, "default": D}, the three answers of the
// catalog load; prints the catalog with its resolved default.
Result catalog_kind(const JsonValue& v, const DecodeArgs&) {
  // Filled only after all three answers have decoded, so no partial catalog is printed. With
  // several bad answers the first error in the order agents, models, default is the one reported.
  k7_engine::ModelCatalog catalog;
  auto agents = k7_engine::decode_agents(v.get("agents"));
  if (!agents) return std::unexpected(std::move(agents.error()));
  auto models = k7_engine::decode_models(v.get("models"));
  if (!models) return std::unexpected(std::move(models.error()));
  auto decoded_default = k7_engine::decode_default_model(v.get("default"));
  if (!decoded_default) return std::unexpected(std::move(decoded_default.error()));
  catalog.agents = std::move(*agents);
  catalog.models = std::move(*models);
  // Must come after the models are moved in: the default is resolved against catalog.models, and
  // the local models list has been moved from by now.
  catalog.default_model = k7_engine::resolve_default_model(*decoded_default, catalog.models);
  return k7_engine::to_json(catalog);
}

Result decode_integration_kind(const JsonValue& v, const DecodeArgs&) {
  return print(k7_engine::decode_integration(v), [](const auto& i) { return k7_engine::to_json(i); });
}

Result decode_integrations_kind(const JsonValue& v, const DecodeArgs&) {
  return print(k7_engine::decode_integrations(v), [](const auto& list) { return k7_json::to_json_array(list); });
}

// This decoder reports no error, only an empty optional, so a value it does not accept prints null
// with exit code 0.
Result decode_connect_method_kind(const JsonValue& v, const DecodeArgs&) {
  return optional_json(k7_engine::decode_connect_method(v));
}

// Works like connect_method: nothing decoded means null, not a failure.
Result decode_connect_method_field_kind(const JsonValue& v, const DecodeArgs&) {
  return optional_json(k7_engine::decode_connect_method_field(v));
}

Result decode_integration_connection_kind(const JsonValue& v, const DecodeArgs&) {
  return print(k7_engine::decode_integration_connection(v), [](const auto& c) { return k7_engine::to_json(c); });
}

// FILE: {"stats": S, "usage": U} or {"stats": S, "usage_error": "…"}.
Result decode_session_stats_kind(const JsonValue& v, const DecodeArgs&) {
  // Starts out as the "usage" value and is replaced by an error when "usage_error" holds a string,
  // so the error wins if both keys are present. For example, {"stats": S, "usage_error":
  // "timeout"} calls the decoder with S and the error "timeout". What a failed usage does to the
  // result is left to decode_session_stats.
  std::expected<JsonRef, std::string> usage = v.get("usage");
  if (auto error = v.get("usage_error").as_string()) usage = std::unexpected(std::string(*error));
  return print(k7_engine::decode_session_stats(v.get("stats"), std::move(usage)),
               [](const auto& s) { return k7_engine::to_json(s); });
}

// FILE: {"all": A, "day": D}, the "data" of the all-time and 24-hour answers.
Result stats_summary_kind(const JsonValue& v, const DecodeArgs&) {
  // Both halves go to one decoder call, so the outcome is one summary or one error text. Neither
  // key is checked here beforehand.
  return print(k7_engine::decode_stats_summary(v.get("all"), v.get("day")),
               [](const auto& s) { return k7_engine::to_json(s); });
}

Result decode_usage_breakdown_kind(const JsonValue& v, const DecodeArgs&) {
  return print(k7_engine::decode_usage_breakdown(v), [](const auto& u) { return k7_engine::to_json(u); });
}

}  // namespace

// The names are what the user types as KIND, and their order is the order of --list. The functions
// above are local to this file, so one without an entry here cannot be run. A name must also
// differ from those in the other groups, since all groups are searched as one list.
std::vector<DecodeKind> list_kinds() {
  return {
      {"attachments", decode_attachments_kind},
      {"attachment_names", decode_attachment_names_kind},
      {"inbox_item", decode_inbox_item_kind},
      {"permission_request", decode_permission_request_kind},
      {"pending_permissions", collect_pending_permissions_kind},
      {"agents", decode_agents_kind},
      {"models", decode_models_kind},
      {"default_model", decode_default_model_kind},
      {"catalog", catalog_kind},
      {"integration", decode_integration_kind},
      {"integrations", decode_integrations_kind},
      {"connect_method", decode_connect_method_kind},
      {"connect_method_field", decode_connect_method_field_kind},
      {"integration_connection", decode_integration_connection_kind},
      {"session_stats", decode_session_stats_kind},
      {"stats_summary", stats_summary_kind},
      {"usage_breakdown", decode_usage_breakdown_kind},
  };
}

}  // namespace k7_decode
