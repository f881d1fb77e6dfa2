/*
 * Runs the command-line front end in-process through run_engine_cli, handing it arguments and
 * string streams and checking the exit code and both outputs. Tests of rejected arguments and
 * configurations use a fixed loopback address; the others that need answers start a fake engine
 * and give the program its password through a temporary file. Standard output is treated as one
 * JSON object per line. The three-run conversation relies on state kept in the fake engine between
 * runs, so the order of its steps matters.
 */
#include "client/k7_engine_cli/engine_cli.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "client/k7_json/json.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace {

using k7_engine_cli::run_engine_cli;

struct Run {
  int code;
  std::string out, err;
};

// Leaves out the fourth argument, the stop predicate that the three-run test passes, so these runs
// end by their own arguments or by an error.
Run run(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = run_engine_cli(args, out, err);
  return {code, out.str(), err.str()};
}

// Named per process: copies of this program may run at once.
std::string temp_file(const std::string& name, const std::string& content) {
  // TempDir() ends with a path separator, so the name can follow directly. Within one process the
  // same name gives the same path: a second call with it overwrites the first file.
  std::string path = ::testing::TempDir() + name + std::to_string(::getpid());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is handed out. Binary mode keeps bytes such as "\r\n" as given.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // The line feed that ends the text adds no empty element: "a\nb\n" gives {"a", "b"}. A last line
  // without its line feed counts as well, so this helper cannot show that the feed was printed.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(EngineCli, UsageErrorsExitTwo) {
  // A well-formed endpoint, so that a row which carries it is refused for its other words and not
  // for the address.
  const std::string e = "http://127.0.0.1:9";
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"--endpoint", e},                                   // no command
      {"--endpoint", e, "launch-rockets"},                 // unknown word
      {"--endpoint", e, "--bogus", "1", "load-catalog"},   // unknown flag
      {"--endpoint", e, "--until", "Catalogue", "load-catalog"},  // unknown variant
      {"--endpoint", e, "--seconds", "0", "load-catalog"},
      {"--endpoint", e, "--seconds", "-1", "load-catalog"},
      {"--endpoint", e, "--seconds", "soon", "load-catalog"},
      {"--endpoint", e, "--seconds", "inf", "load-catalog"},
      {"--endpoint", e, "load-catalog", "extra"},          // wrong arguments
      {"--endpoint", e, "load-catalog", "+"},              // empty command after +
      {"--endpoint", e, "+", "load-catalog"},
      {"--endpoint"},                                      // flag without value
      {"load-catalog"},                                    // no endpoint
  };
  for (const auto& args : rows) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto r = run(args);
    EXPECT_EQ(r.code, 2);
    // Standard output is where the JSON updates go, so a usage error must leave it empty and put
    // its text on the error stream.
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("usage: k7-engine-cli"), std::string::npos);
  }
  // An unknown flag is named as such, also as the last argument.
  EXPECT_TRUE(run({"--bogus"}).err.starts_with("k7-engine-cli: unknown flag --bogus\nusage: k7-engine-cli"));
}

TEST(EngineCli, HelpPrintsTheWholeUsage) {
  // The first element spells out its type because the bare braces of the others give the loop
  // nothing to deduce from. The last row has valid flags but no command, which alone would exit
  // with 2; the help request still wins.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--endpoint", "http://127.0.0.1:9", "--seconds", "2", "-h"}}) {
    SCOPED_TRACE(args.back());
    auto r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("usage: k7-engine-cli --endpoint URL")) << r.out;
    // One piece each from a flag, a command and the exit codes, so a usage text that lost one of
    // these parts would fail.
    for (const char* piece : {"--until VARIANT", "reply-permission ID", "Exit codes: 0 done;"})
      EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
  }
  // An error before the help wins.
  EXPECT_EQ(run({"--seconds", "0", "--help"}).code, 2);
}

