/*
 * Decodes the engine's integrations from JSON into owned values and writes such values back out as
 * JSON. decode_integrations calls decode_integration per entry, which in turn decodes the entry's
 * methods and connections. The two are treated differently: a method that does not read is left
 * out, while a connection that does not read fails the whole list. The to_json overloads mirror
 * this nesting but use their own member names, so their output is not input for the decoders.
 */
#include "client/k7_engine/integration.hpp"

#include <utility>

#include "client/k7_engine/json_read.hpp"

namespace k7_engine {

using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

using Members = std::vector<std::pair<std::string, JsonValue>>;

// "id" and then "label" as texts; nothing when either is not.
std::optional<std::pair<std::string, std::string>> id_and_label(JsonRef entry) {
  auto id = entry.get("id").as_string();
  if (!id) return std::nullopt;
  auto label = entry.get("label").as_string();
  if (!label) return std::nullopt;
  // Copies both texts, so the result does not depend on the JSON document staying alive.
  return std::pair<std::string, std::string>(*id, *label);
}

// A missing status, or a message that is not a text, gives nullopt and is no failure.
std::optional<std::string> status_message(JsonRef entry) {
  if (auto text = entry.get("status").get("message").as_string()) return std::string(*text);
  return std::nullopt;
}

JsonValue texts_json(const std::vector<std::string>& texts) {
  std::vector<JsonValue> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(JsonValue::of_string(t));
  return JsonValue::array(std::move(out));
}

}  // namespace

// Only "key" is required. The other members fall back: {"key":"region"} gives the title "region",
// not required, no placeholder and no options.
std::optional<MethodPrompt> decode_connect_method_field(JsonRef entry) {
  auto key = entry.get("key").as_string();
  if (!key) return std::nullopt;
  MethodPrompt prompt;
  prompt.key = *key;
  prompt.title = entry.get("title").as_string().value_or(*key);
  prompt.required = entry.get("required").as_bool().value_or(false);
  if (auto placeholder = entry.get("placeholder").as_string()) prompt.placeholder = std::string(*placeholder);
  const JsonRef options = entry.get("options");
  if (options.is_array()) {
    for (JsonRef option : options.elements()) {
      // An option without a text "value" is skipped and the rest keep their order, so positions
      // here can differ from those in the JSON.
      if (auto value = option.get("value").as_string()) prompt.options.emplace_back(*value);
    }
  }
  return prompt;
}

// Returns nullopt for whatever it cannot use, an unknown type included, and the caller then drops
// that method. A type added by the engine therefore does not stop the integration from loading.
std::optional<IntegrationMethod> decode_connect_method(JsonRef entry) {
  if (!entry.is_object()) return std::nullopt;
  auto type = entry.get("type").as_string();
  if (!type) return std::nullopt;
  if (*type == "key") return IntegrationMethod(KeyMethod{});
  if (*type == "env") {
    const JsonRef names = entry.get("names");
    // The array itself is required, but its content is not: an empty array, or one without texts,
    // still yields an env method with no names.
    if (!names.is_array()) return std::nullopt;
    EnvMethod env;
    for (JsonRef name : names.elements()) {
      if (auto text = name.as_string()) env.names.emplace_back(*text);
    }
    return IntegrationMethod(std::move(env));
  }
  if (*type == "oauth" || *type == "command" || *type == "external") {
    auto ids = id_and_label(entry);
    if (!ids) return std::nullopt;
    // Moving out of the pair is sound in each of these branches because each one returns, so only
    // one of them ever takes the texts.
    if (*type == "oauth") return IntegrationMethod(OAuthMethod{std::move(ids->first), std::move(ids->second)});
    if (*type == "command") {
      return IntegrationMethod(CommandMethod{std::move(ids->first), std::move(ids->second)});
    }
    ExternalMethod external{std::move(ids->first), std::move(ids->second), {}};
    const JsonRef form = entry.get("form");
    // A missing or malformed form leaves the prompts empty; the method itself is kept.
    if (form.is_array()) {
      for (JsonRef field : form.elements()) {
        // A field without a text type compares as nullopt, which differs from "string", so it is
        // skipped like a field of another type.
        if (field.get("type").as_string() != std::optional<std::string_view>("string")) continue;
        if (auto prompt = decode_connect_method_field(field)) external.prompts.push_back(std::move(*prompt));
      }
    }
    return IntegrationMethod(std::move(external));
  }
  return std::nullopt;
}

