// The engine's agents and models, read into the catalog the user chooses
// from. Hidden agents, sub-agents and models that are not enabled are left
// out; every variant of a model becomes an entry of its own, so each model
// entry names exactly one model reference.
//
// Every function is pure and may be called from any thread; none throws.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "client/k7_engine/json_read.hpp"
#include "client/k7_json/json.hpp"

namespace k7_engine {

struct AgentInfo {
  std::string id;                 // "id"
  std::string name;               // "name"
  std::optional<ModelRef> model;  // "model", when present
};

// One selectable model (a model's own entry or one of its variants).
struct ModelInfo {
  std::optional<std::uint64_t> context_limit;  // "limit" -> "context", unsigned integers only
  ModelRef model;
  std::string name;          // "name"
  bool image_input = false;  // "capabilities" -> "input" holds a text beginning "image"
};

struct ModelCatalog {
  std::vector<AgentInfo> agents;
  std::vector<ModelInfo> models;
  std::optional<ModelRef> default_model;
};

// The agents of the agent list answer (its "data" array, else the
// missing-array text for "data"), in order. An entry is left out unless its
// "hidden" is the boolean false, and left out when its "mode" is the text
// "subagent"; a kept entry needs text "id" and "name", and a present "model"
// (null included) must decode as a model reference. The first failing entry's
// text is the result.
std::expected<std::vector<AgentInfo>, std::string> decode_agents(k7_json::JsonRef answer);

// The models of the usable-model answer ("data" array), in order: entries
// whose "enabled" is not the boolean true are left out unread; each kept
// entry gives its own ModelInfo (model reference, "name", context limit,
// image flag), then one per element of its required "variants" array whose
// required text "id" becomes the variant (taken unchanged, "default"
// included). The first failure's text is the result.
std::expected<std::vector<ModelInfo>, std::string> decode_models(k7_json::JsonRef answer);

// The default-model answer: none when "data" is absent or null, else
// decode_model_ref of it (whose failure is the result).
std::expected<std::optional<ModelRef>, std::string> decode_default_model(k7_json::JsonRef answer);

// The catalog's default: `decoded` when some entry of `models` has exactly
// that model reference (variant included); otherwise the first entry's
// reference; none for an empty list.
std::optional<ModelRef> resolve_default_model(const std::optional<ModelRef>& decoded,
                                              const std::vector<ModelInfo>& models);

// {"id","name","model"?}
k7_json::JsonValue to_json(const AgentInfo& agent);
// {"context_limit"?,"model","name","image_input"}
k7_json::JsonValue to_json(const ModelInfo& model);
// {"agents":[…],"models":[…],"default_model"?}
k7_json::JsonValue to_json(const ModelCatalog& catalog);

}  // namespace k7_engine