// A configuration the engine refuses, or a password file that cannot be
// used, fails the run; nothing is sent to the endpoint (port 9 discards).
TEST(EngineCli, ConfigurationErrorsFailTheRun) {
  // The raw string needs the delimiter x because the JSON itself contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early. The line feed is added outside
  // it, as an ordinary escape.
  const std::string password_error =
      R"x({"update":"Error","text":"Explicit nonempty Engine password required (no control characters)"})x" "\n";
  const std::string dir = ::testing::TempDir();
  struct Row {
    const char* name;
    std::optional<std::string> password_file;  // its content; none: no --password-file
    int code;
    std::string out, err;
  };
  // Two kinds of failure: a password that is refused as configuration comes back as an Error
  // update on standard output with code 1, while a file that cannot be read or decoded gives plain
  // text on the error stream with code 2. U+0085 is the valid UTF-8 pair c2 85, so it belongs to
  // the first kind; the byte ff cannot occur in UTF-8 and belongs to the second. The "empty" row
  // holds just a line feed, which is cut off before the check. Each hex escape ends at the 'w'
  // because that is no hex digit; a letter from a to f there would be read into it.
  const Row rows[] = {
      {"newline inside", "pass\nword\n", 1, password_error, ""},
      {"tab", "pass\tword", 1, password_error, ""},
      {"DEL", "pass\x7fword", 1, password_error, ""},
      {"U+0085", "pass\xc2\x85word", 1, password_error, ""},
      {"empty", "\n", 1, password_error, ""},
      {"no password file", std::nullopt, 1, password_error, ""},
      {"not UTF-8", "pass\xffword\n", 2, "", "k7-engine-cli: the password in PATH is not valid UTF-8\n"},
      {"directory", "", 2, "", "k7-engine-cli: cannot read PATH\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args{"--endpoint", "http://127.0.0.1:9", "--directory", "/work/demo", "--seconds", "20"};
    std::string path;
    // This asks whether the row has a file, not whether its content is nonempty: the "directory"
    // row holds an empty string and must still pass the flag. That row names the temporary
    // directory itself, so opening succeeds or fails as for a directory and no file is written.
    if (r.password_file) {
      path = std::string(r.name) == "directory" ? dir : temp_file("cli_pw_config", *r.password_file);
      args.insert(args.end(), {"--password-file", path});
    }
    // The command goes last, after the optional flag, because words that follow a command are
    // taken as its arguments.
    args.push_back("load-catalog");
    auto got = run(args);
    EXPECT_EQ(got.code, r.code);
    EXPECT_EQ(got.out, r.out);
    std::string err = r.err;
    // The path is known only at run time, so the expected text carries the four letters PATH in
    // its place. Rows without that word are compared unchanged.
    if (auto at = err.find("PATH"); at != std::string::npos) err.replace(at, 4, path);
    EXPECT_EQ(got.err, err);
  }
}

TEST(EngineCli, LoadCatalogAgainstTheFakeEngine) {
  const std::string secret = "hush-7";
  auto sc = k7_fake_engine::demo_scenario();
  // An agent whose name holds the password: the output must not show it.
  sc.agents = k7_json::JsonValue::array({k7_json::JsonValue::object(
      {{"id", k7_json::JsonValue::of_string("build")},
       {"name", k7_json::JsonValue::of_string("agent " + secret)},
       {"hidden", k7_json::JsonValue::of_bool(false)}})});
  k7_fake_engine::FakeEngine engine({secret, sc, "", 0});
  ASSERT_TRUE(engine.start().has_value());
  // The fake expects the bare secret, so the catalog row can succeed only if both the carriage
  // return and the line feed are cut from the file's content.
  const auto good = temp_file("cli_pw_good", secret + "\r\n");
  const auto bad = temp_file("cli_pw_bad", "not-it\n");

  struct Row {
    const char* name;
    std::string password_file;
    const char* until;
    std::vector<std::string> want_lines;
    std::size_t requests;
  };
  // Loading the catalog takes three requests. With the wrong password the first one, for the
  // agents, is answered with 401 and no further request follows, hence a count of 1.
  const Row rows[] = {
      {"catalog", good, "Catalog",
       {"{\"update\":\"Catalog\",\"agents\":[{\"id\":\"build\",\"name\":\"agent [redacted]\"}],"
        "\"models\":[{\"context_limit\":200000,\"model\":{\"id\":\"heron-large\",\"provider_id\":\"heron\"},"
        "\"name\":\"Heron Large\",\"image_input\":true},{\"context_limit\":200000,\"model\":{\"id\":"
        "\"heron-large\",\"provider_id\":\"heron\",\"variant\":\"fast\"},\"name\":\"Heron Large\","
        "\"image_input\":true},{\"context_limit\":200000,\"model\":{\"id\":\"heron-small\",\"provider_id\":"
        "\"heron\"},\"name\":\"Heron Small\",\"image_input\":false}],\"default_model\":{\"id\":"
        "\"heron-large\",\"provider_id\":\"heron\"}}"},
       3},
      {"wrong password", bad, "RequestFailed",
       {"{\"update\":\"RequestFailed\",\"message\":\"Engine HTTP 401 for GET /api/agent\",\"kind\":\"Catalog\"}"},
       1},
  };
  std::size_t before = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = run({"--endpoint", engine.origin(), "--password-file", r.password_file, "--directory",
                    "/work/demo", "--seconds", "20", "--until", r.until, "load-catalog"});
    // The code is 0 in the failure row too, because RequestFailed is the update that this row
    // names with --until.
    EXPECT_EQ(got.code, 0);
    // Comparing the whole list also shows that no other line was printed before or after the
    // expected one.
    EXPECT_EQ(lines(got.out), r.want_lines);
    EXPECT_EQ(got.out.find(secret), std::string::npos);
    EXPECT_EQ(got.err.find(secret), std::string::npos);
    // The engine's count runs on across both rows, so each row is judged by the difference: 3 - 0
    // = 3 for the first, then 4 - 3 = 1 for the second.
    EXPECT_EQ(engine.request_count() - before, r.requests);
    before = engine.request_count();
  }
}

