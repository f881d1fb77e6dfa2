/*
 * Turns the engine's answers into catalog values and writes those values back as JSON. Each list
 * decoder walks the "data" array, drops entries that cannot be chosen before it decodes their
 * other members, and stops at the first failure, so a caller gets a whole list or one error text,
 * not a partial list. resolve_default_model comes after the decoders, because it needs both the
 * decoded default and the finished model list.
 */
#include "client/k7_engine/catalog.hpp"

#include <utility>

namespace k7_engine {

using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

// A missing "capabilities" or "input" ends in a value that is not an array, which counts as no
// image input, not as an error. Elements that are not text are skipped: [1, "text", "image/png"]
// gives true at the third element.
bool has_image_input(JsonRef model) {
  const JsonRef input = model.get("capabilities").get("input");
  if (!input.is_array()) return false;
  for (JsonRef element : input.elements()) {
    if (auto text = element.as_string(); text && text->starts_with("image")) return true;
  }
  return false;
}

std::expected<AgentInfo, std::string> decode_agent(JsonRef entry) {
  AgentInfo agent;
  auto id = json_str_field(entry, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  agent.id = *id;
  auto name = json_str_field(entry, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  agent.name = *name;
  // find tells an absent member from a present null; with get, a null "model" could not be told
  // from an agent that has none.
  if (auto model = entry.find("model")) {
    auto ref = decode_model_ref(*model);
    if (!ref) return std::unexpected(std::move(ref.error()));
    agent.model = std::move(*ref);
  }
  return agent;
}

}  // namespace

std::expected<std::vector<AgentInfo>, std::string> decode_agents(JsonRef answer) {
  auto data = json_array_field(answer, "data");
  if (!data) return std::unexpected(std::move(data.error()));
  std::vector<AgentInfo> agents;
  for (JsonRef entry : data->elements()) {
    // Comparing with a filled optional makes an absent or non-boolean "hidden" count as hidden,
    // since an empty optional differs from false.
    if (entry.get("hidden").as_bool() != std::optional<bool>(false)) continue;
    if (entry.get("mode").as_string() == std::optional<std::string_view>("subagent")) continue;
    auto agent = decode_agent(entry);
    if (!agent) return std::unexpected(std::move(agent.error()));
    agents.push_back(std::move(*agent));
  }
  return agents;
}

std::expected<std::vector<ModelInfo>, std::string> decode_models(JsonRef answer) {
  auto data = json_array_field(answer, "data");
  if (!data) return std::unexpected(std::move(data.error()));
  std::vector<ModelInfo> models;
  for (JsonRef entry : data->elements()) {
    if (entry.get("enabled").as_bool() != std::optional<bool>(true)) continue;
    auto ref = decode_model_ref(entry);
    if (!ref) return std::unexpected(std::move(ref.error()));
    auto name = json_str_field(entry, "name");
    if (!name) return std::unexpected(std::move(name.error()));

    ModelInfo own;
    own.context_limit = read_unsigned(entry.get("limit").get("context"));
    own.model = std::move(*ref);
    own.name = *name;
    own.image_input = has_image_input(entry);

    // Read before the model's own entry is pushed, although only the loop below uses it.
    auto variants = json_array_field(entry, "variants");
    if (!variants) return std::unexpected(std::move(variants.error()));
    models.push_back(own);
    for (JsonRef variant : variants->elements()) {
      auto variant_id = json_str_field(variant, "id");
      if (!variant_id) return std::unexpected(std::move(variant_id.error()));
      // Each variant starts from a fresh copy of the base entry, so one variant's id cannot carry
      // over to the next. A model with two variants gives three entries that share name, limit and
      // image flag.
      ModelInfo info = own;
      info.model.variant = std::string(*variant_id);
      models.push_back(std::move(info));
    }
  }
  return models;
}

std::expected<std::optional<ModelRef>, std::string> decode_default_model(JsonRef answer) {
  const JsonRef data = answer.get("data");
  // An empty optional here is a success meaning no default; a failure travels in the outer
  // expected.
  if (data.is_null()) return std::optional<ModelRef>{};
  auto ref = decode_model_ref(data);
  if (!ref) return std::unexpected(std::move(ref.error()));
  return std::optional<ModelRef>(std::move(*ref));
}

std::optional<ModelRef> resolve_default_model(const std::optional<ModelRef>& decoded,
                                              const std::vector<ModelInfo>& models) {
  if (decoded) {
    for (const auto& info : models) {
      if (info.model == *decoded) return decoded;
    }
  }
  if (models.empty()) return std::nullopt;
  // Also reached when the decoded default is not in the list, for example because its model is
  // disabled. decode_models puts a model's own entry before its variants, so the front is the
  // first enabled model without a variant from the "variants" array.
  return models.front().model;
}

JsonValue to_json(const AgentInfo& agent) {
  std::vector<std::pair<std::string, JsonValue>> members;
  members.emplace_back("id", JsonValue::of_string(agent.id));
  members.emplace_back("name", JsonValue::of_string(agent.name));
  // An absent model is left out of the object, not written as null.
  if (agent.model) members.emplace_back("model", to_json(*agent.model));
  return JsonValue::object(std::move(members));
}

JsonValue to_json(const ModelInfo& model) {
  std::vector<std::pair<std::string, JsonValue>> members;
  if (model.context_limit) members.emplace_back("context_limit", JsonValue::of_unsigned(*model.context_limit));
  members.emplace_back("model", to_json(model.model));
  members.emplace_back("name", JsonValue::of_string(model.name));
  members.emplace_back("image_input", JsonValue::of_bool(model.image_input));
  return JsonValue::object(std::move(members));
}

JsonValue to_json(const ModelCatalog& catalog) {
  std::vector<std::pair<std::string, JsonValue>> members;
  members.emplace_back("agents", k7_json::to_json_array(catalog.agents));
  members.emplace_back("models", k7_json::to_json_array(catalog.models));
  if (catalog.default_model) members.emplace_back("default_model", to_json(*catalog.default_model));
  return JsonValue::object(std::move(members));
}

}  // namespace k7_engine
