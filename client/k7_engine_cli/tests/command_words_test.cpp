/*
 * Checks parse_command_words as a pure function, with no engine running. The first test feeds it
 * valid words and looks at the fields of the resulting commands; the second feeds it bad arguments
 * and an unknown word. Both depend on the two layers of the result: the outer optional for a known
 * word, the inner expected for fitting arguments.
 */
#include "client/k7_engine_cli/command_words.hpp"

#include <gtest/gtest.h>

namespace {

using namespace k7_engine;
using k7_engine_cli::parse_command_words;

// Unwraps both layers for the valid cases. On failure it returns Shutdown, so the caller's
// std::get throws and the test fails without reading an empty result.
EngineCommand parsed(std::vector<std::string> words) {
  auto c = parse_command_words(words);
  EXPECT_TRUE(c.has_value());
  EXPECT_TRUE(c && c->has_value()) << (c && !c->has_value() ? c->error() : "");
  return c && *c ? **c : EngineCommand{command::Shutdown{}};
}

TEST(EngineCliWords, ArgumentsLandInTheirFields) {
  auto p = std::get<command::SendPrompt>(
      parsed({"send-prompt", "ses_1", "hello", "mode=edit:msg_7", "file=/tmp/dir/a b.txt", "file=c.md"}));
  EXPECT_EQ(p.session_id, "ses_1");
  EXPECT_EQ(p.text, "hello");
  EXPECT_EQ(p.mode, (PromptMode{PromptMode::Kind::Edit, "msg_7"}));
  ASSERT_EQ(p.files.size(), 2u);
  EXPECT_EQ(p.files[0].path, "/tmp/dir/a b.txt");
  // The name is the part after the last slash, spaces kept, while the path stays whole.
  EXPECT_EQ(p.files[0].name, "a b.txt");
  EXPECT_EQ(p.files[1].name, "c.md");
  EXPECT_EQ(std::get<command::SendPrompt>(parsed({"send-prompt", "ses_1", "x"})).mode.kind, PromptMode::Kind::Queue);

  auto m = std::get<command::SetModel>(parsed({"set-model", "ses_1", "heron", "heron-large", "fast"}));
  EXPECT_EQ(m.model.provider_id, "heron");
  EXPECT_EQ(m.model.id, "heron-large");
  EXPECT_EQ(m.model.variant, "fast");
  EXPECT_EQ(std::get<command::SetModel>(parsed({"set-model", "ses_1", "p", "m"})).model.variant, std::nullopt);

  auto f = std::get<command::ReplyForm>(parsed({"reply-form", "ses_1", "frm_1", R"({"n":3.0,"b":true,"l":["x"],"t":"y"})"}));
  EXPECT_EQ(f.form_id, "frm_1");
  ASSERT_EQ(f.answers.size(), 4u);
  // The JSON type of each answer selects the alternative it is stored in.
  EXPECT_EQ(std::get<bool>(f.answers.at("b")), true);
  EXPECT_EQ(std::get<std::vector<std::string>>(f.answers.at("l")), std::vector<std::string>{"x"});
  EXPECT_TRUE(std::get<command::ReplyForm>(parsed({"reply-form", "ses_1", "frm_1"})).answers.empty());

  auto s = std::get<command::SearchProject>(parsed({"search-project", "/p", "(", "include=*.cpp", "case-sensitive"}));
  // An unbalanced parenthesis is accepted: parsing does not check the pattern.
  EXPECT_EQ(s.search, (SearchQuery{"(", "*.cpp", false, true}));
  EXPECT_EQ(std::get<command::LoadUsage>(parsed({"load-usage", "7"})).days, 7u);
  EXPECT_EQ(std::get<command::LoadUsage>(parsed({"load-usage"})).days, std::nullopt);
  EXPECT_EQ(std::get<command::ForkSession>(parsed({"fork-session", "ses_1"})).message_id, std::nullopt);
  EXPECT_TRUE(std::get<command::SteerQueued>(parsed({"steer-queued", "ses_1", "msg_1", "interrupt"})).interrupt_first);
  EXPECT_EQ(std::get<command::ReplyPermission>(parsed({"reply-permission", "ses_1", "per_1", "reject"})).reply,
            PermissionReply::reject);
  auto x = std::get<command::ConnectExternal>(parsed({"connect-external", "heron", "sso", "Work", "org=a=b", "r="}));
  // The split is at the first =, so "org=a=b" keeps "a=b" as its value and "r=" gives an empty
  // one.
  EXPECT_EQ(x.answers, (std::vector<std::pair<std::string, std::string>>{{"org", "a=b"}, {"r", ""}}));
  EXPECT_FALSE(std::get<command::InspectContext>(parsed({"inspect-context", "ses_1", "false"})).enabled);
}

TEST(EngineCliWords, BadArgumentsAreUsageErrors) {
  // Each row starts with a known word, so the error must come from the inner layer.
  const std::vector<std::vector<std::string>> rows = {
      {"inspect-context", "ses_1", "yes"},      {"create-session", "x"},
      {"reply-permission", "ses_1", "per_1", "maybe"}, {"reply-form", "ses_1", "frm_1", "[1]"},
      {"reply-form", "ses_1", "frm_1", R"({"a":null})"}, {"load-usage", "-1"},
      {"load-usage", "7d"},                      {"steer-queued", "ses_1", "msg_1", "now"},
      {"send-prompt", "ses_1"},                  {"send-prompt", "ses_1", "x", "mode=later"},
      {"search-project", "/p", "x", "regex"},    {"connect-external", "heron", "sso", "L", "novalue"},
      {"set-model", "ses_1", "p"},
  };
  for (const auto& words : rows) {
    auto c = parse_command_words(words);
    // ASSERT, not EXPECT, because the next line dereferences c.
    ASSERT_TRUE(c.has_value()) << words[0];
    EXPECT_FALSE(c->has_value()) << words[0];
  }
  // Here the outer layer is empty, which lets parse_command report an unknown command.
  EXPECT_FALSE(parse_command_words({"no-such-word"}).has_value());
}

}  // namespace