// Each query prints its one result update, the failure of an invalid
// pattern included; nothing comes before it.
TEST(EngineCli, QueriesPrintTheirOneResult) {
  k7_fake_engine::FakeEngine engine({"pw", k7_fake_engine::demo_scenario(), "", 0});
  ASSERT_TRUE(engine.start().has_value());
  const auto pw = temp_file("cli_pw_queries", "pw\n");
  const std::string dir = "/work/demo";
  struct Row {
    std::vector<std::string> words;
    const char* variant;
    std::vector<std::pair<std::string, std::string>> members;  // member -> its JSON text
    const char* outcome;                                        // "result" or "error"
    std::size_t requests;
  };
  // The pattern "(" is an unclosed group; it still costs one request, and its failure arrives as a
  // SearchResults update with an "error" member. The search members not given on the command line
  // appear with their defaults, an empty include and two false switches.
  const Row rows[] = {
      {{"load-usage", "7"}, "Usage", {{"days", "7"}}, "result", 2},
      {{"search-project", dir, "("},
       "SearchResults",
       {{"directory", "\"" + dir + "\""},
        {"search", R"({"pattern":"(","include":"","literal":false,"case_sensitive":false})"},
        {"error", R"("Invalid regular expression")"}},
       "error",
       1},
      {{"find-files", dir, "x"},
       "FindResults",
       {{"directory", "\"" + dir + "\""},
        {"query", R"("x")"},
        {"result", R"([{"path":"src/x.cpp","is_directory":false},{"path":"docs/x","is_directory":true}])"}},
       "result",
       1},
  };
  std::size_t before = engine.request_count();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.words.front());
    std::vector<std::string> args{"--endpoint", engine.origin(), "--password-file", pw, "--directory", dir,
                                  "--seconds", "20", "--until", r.variant};
    // The row's own words follow the flags. Where a command takes a directory it is given again
    // here, in addition to --directory.
    args.insert(args.end(), r.words.begin(), r.words.end());
    auto got = run(args);
    EXPECT_EQ(got.code, 0);
    auto out = lines(got.out);
    // Fatal on purpose: out[0] below must not be read when nothing was printed.
    ASSERT_EQ(out.size(), 1u) << got.out;
    auto line = k7_json::parse_json(out[0]);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->get("update").as_string(), std::optional<std::string_view>(r.variant));
    EXPECT_TRUE(line->contains(r.outcome));
    for (const auto& [key, json] : r.members) {
      auto v = line->find(key);
      ASSERT_TRUE(v.has_value()) << key;
      // The member is written back to JSON text before comparing, so expected strings need their
      // quotes and objects their member order. The days must be the number 7, although the command
      // line gave them as text.
      EXPECT_EQ(k7_json::to_json_text(line->share(*v)), json) << key;
    }
    EXPECT_EQ(engine.request_count() - before, r.requests);
    before = engine.request_count();
  }
}

