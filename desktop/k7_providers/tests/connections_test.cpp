// The connection state: the profile label read back, list and credential
// updates, the one outstanding request, and a sign-in's single connect.
#include "desktop/k7_providers/connections.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/scratch_dir.hpp"

namespace k7_providers {
namespace {

using k7_engine::CredentialConnection;
using k7_engine::EngineCommand;
using k7_engine::EnvConnection;
using k7_engine::Integration;

// Leaves the methods empty, since these tests look only at the connections.
Integration bedrock(std::vector<k7_engine::IntegrationConnection> connections) {
  return Integration{"amazon-bedrock", "Amazon Bedrock", {}, std::move(connections)};
}
// Braced initialisers are evaluated left to right, so the id is built from the label before the
// label is moved away.
CredentialConnection cred(std::string label, std::string method = "external") {
  return CredentialConnection{"c-" + label, std::move(label), std::move(method), std::nullopt};
}

// Pins the catalogue order, which is also the order documented for its callers.
TEST(ProviderCatalogue, FourInOrder) {
  std::vector<std::string_view> ids;
  for (const auto& p : provider_catalogue()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"amazon-bedrock", "anthropic", "openai", "deepseek"}));
  EXPECT_EQ(provider_catalogue()[0].description, "AWS SSO, a named AWS profile or a Bedrock API key");
}

// Besides the label formats, each case checks which integration and which connection are read. For
// "a · b · c" the first separator splits, giving profile "a" and region "b · c".
TEST(ProviderList, ProfileRecoveredFromTheFirstMatchingLabel) {
  struct Case {
    const char* what;
    std::vector<k7_engine::IntegrationConnection> connections;
    std::string profile, region;
  };
  const std::string dot = " \xC2\xB7 ";
  const Case cases[] = {
      {"profile and region", {cred("AWS profile dev" + dot + "eu-west-1")}, "dev", "eu-west-1"},
      {"no separator", {cred("AWS profile dev")}, "dev", ""},
      {"two separators: the first splits", {cred("AWS profile a" + dot + "b" + dot + "c")}, "a", "b" + dot + "c"},
      {"nothing trimmed", {cred("AWS profile  dev " + dot + " r ")}, " dev ", " r "},
      {"wrong prefix, method not external, env: passed over",
       {cred("AWS profileXdev"), cred("AWS profile key1", "key"), EnvConnection{"AWS_PROFILE", std::nullopt},
        cred("AWS profile second")},
       "second", ""},
      {"none matches", {cred("Work"), cred("AWS profile x", "oauth")}, "", "kept"},
  };
  for (const Case& c : cases) {
    ConnectionsState s;
    // A starting region tells two outcomes apart: a label without a region overwrites it with an
    // empty one, while no matching label leaves it alone.
    s.region = "kept";
    s.load_requested = true;
    // Two decoys surround the tested entry: a matching label on another provider, and a second
    // Bedrock entry. Neither "no" nor "later" may become the profile, even when the first Bedrock
    // entry has no match.
    s.apply_provider_list(std::vector<Integration>{Integration{"anthropic", "A", {}, {cred("AWS profile no")}},
                                                   bedrock(c.connections), bedrock({cred("AWS profile later")})});
    EXPECT_EQ(s.profile, c.profile) << c.what;
    EXPECT_EQ(s.region, c.profile.empty() ? "kept" : c.region) << c.what;
    EXPECT_FALSE(s.load_requested) << c.what;
    EXPECT_EQ(s.providers.kind, ProviderListState::Kind::Loaded);
  }
}

// A profile already present blocks the recovery as a whole: the region stays "r" too, although the
// label offers "eu".
TEST(ProviderList, TypedProfileKeptAndAnErrorReplacesTheList) {
  ConnectionsState s;
  s.profile = "mine";
  s.region = "r";
  s.apply_provider_list(std::vector<Integration>{bedrock({cred("AWS profile dev \xC2\xB7 eu")})});
  EXPECT_EQ(s.profile, "mine");
  EXPECT_EQ(s.region, "r");
  ASSERT_EQ(s.providers.list.size(), 1u);
  // A failure after a success must also empty the old list, so that stale providers are not kept
  // beside the error.
  s.apply_provider_list(std::unexpected(std::string("Engine HTTP 500 for GET /api/integration")));
  EXPECT_EQ(s.providers.kind, ProviderListState::Kind::Failed);
  EXPECT_EQ(s.providers.error, "Engine HTTP 500 for GET /api/integration");
  EXPECT_TRUE(s.providers.list.empty());
}

// The outstanding mark is cleared by any applied list, even an empty one that answers no
// particular request.
TEST(ProviderList, RequestOnceUntilTheAnswer) {
  ConnectionsState s;
  auto first = s.request_integrations();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<EngineCommand::LoadIntegrations>(*first));
  EXPECT_FALSE(s.request_integrations());
  s.apply_provider_list(std::vector<Integration>{});  // whoever asked for it
  EXPECT_TRUE(s.request_integrations());
}

