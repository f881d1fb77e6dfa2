// The providers page drawn headless: what each control returns, badges,
// sections by method, output lines, and no key anywhere it could leak.
#include "desktop/k7_providers/page.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/scratch_dir.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace k7_providers {
namespace {

using k7_engine::CredentialConnection;
using k7_engine::EngineCommand;
using k7_engine::EnvConnection;
using k7_engine::Integration;
using k7_gui::Role;

k7_engine::ExternalMethod aws_profile_method(std::vector<std::string> options) {
  k7_engine::MethodPrompt prompt;
  prompt.key = "profile";
  prompt.options = std::move(options);
  return k7_engine::ExternalMethod{"aws-profile", "AWS profile", {prompt}};
}

std::vector<Integration> engine_list() {
  return {
      Integration{"amazon-bedrock", "Amazon Bedrock", {k7_engine::KeyMethod{}, aws_profile_method({"dev", "prod"})},
                  {CredentialConnection{"cred-b1", "AWS profile dev", "external", std::nullopt},
                   EnvConnection{"AWS_BEARER_TOKEN_BEDROCK", std::nullopt}}},
      Integration{"anthropic", "Anthropic", {k7_engine::KeyMethod{}},
                  {CredentialConnection{"cred-a1", "Anthropic key", "key", std::string("expired")}}},
      Integration{"deepseek", "DeepSeek", {}, {}},
      Integration{"other", "Outside the catalogue", {k7_engine::KeyMethod{}}, {}},
  };
}

struct PageRig {
  kit_test::Harness h{false, {760, 1400}};
  ConnectionsState state;
  std::vector<EngineCommand> commands;
  PageRig() { state.apply_provider_list(engine_list()); }
  k7_gui::FrameOutput frame() {
    return h.frame([&](k7_gui::Region& region) {
      for (auto& c : providers_page(state, region)) commands.push_back(std::move(c));
    });
  }
  k7_gui::FrameOutput settle() {
    frame();
    return frame();
  }
  const k7_gui::AccessNode* find(const k7_gui::FrameOutput& out, Role role, std::string_view label, int nth = 0) {
    for (const auto& n : out.nodes)
      if (n.role == role && n.label == label && nth-- == 0) return &n;
    return nullptr;
  }
  void click(Role role, std::string_view label, int nth = 0) {
    const auto out = settle();
    const auto* n = find(out, role, label, nth);
    ASSERT_NE(n, nullptr) << label;
    h.d.click_at({(n->rect.left + n->rect.right) / 2, (n->rect.top + n->rect.bottom) / 2});
    for (int i = 0; i < 3; ++i) frame();
  }
  void type_into(std::string_view label, std::string text, bool enter) {
    click(Role::TextInput, label);
    h.d.push(k7_gui::TextEvent{std::move(text)});
    frame();
    if (enter) {
      h.d.key(k7_gui::Key::Enter);
      for (int i = 0; i < 3; ++i) frame();
    }
  }
  bool label_shown(const k7_gui::FrameOutput& out, std::string_view value) {
    for (const auto& n : out.nodes)
      if (n.role == Role::Label && n.value == value) return true;
    return false;
  }
};

TEST(ProvidersPage, LoadingAndFailedList) {
  PageRig rig;
  rig.state = ConnectionsState{};
  auto out = rig.settle();
  EXPECT_TRUE(rig.label_shown(out, "Loading providers\xE2\x80\xA6"));
  EXPECT_FALSE(rig.label_shown(out, "Amazon Bedrock"));
  rig.state.apply_provider_list(std::unexpected(std::string("Engine JSON missing array data")));
  rig.state.load_requested = true;
  out = rig.settle();
  EXPECT_TRUE(rig.label_shown(out, "Engine JSON missing array data"));
  ASSERT_NE(rig.find(out, Role::Button, "Retry"), nullptr);
  EXPECT_TRUE(rig.find(out, Role::Button, "Retry")->disabled);  // a request is outstanding
  rig.state.load_requested = false;
  rig.click(Role::Button, "Retry");
  ASSERT_EQ(rig.commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<EngineCommand::LoadIntegrations>(rig.commands[0]));
  EXPECT_TRUE(rig.state.load_requested);
}

TEST(ProvidersPage, BadgesAndRowButtons) {
  PageRig rig;
  const auto out = rig.settle();
  for (const char* shown : {"Amazon Bedrock", "Anthropic", "OpenAI", "DeepSeek", "Connected", "Sign in again",
                            "Unavailable", "Not connected"})
    EXPECT_TRUE(rig.label_shown(out, shown)) << shown;
  EXPECT_FALSE(rig.label_shown(out, "Outside the catalogue"));
  EXPECT_NE(rig.find(out, Role::Button, "Manage"), nullptr);
  EXPECT_NE(rig.find(out, Role::Button, "Connect"), nullptr);  // DeepSeek, not connected
  // OpenAI is absent: no row button; Bedrock, Anthropic, DeepSeek have one.
  int row_buttons = 0;
  for (const auto& n : out.nodes)
    if (n.role == Role::Button && (n.label == "Manage" || n.label == "Connect")) ++row_buttons;
  EXPECT_EQ(row_buttons, 3);
  struct Case {
    const Integration* integration;
    BadgeLook want;
  };
  const auto list = engine_list();
  EXPECT_EQ(provider_badge(nullptr), (BadgeLook{"Unavailable", std::nullopt}));
  EXPECT_EQ(provider_badge(&list[0]), (BadgeLook{"Connected", widgets::Tone::Success}));
  EXPECT_EQ(provider_badge(&list[1]), (BadgeLook{"Sign in again", widgets::Tone::Warning}));
  EXPECT_EQ(provider_badge(&list[2]), (BadgeLook{"Not connected", std::nullopt}));
}

TEST(ProvidersPage, CommandTable) {
  struct Case {
    const char* what;
    std::function<void(PageRig&)> act;
    std::function<void(PageRig&)> check;
  };
  const Case cases[] = {
      {"Remove a credential",
       [](PageRig& r) {
         r.state.expanded = {"amazon-bedrock"};
         r.click(Role::Button, "Remove");
       },
       [](PageRig& r) {
         ASSERT_EQ(r.commands.size(), 1u);
         const auto* d = std::get_if<EngineCommand::DeleteCredential>(&r.commands[0]);
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(d->integration_id, "amazon-bedrock");
         EXPECT_EQ(d->credential_id, "cred-b1");
         EXPECT_TRUE(r.state.pending.contains("amazon-bedrock"));
       }},
      {"Use profile, trimmed",
       [](PageRig& r) {
         r.state.expanded = {"amazon-bedrock"};
         r.state.profile = " dev ";
         r.state.region = "eu-west-1  ";
         r.state.errors["amazon-bedrock"] = "old";
         r.click(Role::Button, "Use profile");
       },
       [](PageRig& r) {
         ASSERT_EQ(r.commands.size(), 1u);
         const auto* c = std::get_if<EngineCommand::ConnectExternal>(&r.commands[0]);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->label, "AWS profile dev \xC2\xB7 eu-west-1");
         EXPECT_FALSE(r.state.errors.contains("amazon-bedrock"));
       }},
      {"Replace key with the button",
       [](PageRig& r) {
         r.state.expanded = {"anthropic"};
         r.type_into("Paste an API key", " sk-ant-1 ", false);
         r.click(Role::Button, "Replace key");
       },
       [](PageRig& r) {
         ASSERT_EQ(r.commands.size(), 1u);
         const auto* k = std::get_if<EngineCommand::ConnectKey>(&r.commands[0]);
         ASSERT_NE(k, nullptr);
         EXPECT_EQ(k->integration_id, "anthropic");
         EXPECT_EQ(k->key, " sk-ant-1 ");  // as typed: the worker trims
         EXPECT_EQ(r.state.typed_keys.at("anthropic"), "");
         EXPECT_TRUE(r.state.pending.contains("anthropic"));
       }},
      {"Save key with Enter, once",
       [](PageRig& r) {
         r.state.expanded = {"amazon-bedrock"};
         r.state.apply_provider_list(std::vector<Integration>{
             Integration{"amazon-bedrock", "Amazon Bedrock", {k7_engine::KeyMethod{}}, {}}});
         r.type_into("Paste an API key", "bedrock-key", true);
         r.settle();
       },
       [](PageRig& r) {
         ASSERT_EQ(r.commands.size(), 1u);
         const auto* k = std::get_if<EngineCommand::ConnectKey>(&r.commands[0]);
         ASSERT_NE(k, nullptr);
         EXPECT_EQ(k->key, "bedrock-key");
       }},
      {"Enter in a blank field sends nothing",
       [](PageRig& r) {
         r.state.expanded = {"anthropic"};
         r.type_into("Paste an API key", "   ", true);
       },
       [](PageRig& r) { EXPECT_TRUE(r.commands.empty()); }},
      {"the row button opens and closes",
       [](PageRig& r) {
         r.click(Role::Button, "Manage");
         r.click(Role::Button, "Done");
         r.click(Role::Button, "Connect");
       },
       [](PageRig& r) {
         EXPECT_EQ(r.state.expanded, (std::set<std::string, std::less<>>{"deepseek"}));
         EXPECT_TRUE(r.commands.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageRig rig;
    c.act(rig);
    c.check(rig);
  }
}

TEST(ProvidersPage, PendingDisablesTheFourButtons) {
  PageRig rig;
  rig.state.expanded = {"amazon-bedrock"};
  rig.state.profile = "dev";
  rig.state.typed_keys["amazon-bedrock"] = "k";
  rig.state.pending = {"amazon-bedrock"};
  const auto out = rig.settle();
  for (const char* label : {"Remove", "Replace key", "Sign in with AWS SSO", "Use profile"}) {
    const auto* n = rig.find(out, Role::Button, label);
    if (std::string_view(label) == "Replace key") n = rig.find(out, Role::Button, "Save key");
    ASSERT_NE(n, nullptr) << label;
    EXPECT_TRUE(n->disabled) << label;
  }
  EXPECT_FALSE(rig.find(out, Role::Button, "Done")->disabled);
}

TEST(ProvidersPage, SectionsFollowTheMethods) {
  PageRig rig;
  rig.state.expanded = {"amazon-bedrock", "anthropic", "deepseek"};
  rig.state.apply_provider_list(std::vector<Integration>{
      Integration{"amazon-bedrock", "Amazon Bedrock", {k7_engine::ExternalMethod{"aws-profile", "AWS", {}}}, {}},
      Integration{"anthropic", "Anthropic", {}, {CredentialConnection{"a", "A key", "key", std::nullopt}}},
  });
  auto out = rig.settle();
  EXPECT_TRUE(rig.label_shown(out, "AWS profile"));      // the section, without a profile prompt
  EXPECT_EQ(rig.find(out, Role::Button, "Profiles"), nullptr);  // so no options button
  EXPECT_FALSE(rig.label_shown(out, "API key"));
  EXPECT_FALSE(rig.label_shown(out, "Bedrock API key"));
  EXPECT_TRUE(rig.label_shown(out, "A key"));
  EXPECT_TRUE(rig.label_shown(out, "Unavailable"));  // DeepSeek vanished while open
  EXPECT_TRUE(rig.state.expanded.contains("deepseek"));
  // A profile that starts with "-" leaves both sign-in buttons off.
  rig.state.profile = "-dev";
  out = rig.settle();
  EXPECT_TRUE(rig.find(out, Role::Button, "Sign in with AWS SSO")->disabled);
  EXPECT_TRUE(rig.find(out, Role::Button, "Use profile")->disabled);
}

TEST(ProvidersPage, LoginOutputNoticesAndLinks) {
  k7_testing::ScratchDir dir("k7-providers-page-sso");
  std::filesystem::create_symlink(K7_FAKE_AWS, dir / "aws");
  ::setenv("K7_FAKE_AWS_MODE", "ten", 1);
  ::setenv("K7_FAKE_AWS_EXIT", "0", 1);
  PageRig rig;
  rig.state.expanded = {"amazon-bedrock"};
  auto login = k7_aws::start_aws_sso_login("dev", {}, {dir.path()});
  ASSERT_TRUE(login) << login.error();
  rig.state.login.emplace(std::move(*login));
  for (int i = 0; i < 5000 && rig.state.login->running(); ++i) {
    rig.state.login->poll_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(rig.state.login->succeeded());
  auto out = rig.settle();
  // The newest eight, a link only where the line starts with it.
  EXPECT_FALSE(rig.label_shown(out, "old 0"));
  EXPECT_FALSE(rig.label_shown(out, "old 1"));
  for (int i = 2; i < 8; ++i) EXPECT_TRUE(rig.label_shown(out, "line " + std::to_string(i)));
  EXPECT_TRUE(rig.label_shown(out, "visit https://mid.example"));
  EXPECT_NE(rig.find(out, Role::Link, "https://start.example"), nullptr);
  EXPECT_EQ(rig.find(out, Role::Link, "visit https://mid.example"), nullptr);
  EXPECT_TRUE(rig.label_shown(out, "Signed in to dev"));
  // A failed start shows its text as the login's error.
  rig.state.login.emplace(k7_aws::failed_login("dev", "Could not start the AWS CLI (Permission denied (os error 13))"));
  out = rig.settle();
  EXPECT_TRUE(rig.label_shown(out, "Could not start the AWS CLI (Permission denied (os error 13))"));
  EXPECT_FALSE(rig.label_shown(out, "Signed in to dev"));
}

TEST(ProvidersPage, TheKeyIsNeverShown) {
  PageRig rig;
  rig.state.expanded = {"anthropic"};
  rig.type_into("Paste an API key", "sk-secret-value", false);
  rig.h.d.key(k7_gui::Key::A, {.ctrl = true});
  rig.h.d.push(k7_gui::CopyEvent{});
  std::string copied;
  for (int i = 0; i < 3; ++i) {
    const auto out = rig.frame();
    if (out.copied_text) copied = *out.copied_text;
    for (const auto& t : out.texts) EXPECT_EQ(t.text.find("sk-secret"), std::string::npos) << t.text;
    for (const auto& n : out.nodes) {
      EXPECT_EQ(n.value.find("sk-secret"), std::string::npos);
      EXPECT_EQ(n.label.find("sk-secret"), std::string::npos);
    }
  }
  EXPECT_EQ(copied, "");
  EXPECT_EQ(rig.state.typed_keys.at("anthropic"), "sk-secret-value");
}

TEST(ProvidersPage, KeyFieldWidth) {
  for (auto [available, want] : {std::pair{100.0f, 120.0f}, {300.0f, 190.0f}, {600.0f, 320.0f}})
    EXPECT_EQ(key_field_width(available), want) << available;
}

}  // namespace
}  // namespace k7_providers