// Strict, unlike decode_connect_method: a missing member or an unknown type is an error. Members
// are checked in the order read, so a credential lacking both "label" and "method" reports the
// label.
std::expected<IntegrationConnection, std::string> decode_integration_connection(JsonRef entry) {
  auto type = json_str_field(entry, "type");
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type == "env") {
    auto name = json_str_field(entry, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    return IntegrationConnection(EnvConnection{std::string(*name), status_message(entry)});
  }
  if (*type == "credential") {
    auto id = json_str_field(entry, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto label = json_str_field(entry, "label");
    if (!label) return std::unexpected(std::move(label.error()));
    auto method = json_str_field(entry, "method");
    if (!method) return std::unexpected(std::move(method.error()));
    return IntegrationConnection(CredentialConnection{std::string(*id), std::string(*label),
                                                      std::string(*method), status_message(entry)});
  }
  return std::unexpected(std::string("Unknown Engine connection type"));
}

// Fails with the text of the first rule broken, in the order id, name, methods, connections. Both
// arrays must be present, though either may be empty.
std::expected<Integration, std::string> decode_integration(JsonRef value) {
  Integration integration;
  auto id = json_str_field(value, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  integration.id = *id;
  auto name = json_str_field(value, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  integration.name = *name;

  auto methods = json_array_field(value, "methods");
  if (!methods) return std::unexpected(std::move(methods.error()));
  for (JsonRef entry : methods->elements()) {
    // A method that does not decode is dropped without a trace: of "key", "foo" and "env" with
    // names, two methods remain.
    if (auto method = decode_connect_method(entry)) integration.methods.push_back(std::move(*method));
  }

  auto connections = json_array_field(value, "connections");
  if (!connections) return std::unexpected(std::move(connections.error()));
  for (JsonRef entry : connections->elements()) {
    auto connection = decode_integration_connection(entry);
    // One bad connection discards the integration, along with everything decoded for it so far.
    if (!connection) return std::unexpected(std::move(connection.error()));
    integration.connections.push_back(std::move(*connection));
  }
  return integration;
}

// A value that is not an array, null included, reads as an empty list and not as an error. Within
// an array it is all or nothing: if the second of three entries has no name, the first is
// discarded and the third is not read.
std::expected<std::vector<Integration>, std::string> decode_integrations(JsonRef list) {
  std::vector<Integration> out;
  if (!list.is_array()) return out;
  for (JsonRef entry : list.elements()) {
    auto integration = decode_integration(entry);
    if (!integration) return std::unexpected(std::move(integration.error()));
    out.push_back(std::move(*integration));
  }
  return out;
}

JsonValue to_json(const MethodPrompt& prompt) {
  Members members;
  members.emplace_back("key", JsonValue::of_string(prompt.key));
  members.emplace_back("title", JsonValue::of_string(prompt.title));
  members.emplace_back("required", JsonValue::of_bool(prompt.required));
  // Left out when absent, whereas "options" is written even when empty, so a consumer must allow
  // for a missing placeholder only.
  if (prompt.placeholder) members.emplace_back("placeholder", JsonValue::of_string(*prompt.placeholder));
  members.emplace_back("options", texts_json(prompt.options));
  return JsonValue::object(std::move(members));
}

// The tag is written as "kind" and the prompts as "prompts", where the decoder reads "type" and
// "form". Members keep the order in which they are added.
JsonValue to_json(const IntegrationMethod& method) {
  Members members;
  auto id_label = [&members](const std::string& id, const std::string& label) {
    members.emplace_back("id", JsonValue::of_string(id));
    members.emplace_back("label", JsonValue::of_string(label));
  };
  if (std::holds_alternative<KeyMethod>(method)) {
    members.emplace_back("kind", JsonValue::of_string("key"));
  } else if (const auto* env = std::get_if<EnvMethod>(&method)) {
    members.emplace_back("kind", JsonValue::of_string("env"));
    members.emplace_back("names", texts_json(env->names));
  } else if (const auto* oauth = std::get_if<OAuthMethod>(&method)) {
    members.emplace_back("kind", JsonValue::of_string("oauth"));
    id_label(oauth->id, oauth->label);
  } else if (const auto* external = std::get_if<ExternalMethod>(&method)) {
    members.emplace_back("kind", JsonValue::of_string("external"));
    id_label(external->id, external->label);
    std::vector<JsonValue> prompts;
    for (const auto& p : external->prompts) prompts.push_back(to_json(p));
    members.emplace_back("prompts", JsonValue::array(std::move(prompts)));
  } else if (const auto* command = std::get_if<CommandMethod>(&method)) {
    members.emplace_back("kind", JsonValue::of_string("command"));
    id_label(command->id, command->label);
  }
  return JsonValue::object(std::move(members));
}

JsonValue to_json(const IntegrationConnection& connection) {
  Members members;
  // Points at the optional message of whichever alternative is held, so that one line below can
  // write it last for both kinds.
  const std::optional<std::string>* message = nullptr;
  if (const auto* credential = std::get_if<CredentialConnection>(&connection)) {
    members.emplace_back("kind", JsonValue::of_string("credential"));
    members.emplace_back("id", JsonValue::of_string(credential->id));
    members.emplace_back("label", JsonValue::of_string(credential->label));
    members.emplace_back("method", JsonValue::of_string(credential->method));
    message = &credential->message;
  } else if (const auto* env = std::get_if<EnvConnection>(&connection)) {
    members.emplace_back("kind", JsonValue::of_string("env"));
    members.emplace_back("name", JsonValue::of_string(env->name));
    message = &env->message;
  }
  // The message is written at the top level, although it is read from inside "status"; without one
  // the member is omitted.
  if (message != nullptr && *message) members.emplace_back("message", JsonValue::of_string(**message));
  return JsonValue::object(std::move(members));
}

// Methods and connections are written as arrays even when empty, so all four members are present
// in each result.
JsonValue to_json(const Integration& integration) {
  std::vector<JsonValue> methods;
  for (const auto& m : integration.methods) methods.push_back(to_json(m));
  std::vector<JsonValue> connections;
  for (const auto& c : integration.connections) connections.push_back(to_json(c));
  return JsonValue::object({
      {"id", JsonValue::of_string(integration.id)},
      {"name", JsonValue::of_string(integration.name)},
      {"methods", JsonValue::array(std::move(methods))},
      {"connections", JsonValue::array(std::move(connections))},
  });
}

}  // namespace k7_engine
