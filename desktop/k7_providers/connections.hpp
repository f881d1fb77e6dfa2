// The provider connections behind the settings page "Providers": the fixed
// catalogue, what the engine last reported, the page's fields, typed keys,
// pending and failed providers, and the AWS sign-in.
//
//   if (auto c = app.providers.request_integrations()) app.send_engine_command(std::move(*c));
//   app.providers.apply_provider_list(std::move(update.result));
//   for (auto& c : app.providers.poll_sso_login()) app.send_engine_command(std::move(c));
//
// The engine holds the credentials; a key typed on the page stays in
// memory only until it is sent (or the settings window closes). UI thread
// only; the sign-in's threads reach it through the login's channel.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_aws/aws_login.hpp"
#include "client/k7_engine/engine_types.hpp"
#include "client/k7_engine/integration.hpp"

namespace k7_providers {

struct ProviderEntry {
  std::string_view id, name, description;
};
// Amazon Bedrock, Anthropic, OpenAI, DeepSeek, in that order.
std::span<const ProviderEntry> provider_catalogue();

inline constexpr std::string_view kBedrockId = "amazon-bedrock";
inline constexpr std::string_view kProfileMethodId = "aws-profile";
inline constexpr std::string_view kProfileLabelPrefix = "AWS profile ";
inline constexpr std::string_view kLabelSeparator = " \xC2\xB7 ";

struct ProviderListState {
  enum class Kind { Loading, Loaded, Failed };
  Kind kind = Kind::Loading;
  std::vector<k7_engine::Integration> list;  // Loaded
  std::string error;                         // Failed
};

// A connection label read back: "AWS profile P" or "AWS profile P · R"
// (split at the first separator after the prefix, nothing trimmed); none
// without the prefix.
std::optional<std::pair<std::string, std::string>> split_profile_label(std::string_view label);

struct ConnectionsState {
  ProviderListState providers;
  std::optional<k7_aws::AwsSsoLogin> login;
  std::string profile;
  std::string region;
  std::set<std::string, std::less<>> expanded;
  std::map<std::string, std::string, std::less<>> typed_keys;
  std::set<std::string, std::less<>> pending;
  std::map<std::string, std::string, std::less<>> errors;
  bool load_requested = false;

  // LoadIntegrations unless one is outstanding (then none).
  std::optional<k7_engine::EngineCommand> request_integrations();
  // The answer to a list request (or a list the worker fetched itself):
  // fills an empty profile (and the region) from Bedrock's first external
  // "AWS profile " credential, then replaces the list or shows the error.
  void apply_provider_list(std::expected<std::vector<k7_engine::Integration>, std::string> result);
  // Clears the pending mark; on success the error and the typed key go, on
  // failure the error is stored.
  void apply_credential_result(std::string_view id, const std::optional<std::string>& error);
  // Takes in the sign-in's events; the one frame its success arrives,
  // returns the Bedrock connect command for its profile and the region.
  std::vector<k7_engine::EngineCommand> poll_sso_login();
  // The settings window closed: typed keys are forgotten.
  void forget_typed_keys() { typed_keys.clear(); }
  // The first integration of `list` with `id`, or null.
  static const k7_engine::Integration* lookup(const std::vector<k7_engine::Integration>& list, std::string_view id);
};

// ConnectExternal for Bedrock through `profile` and `region` (both already
// trimmed): marks Bedrock pending and clears its error.
k7_engine::EngineCommand bedrock_connect_command(ConnectionsState& state, std::string_view profile,
                                                 std::string_view region);

}  // namespace k7_providers