// The demo conversation across three runs against one fake: the first
// leaves a permission pending, the second answers it and stops at the form,
// the third answers the form and sees the final answer streamed. Each run
// ends on the line that marks its state (the conversation is unpaced).
TEST(EngineCli, DemoConversationAcrossThreeRuns) {
  k7_fake_engine::FakeEngine engine({"pw", k7_fake_engine::demo_scenario(), "", 0});
  ASSERT_TRUE(engine.start().has_value());
  const auto pw = temp_file("cli_pw_demo", "pw\n");
  // The ids are those the demo scenario uses. They have to be known in advance, since the stop
  // predicates and the replies name them.
  const std::string S = "ses_demo0001", reply = "msg_demoreply1", permission = "per_demo1", form = "frm_demo1";
  auto parsed = [](const std::string& text) {
    std::vector<k7_json::JsonValue> out;
    for (const auto& l : lines(text)) {
      auto v = k7_json::parse_json(l);
      // Not an ASSERT, because that macro returns without a value and this lambda returns a
      // vector. A line that does not parse is reported and left out, and the rest are still
      // examined.
      EXPECT_TRUE(v.has_value()) << l;
      if (v) out.push_back(std::move(*v));
    }
    return out;
  };
  auto is = [](const k7_json::JsonValue& v, std::string_view update) {
    // Comparing optionals makes a value that is not a string simply unequal, with nothing to
    // unwrap.
    return v.get("update").as_string() == std::optional<std::string_view>(update);
  };
  // PendingPermissions or PendingForms naming `id`.
  auto pending = [&](std::string_view update, std::string_view list, const std::string& id) {
    // The returned predicate outlives this call, so it captures copies. For `id` that is a whole
    // string, but `update` and `list` are copied as views and must refer to text that lives on, as
    // the literals passed below do.
    return [=](std::string_view line) {
      auto v = k7_json::parse_json(line);
      // A line of another kind, or one that does not parse, answers false and the run goes on.
      if (!v || !is(*v, update)) return false;
      for (auto e : v->get(list).elements())
        if (e.get("id").as_string() == std::optional<std::string_view>(id)) return true;
      return false;
    };
  };
  // Each call is a separate run with nothing carried over on the client side; what links the runs
  // is the engine. No --until is given, because `stop` sees the printed lines and decides the end.
  auto cli = [&](std::vector<std::string> words, const std::function<bool(std::string_view)>& stop) {
    std::vector<std::string> args{"--endpoint", engine.origin(), "--password-file", pw,
                                  "--directory", "/work/demo", "--seconds", "20"};
    args.insert(args.end(), words.begin(), words.end());
    std::ostringstream out, err;
    EXPECT_EQ(run_engine_cli(args, out, err, stop), 0) << err.str();
    auto updates = parsed(out.str());
    // The run ended on its marking line, not on the time limit.
    EXPECT_TRUE(!updates.empty() && stop(k7_json::to_json_text(updates.back()))) << out.str();
    return updates;
  };

  // Run 1: the prompt is admitted, the answer streams, a permission waits.
  auto run1 = cli({"load-project", "+", "open-session", S, "+", "send-prompt", S, "hello"},
                  pending("PendingPermissions", "permissions", permission));
  // Only the two ends of the sequence are fixed: it starts as "pending" and finishes as
  // "admitted". Repeats in between are allowed.
  std::vector<std::string> states;
  for (const auto& u : run1)
    if (is(u, "PromptAdmission")) states.emplace_back(u.get("state").as_string().value_or(""));
  // front() and back() below need at least one element.
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), "pending");
  EXPECT_EQ(states.back(), "admitted");
  EXPECT_TRUE(std::any_of(run1.begin(), run1.end(), [&](const auto& u) {
    return is(u, "SessionRunning") && u.get("running").as_bool() == std::optional<bool>(true);
  }));

  // Run 2: a fresh client answers the permission; the form comes.
  auto run2 = cli({"open-session", S, "+", "reply-permission", S, permission, "once"},
                  pending("PendingForms", "forms", form));
  // Run 3: the form's answer; the final text streams and the session stops.
  auto run3 = cli({"open-session", S, "+", "reply-form", S, form, R"({"side":"left"})"},
                  [&](std::string_view line) {
                    auto v = k7_json::parse_json(line);
                    // The member must be present and false; if it is absent, the empty optional is
                    // unequal and the run goes on.
                    return v && is(*v, "SessionRunning") && v->get("running").as_bool() == std::optional<bool>(false);
                  });
  std::string streamed;
  for (const auto& u : run3)
    if (is(u, "TextDelta") && u.get("target").as_string() == std::optional<std::string_view>("Text"))
      streamed += u.get("delta").as_string().value_or("");
  const std::string whole = engine.model().text_of(S, reply);
  // Must come before the suffix check, because every string ends with the empty one and that check
  // would then prove nothing.
  ASSERT_FALSE(streamed.empty());
  // A suffix, not equality: this client joined after the answer had begun in the first run, so the
  // deltas it receives may be just the tail of the whole text.
  EXPECT_TRUE(whole.ends_with(streamed)) << whole << " / " << streamed;
  EXPECT_TRUE(streamed.ends_with("past the lantern.")) << streamed;
  // The last projection of the answer shows the whole text.
  std::string shown;
  for (const auto& u : run3) {
    if (!is(u, "ProjectionItem") || u.get("message_id").as_string() != std::optional<std::string_view>(reply)) continue;
    // Emptied for each matching item, so that what remains after the loop comes from the last
    // projection alone and not from all of them added together.
    shown.clear();
    for (auto part : u.get("parts").elements())
      if (part.get("kind").as_string() == std::optional<std::string_view>("text")) shown += part.get("text").as_string().value_or("");
  }
  EXPECT_EQ(shown, whole);

  // Every mutation reached the engine once, in order.
  std::vector<std::string> mutations;
  // Entries with an event and GET requests are passed over. The prompt's body is left out of the
  // comparison, so its entry is method and target alone, while both replies are compared with
  // their exact body.
  for (const auto& e : engine.log())
    if (e.event.empty() && e.method != "GET")
      mutations.push_back(e.method + " " + e.target + (e.target.ends_with("/prompt") ? "" : " " + e.body));
  EXPECT_EQ(mutations,
            (std::vector<std::string>{"POST /api/session/" + S + "/prompt",
                                      "POST /api/session/" + S + "/permission/" + permission + R"(/reply {"decision":"once"})",
                                      "POST /api/session/" + S + "/form/" + form + R"(/reply {"answer":{"side":"left"}})"}));
}

// Two commands are queued, yet one Error line is expected: the fault lies in the endpoint, not in
// either command. The host is refused for its capitals although it names the loopback interface.
TEST(EngineCli, InvalidEndpointPrintsOneErrorAndEndsWhenTheChannelCloses) {
  auto got = run({"--endpoint", "http://LOCALHOST:1", "--seconds", "20", "load-catalog", "+", "load-catalog"});
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(lines(got.out),
            std::vector<std::string>{"{\"update\":\"Error\",\"text\":\"Engine endpoint must have an explicit "
                                     "loopback host and port, without path/query/credentials\"}"});
}

}  // namespace
