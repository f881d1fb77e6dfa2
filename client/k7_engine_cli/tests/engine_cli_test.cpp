#include "client/k7_engine_cli/engine_cli.hpp"

#include <gtest/gtest.h>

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

Run run(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = run_engine_cli(args, out, err);
  return {code, out.str(), err.str()};
}

std::string temp_file(const std::string& name, const std::string& content) {
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(EngineCli, UsageErrorsExitTwo) {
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
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("usage: k7-engine-cli"), std::string::npos);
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
  const auto good = temp_file("cli_pw_good", secret + "\r\n");
  const auto bad = temp_file("cli_pw_bad", "not-it\n");

  struct Row {
    const char* name;
    std::string password_file;
    const char* until;
    std::vector<std::string> want_lines;
    std::size_t requests;
  };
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
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(lines(got.out), r.want_lines);
    EXPECT_EQ(got.out.find(secret), std::string::npos);
    EXPECT_EQ(got.err.find(secret), std::string::npos);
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
    args.insert(args.end(), r.words.begin(), r.words.end());
    auto got = run(args);
    EXPECT_EQ(got.code, 0);
    auto out = lines(got.out);
    ASSERT_EQ(out.size(), 1u) << got.out;
    auto line = k7_json::parse_json(out[0]);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->get("update").as_string(), std::optional<std::string_view>(r.variant));
    EXPECT_TRUE(line->contains(r.outcome));
    for (const auto& [key, json] : r.members) {
      auto v = line->find(key);
      ASSERT_TRUE(v.has_value()) << key;
      EXPECT_EQ(k7_json::to_json_text(line->share(*v)), json) << key;
    }
    EXPECT_EQ(engine.request_count() - before, r.requests);
    before = engine.request_count();
  }
}

TEST(EngineCli, InvalidEndpointPrintsOneErrorAndEndsWhenTheChannelCloses) {
  auto got = run({"--endpoint", "http://LOCALHOST:1", "--seconds", "20", "load-catalog", "+", "load-catalog"});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(lines(got.out),
            std::vector<std::string>{"{\"update\":\"Error\",\"text\":\"Engine endpoint must have an explicit "
                                     "loopback host and port, without path/query/credentials\"}"});
}

}  // namespace
