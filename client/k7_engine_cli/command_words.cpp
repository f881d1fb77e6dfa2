/*
 * Turns the words of one command line into an EngineCommand, without running anything.
 * parse_command_words looks at the first word, checks the arguments and builds the command;
 * send_prompt and parse_answers do the longer cases. There are three outcomes: no value for a word
 * not known here, an error text for a known word with unfit arguments, or the command. Ids and
 * paths are passed on as given.
 */
#include "client/k7_engine_cli/command_words.hpp"

#include <fmt/format.h>

#include <charconv>

#include "client/k7_json/json.hpp"
#include "client/k7_question/form.hpp"

namespace k7_engine_cli {

using namespace k7_engine;

// Nothing ties this text to the parser, so a change to a command's arguments has to be made here,
// in its branch of parse_command_words and in that branch's usage call.
const char* const kCommandWordsUsage =
    "  switch-project DIR | inspect-context ID true|false | create-session\n"
    "  rename-session ID TITLE | fork-session ID [MSG_ID] | set-agent ID AGENT\n"
    "  set-model ID PROVIDER_ID MODEL_ID [VARIANT] | refresh-projection ID MSG_ID\n"
    "  send-prompt ID TEXT [mode=queue|steer|interrupt|edit:MSG_ID] [file=PATH]...\n"
    "  compact-session ID | cancel-queued ID INBOX_ID | steer-queued ID INBOX_ID [interrupt]\n"
    "  interrupt ID | reply-permission ID PERMISSION_ID once|always|reject\n"
    "  reply-form ID FORM_ID [ANSWERS_JSON] | reject-form ID FORM_ID\n"
    "  find-files DIR QUERY | search-project DIR PATTERN [include=GLOB] [literal] [case-sensitive]\n"
    "  load-stats DIR | load-usage [DAYS] | load-integrations | connect-key INTEGRATION_ID KEY\n"
    "  connect-external INTEGRATION_ID METHOD_ID LABEL [KEY=VALUE]... | delete-credential INTEGRATION_ID "
    "CREDENTIAL_ID\n";

namespace {

using Result = std::expected<EngineCommand, std::string>;

Result usage(const std::string& word, std::string_view args) {
  return std::unexpected(fmt::format("{} takes {}", word, args));
}

// The whole text must be one decimal number that fits 32 bits: `7` gives 7 and `0` is accepted,
// while `7d`, `-1` and `4294967296` give nullopt.
std::optional<std::uint32_t> parse_days(const std::string& text) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// One value that form_value_from_json refuses fails the whole set, and the error names its key.
// Errors here start with ANSWERS_JSON instead of the command word.
std::expected<k7_question::FormAnswers, std::string> parse_answers(const std::string& text) {
  auto doc = k7_json::parse_json(text);
  if (!doc) return std::unexpected("ANSWERS_JSON: " + doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("ANSWERS_JSON must be one JSON object"));
  k7_question::FormAnswers answers;
  for (const auto member : doc->members()) {
    auto value = k7_question::form_value_from_json(member.value());
    if (!value) return std::unexpected(fmt::format("ANSWERS_JSON {}: {}", member.key, value.error()));
    // If a key comes twice, the later value wins. The key is copied because the document ends with
    // this function.
    answers.insert_or_assign(std::string(member.key), std::move(*value));
  }
  return answers;
}

// Options may come in any order after TEXT. A repeated mode replaces the earlier one, files add up
// in the order given, and without a mode the default of SendPrompt stays.
Result send_prompt(const std::vector<std::string>& w) {
  if (w.size() < 3) return usage(w[0], "ID TEXT [mode=...] [file=PATH]...");
  command::SendPrompt c;
  c.session_id = w[1];
  c.text = w[2];
  for (std::size_t i = 3; i < w.size(); ++i) {
    const std::string& a = w[i];
    if (a == "mode=queue") {
      c.mode = {PromptMode::Kind::Queue, ""};
    } else if (a == "mode=steer") {
      c.mode = {PromptMode::Kind::Steer, ""};
    } else if (a == "mode=interrupt") {
      c.mode = {PromptMode::Kind::Interrupt, ""};
    } else if (a.starts_with("mode=edit:")) {
      // `mode=edit:` is 10 characters long, so `mode=edit:msg_7` leaves `msg_7`.
      c.mode = {PromptMode::Kind::Edit, a.substr(10)};
    } else if (a.starts_with("file=") && a.size() > 5) {
      // A bare `file=` does not get here; it is reported as an unknown option below.
      PromptFile f;
      f.path = a.substr(5);
      // The name is what follows the last slash or backslash: `/tmp/a.txt` gives `a.txt`, and a
      // path with neither is its own name.
      const auto slash = f.path.find_last_of("/\\");
      f.name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
      c.files.push_back(std::move(f));
    } else {
      return std::unexpected(fmt::format("send-prompt: unknown option {}", a));
    }
  }
  return c;
}

}  // namespace

// `w` must hold at least the command word, since front() needs an element. Words are compared
// exactly, so case matters.
std::optional<std::expected<EngineCommand, std::string>> parse_command_words(const std::vector<std::string>& w) {
  const std::string& word = w.front();
  const std::size_t n = w.size() - 1;  // arguments
  if (word == "switch-project") {
    if (n != 1) return usage(word, "DIR");
    return EngineCommand{command::SwitchProject{w[1]}};
  }
  if (word == "inspect-context") {
    // Only the two exact words pass, so the comparison below never reads a mistyped flag as false.
    if (n != 2 || (w[2] != "true" && w[2] != "false")) return usage(word, "ID true|false");
    return EngineCommand{command::InspectContext{w[2] == "true", w[1]}};
  }
  if (word == "create-session") {
    if (n != 0) return usage(word, "no arguments");
    return EngineCommand{command::CreateSession{}};
  }
  if (word == "rename-session") {
    if (n != 2) return usage(word, "ID TITLE");
    return EngineCommand{command::RenameSession{w[1], w[2]}};
  }
  if (word == "fork-session") {
    if (n != 1 && n != 2) return usage(word, "ID [MSG_ID]");
    // The command takes the optional message id before the session id, the reverse of the word
    // order.
    return EngineCommand{command::ForkSession{n == 2 ? std::optional<std::string>(w[2]) : std::nullopt, w[1]}};
  }
  if (word == "set-agent") {
    if (n != 2) return usage(word, "ID AGENT");
    return EngineCommand{command::SetAgent{w[1], w[2]}};
  }
  if (word == "set-model") {
    if (n != 3 && n != 4) return usage(word, "ID PROVIDER_ID MODEL_ID [VARIANT]");
    // ModelRef takes the model before the provider: `set-model ses_1 heron heron-large` builds it
    // from `heron-large`, then `heron`, with no variant.
    return EngineCommand{command::SetModel{w[1], ModelRef{w[3], w[2], n == 4 ? std::optional<std::string>(w[4]) : std::nullopt}}};
  }
  if (word == "refresh-projection") {
    if (n != 2) return usage(word, "ID MSG_ID");
    return EngineCommand{command::RefreshProjection{w[1], w[2]}};
  }
  if (word == "send-prompt") {
    auto c = send_prompt(w);
    // The error is returned inside the optional, so the caller sees a known word used wrongly, not
    // an unknown word.
    if (!c) return c;
    return std::move(*c);
  }
  if (word == "compact-session") {
    if (n != 1) return usage(word, "ID");
    return EngineCommand{command::CompactSession{w[1]}};
  }
  if (word == "cancel-queued") {
    if (n != 2) return usage(word, "ID INBOX_ID");
    return EngineCommand{command::CancelQueued{w[1], w[2]}};
  }
  if (word == "steer-queued") {
    if ((n != 2 && n != 3) || (n == 3 && w[3] != "interrupt")) return usage(word, "ID INBOX_ID [interrupt]");
    // A third argument can only be `interrupt` by now, so its presence alone is the flag.
    return EngineCommand{command::SteerQueued{n == 3, w[1], w[2]}};
  }
  if (word == "interrupt") {
    if (n != 1) return usage(word, "ID");
    return EngineCommand{command::Interrupt{w[1]}};
  }
  if (word == "reply-permission") {
    if (n != 3) return usage(word, "ID PERMISSION_ID once|always|reject");
    // Has no initial value because each path that goes on to build the command assigns it.
    PermissionReply r;
    if (w[3] == "once") r = PermissionReply::once;
    else if (w[3] == "always") r = PermissionReply::always;
    else if (w[3] == "reject") r = PermissionReply::reject;
    else return usage(word, "ID PERMISSION_ID once|always|reject");
    return EngineCommand{command::ReplyPermission{r, w[1], w[2]}};
  }
  if (word == "reply-form") {
    if (n != 2 && n != 3) return usage(word, "ID FORM_ID [ANSWERS_JSON]");
    k7_question::FormAnswers answers;
    if (n == 3) {
      auto parsed = parse_answers(w[3]);
      if (!parsed) return std::unexpected(parsed.error());
      answers = std::move(*parsed);
    }
    return EngineCommand{command::ReplyForm{std::move(answers), w[1], w[2]}};
  }
  if (word == "reject-form") {
    if (n != 2) return usage(word, "ID FORM_ID");
    return EngineCommand{command::RejectForm{w[1], w[2]}};
  }
  if (word == "find-files") {
    if (n != 2) return usage(word, "DIR QUERY");
    return EngineCommand{command::FindFiles{w[1], w[2]}};
  }
  if (word == "search-project") {
    if (n < 2) return usage(word, "DIR PATTERN [include=GLOB] [literal] [case-sensitive]");
    SearchQuery q{w[2], "", false, false};
    // Options start after DIR and PATTERN, in any order; the last include= wins. `include=` is 8
    // characters, so `include=*.cpp` leaves `*.cpp`.
    for (std::size_t i = 3; i < w.size(); ++i) {
      if (w[i].starts_with("include=")) q.include = w[i].substr(8);
      else if (w[i] == "literal") q.literal = true;
      else if (w[i] == "case-sensitive") q.case_sensitive = true;
      else return usage(word, "DIR PATTERN [include=GLOB] [literal] [case-sensitive]");
    }
    return EngineCommand{command::SearchProject{w[1], std::move(q)}};
  }
  if (word == "load-stats") {
    if (n != 1) return usage(word, "DIR");
    return EngineCommand{command::LoadStats{w[1]}};
  }
  if (word == "load-usage") {
    if (n > 1) return usage(word, "[DAYS]");
    // A missing DAYS is passed on as nullopt, which stays distinct from 0.
    if (n == 0) return EngineCommand{command::LoadUsage{std::nullopt}};
    auto days = parse_days(w[1]);
    if (!days) return usage(word, "[DAYS] (a count of days)");
    return EngineCommand{command::LoadUsage{days}};
  }
  if (word == "load-integrations") {
    if (n != 0) return usage(word, "no arguments");
    return EngineCommand{command::LoadIntegrations{}};
  }
  if (word == "connect-key") {
    if (n != 2) return usage(word, "INTEGRATION_ID KEY");
    return EngineCommand{command::ConnectKey{w[1], w[2]}};
  }
  if (word == "connect-external") {
    if (n < 3) return usage(word, "INTEGRATION_ID METHOD_ID LABEL [KEY=VALUE]...");
    command::ConnectExternal c{w[1], w[2], w[3], {}};
    for (std::size_t i = 4; i < w.size(); ++i) {
      // Split at the first equals sign, so a value may hold more of them: `url=a=b` gives `url`
      // and `a=b`.
      const auto eq = w[i].find('=');
      if (eq == std::string::npos) return usage(word, "INTEGRATION_ID METHOD_ID LABEL [KEY=VALUE]...");
      c.answers.emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
    }
    return EngineCommand{std::move(c)};
  }
  if (word == "delete-credential") {
    if (n != 2) return usage(word, "INTEGRATION_ID CREDENTIAL_ID");
    return EngineCommand{command::DeleteCredential{w[1], w[2]}};
  }
  return std::nullopt;
}

}  // namespace k7_engine_cli
