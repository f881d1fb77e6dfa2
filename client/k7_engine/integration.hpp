// Integrations: model providers the engine can use, the ways to connect each
// and the connections that already exist.
//
// Connection methods and their prompts are read leniently (an entry this
// client cannot use is skipped); connections are read strictly (a bad entry
// fails the integration and the list it came in).
//
// Every function is pure and may be called from any thread; none throws.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_engine {

// One input an external method asks of the user before connecting.
struct MethodPrompt {
  std::string key;                         // "key" (required)
  std::string title;                       // "title", else the key
  bool required = false;                   // "required" when a boolean
  std::optional<std::string> placeholder;  // "placeholder" when a text
  std::vector<std::string> options;        // text "value"s of the "options" entries
};

// One way to connect an integration, by the entry's "type".
struct KeyMethod {};  // "key": the user enters an API key
struct EnvMethod {    // "env"
  std::vector<std::string> names;  // environment names the engine looks under
};
struct OAuthMethod {  // "oauth"
  std::string id;
  std::string label;
};
struct ExternalMethod {  // "external"
  std::string id;
  std::string label;
  std::vector<MethodPrompt> prompts;  // from "form"
};
struct CommandMethod {  // "command"
  std::string id;
  std::string label;
};
using IntegrationMethod = std::variant<KeyMethod, EnvMethod, OAuthMethod, ExternalMethod, CommandMethod>;

// One existing connection, by the entry's "type". `message` is "status" ->
// "message" when that is a text.
struct CredentialConnection {  // "credential"
  std::string id;
  std::string label;
  std::string method;  // the kind of method that made it, e.g. "external"
  std::optional<std::string> message;
};
struct EnvConnection {  // "env": a key found in the engine's environment
  std::string name;
  std::optional<std::string> message;
};
using IntegrationConnection = std::variant<CredentialConnection, EnvConnection>;

struct Integration {
  std::string id;    // "id"
  std::string name;  // "name": the provider's display name
  std::vector<IntegrationMethod> methods;
  std::vector<IntegrationConnection> connections;
};

// A method entry, or nothing when it is not an object, its "type" is none of
// "key", "env", "oauth", "command", "external", or it lacks what its kind
// needs ("names" array for env; text "id" and "label" for the others).
// External prompts come from the "form" array's entries whose "type" is
// "string" and that decode. Never fails.
std::optional<IntegrationMethod> decode_connect_method(k7_json::JsonRef entry);

// A prompt entry, or nothing when its "key" is not a text. Never fails.
std::optional<MethodPrompt> decode_connect_method_field(k7_json::JsonRef entry);

// A connection entry: required text "type"; "env" needs text "name",
// "credential" text "id", "label", "method" (in that order); any other type
// fails with "Unknown Engine connection type".
std::expected<IntegrationConnection, std::string> decode_integration_connection(k7_json::JsonRef entry);

// Required texts "id" and "name", required arrays "methods" (undecodable
// entries left out) and "connections" (every entry must decode), in this
// order; the first failure's text is the result.
std::expected<Integration, std::string> decode_integration(k7_json::JsonRef value);

// Each element of `list` (the list answer's "data" array; a non-array gives
// none) with decode_integration, in order; the first failure is the result.
std::expected<std::vector<Integration>, std::string> decode_integrations(k7_json::JsonRef list);

// {"key","title","required","placeholder"?,"options"}
k7_json::JsonValue to_json(const MethodPrompt& prompt);
// {"kind":"key"|"env"|"oauth"|"external"|"command", members of the kind…}
k7_json::JsonValue to_json(const IntegrationMethod& method);
// {"kind":"credential"|"env", members of the kind…, "message"?}
k7_json::JsonValue to_json(const IntegrationConnection& connection);
// {"id","name","methods":[…],"connections":[…]}
k7_json::JsonValue to_json(const Integration& integration);

}  // namespace k7_engine