TEST(ProviderList, LookupTakesTheFirstOfRepeatedIds) {
  const std::vector<Integration> list{{"x", "X", {}, {}}, {"openai", "First", {}, {}}, {"openai", "Second", {}, {}}};
  ASSERT_NE(ConnectionsState::lookup(list, "openai"), nullptr);
  EXPECT_EQ(ConnectionsState::lookup(list, "openai")->name, "First");
  EXPECT_EQ(ConnectionsState::lookup(list, "deepseek"), nullptr);
}

// A failure keeps the typed key so the user can correct or resend it; only a success drops the key
// and the error. The other provider's entries must survive both.
TEST(CredentialResult, PendingErrorsAndTypedKeys) {
  ConnectionsState s;
  s.pending = {"anthropic", "openai"};
  s.typed_keys = {{"anthropic", "sk-1"}, {"openai", "sk-2"}};
  s.errors = {{"anthropic", "old"}};
  s.apply_credential_result("anthropic", std::string("bad key"));
  // The pending mark goes even on failure, and only for the provider that was answered.
  EXPECT_EQ(s.pending, (std::set<std::string, std::less<>>{"openai"}));
  EXPECT_EQ(s.errors.at("anthropic"), "bad key");
  EXPECT_EQ(s.typed_keys.at("anthropic"), "sk-1");
  s.apply_credential_result("anthropic", std::nullopt);
  EXPECT_FALSE(s.errors.contains("anthropic"));
  EXPECT_FALSE(s.typed_keys.contains("anthropic"));
  EXPECT_TRUE(s.typed_keys.contains("openai"));
  s.forget_typed_keys();
  EXPECT_TRUE(s.typed_keys.empty());
}

// An empty region drops the separator from the label, yet the answers still hold a "region" pair
// with an empty value.
TEST(BedrockConnect, CommandLabelAndMarks) {
  struct Case {
    std::string profile, region, label;
  };
  const Case cases[] = {
      {"dev", "eu-west-1", "AWS profile dev \xC2\xB7 eu-west-1"},
      {"dev", "", "AWS profile dev"},
  };
  for (const Case& c : cases) {
    ConnectionsState s;
    // An old error shows that starting a connect clears it, not only a later success.
    s.errors["amazon-bedrock"] = "old";
    const EngineCommand command = bedrock_connect_command(s, c.profile, c.region);
    const auto* connect = std::get_if<EngineCommand::ConnectExternal>(&command);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->integration_id, "amazon-bedrock");
    EXPECT_EQ(connect->method_id, "aws-profile");
    EXPECT_EQ(connect->label, c.label);
    EXPECT_EQ(connect->answers,
              (std::vector<std::pair<std::string, std::string>>{{"profile", c.profile}, {"region", c.region}}));
    EXPECT_TRUE(s.pending.contains("amazon-bedrock"));
    EXPECT_FALSE(s.errors.contains("amazon-bedrock"));
  }
}

// Covers both quiet cases: no login at all, and one that ended in failure. Neither may mark
// Bedrock pending.
TEST(SsoPoll, NothingWithoutASuccess) {
  ConnectionsState s;
  EXPECT_TRUE(s.poll_sso_login().empty());
  s.login.emplace(k7_aws::failed_login("dev", "AWS SSO login cancelled"));
  EXPECT_TRUE(s.poll_sso_login().empty());
  EXPECT_FALSE(s.pending.contains("amazon-bedrock"));
}

TEST(SsoPoll, ASuccessConnectsOnceWithTheTrimmedRegion) {
  k7_testing::ScratchDir dir("k7-providers-sso");
  // The login is given this folder, where the fake program goes by the name "aws", so the real
  // sign-in path runs with a child program under the test's control.
  std::filesystem::create_symlink(K7_FAKE_AWS, dir / "aws");
  ::setenv("K7_FAKE_AWS_MODE", "", 1);
  ::setenv("K7_FAKE_AWS_EXIT", "0", 1);
  ConnectionsState s;
  // The spaces here and around the profile below must be gone from both the label and the answers.
  s.region = "  eu-west-1 ";
  auto login = k7_aws::start_aws_sso_login(" dev ", {}, {dir.path()});
  ASSERT_TRUE(login) << login.error();
  s.login.emplace(std::move(*login));
  std::vector<EngineCommand> sent;
  // The bound keeps a stuck sign-in from hanging the test: 5000 rounds of at least 2 ms are about
  // ten seconds. Commands are collected here too, because the success may arrive in any round.
  for (int i = 0; i < 5000 && s.login->running(); ++i) {
    for (auto& c : s.poll_sso_login()) sent.push_back(std::move(c));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Polls on after the login has stopped running, both to catch a success the loop did not collect
  // and to show that further polls do not repeat the command.
  for (int i = 0; i < 3; ++i)
    for (auto& c : s.poll_sso_login()) sent.push_back(std::move(c));
  // Exactly one: none would mean the success was lost, two that the finished login connected
  // again.
  ASSERT_EQ(sent.size(), 1u);
  const auto* connect = std::get_if<EngineCommand::ConnectExternal>(&sent[0]);
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->label, "AWS profile dev \xC2\xB7 eu-west-1");
  EXPECT_EQ(connect->answers,
            (std::vector<std::pair<std::string, std::string>>{{"profile", "dev"}, {"region", "eu-west-1"}}));
  EXPECT_TRUE(s.pending.contains("amazon-bedrock"));
}

}  // namespace
}  // namespace k7_providers
