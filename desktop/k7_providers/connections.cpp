/*
 * Holds what the page knows about provider connections and turns requests and sign-in results into
 * engine commands, which it returns for the caller to send. A list request raises a flag that the
 * answer lowers. Connecting Bedrock puts its id in the pending set, and the credential result
 * takes it out again. A finished AWS sign-in builds its command through the same function as the
 * page's own button.
 */
#include "desktop/k7_providers/connections.hpp"

#include "client/k7_engine/json_read.hpp"
#include "client/k7_json/unicode.hpp"

namespace k7_providers {

namespace {

// The ids are compared byte for byte with the engine's integration ids, and the page draws its
// cards in this order.
constexpr ProviderEntry kCatalogue[] = {
    {"amazon-bedrock", "Amazon Bedrock", "AWS SSO, a named AWS profile or a Bedrock API key"},
    {"anthropic", "Anthropic", "Claude models with an API key"},
    {"openai", "OpenAI", "GPT models with an API key"},
    {"deepseek", "DeepSeek", "DeepSeek models with an API key"},
};

}  // namespace

std::span<const ProviderEntry> provider_catalogue() { return kCatalogue; }

// "AWS profile dev · us-east-1" gives "dev" and "us-east-1"; "AWS profile dev" gives "dev" and an
// empty region.
std::optional<std::pair<std::string, std::string>> split_profile_label(std::string_view label) {
  if (!label.starts_with(kProfileLabelPrefix)) return std::nullopt;
  const std::string_view rest = label.substr(kProfileLabelPrefix.size());
  const std::size_t at = rest.find(kLabelSeparator);
  if (at == std::string_view::npos) return std::pair{std::string(rest), std::string()};
  return std::pair{std::string(rest.substr(0, at)), std::string(rest.substr(at + kLabelSeparator.size()))};
}

// The pointer refers into the list and is good only until that list is changed or replaced.
const k7_engine::Integration* ConnectionsState::lookup(const std::vector<k7_engine::Integration>& list,
                                                      std::string_view id) {
  for (const auto& integration : list)
    if (integration.id == id) return &integration;
  return nullptr;
}

std::optional<k7_engine::EngineCommand> ConnectionsState::request_integrations() {
  if (load_requested) return std::nullopt;
  // Raised before the command is sent, so a caller that drops the command blocks further requests
  // until a list is applied.
  load_requested = true;
  return k7_engine::EngineCommand{k7_engine::EngineCommand::LoadIntegrations{}};
}

void ConnectionsState::apply_provider_list(std::expected<std::vector<k7_engine::Integration>, std::string> result) {
  // Lowered on failure too, which is what lets the page offer Retry.
  load_requested = false;
  // A profile already in the field is kept. This has to run before the list is moved out of the
  // result below.
  if (result && profile.empty()) {
    if (const k7_engine::Integration* bedrock = lookup(*result, kBedrockId)) {
      for (const auto& connection : bedrock->connections) {
        const auto* credential = std::get_if<k7_engine::CredentialConnection>(&connection);
        if (!credential || credential->method != "external") continue;
        if (auto parts = split_profile_label(credential->label)) {
          profile = std::move(parts->first);
          // A label without a region empties the region field.
          region = std::move(parts->second);
          break;
        }
      }
    }
  }
  if (result) {
    providers = {ProviderListState::Kind::Loaded, std::move(*result), {}};
  } else {
    providers = {ProviderListState::Kind::Failed, {}, std::move(result.error())};
  }
}

void ConnectionsState::apply_credential_result(std::string_view id, const std::optional<std::string>& error) {
  if (auto it = pending.find(id); it != pending.end()) pending.erase(it);
  if (!error) {
    if (auto it = errors.find(id); it != errors.end()) errors.erase(it);
    if (auto it = typed_keys.find(id); it != typed_keys.end()) typed_keys.erase(it);
    return;
  }
  errors.insert_or_assign(std::string(id), *error);
}

std::vector<k7_engine::EngineCommand> ConnectionsState::poll_sso_login() {
  if (!login || !login->poll_events()) return {};
  // Uses the profile the login was started with, while the region is whatever the field holds now.
  const std::string signed_in = login->profile();
  return {bedrock_connect_command(*this, signed_in, k7_json::trim_white_space(region))};
}

k7_engine::EngineCommand bedrock_connect_command(ConnectionsState& state, std::string_view profile,
                                                 std::string_view region) {
  // Stays marked until a credential result for Bedrock arrives, so the returned command must be
  // sent.
  state.pending.emplace(kBedrockId);
  if (auto it = state.errors.find(kBedrockId); it != state.errors.end()) state.errors.erase(it);
  return k7_engine::EngineCommand{k7_engine::EngineCommand::ConnectExternal{
      std::string(kBedrockId), std::string(kProfileMethodId), k7_engine::format_connection_label(profile, region),
      {{"profile", std::string(profile)}, {"region", std::string(region)}}}};
}

}  // namespace k7_providers
