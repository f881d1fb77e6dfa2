// The fake engine's prompt outcomes as a scenario file sets them: what the
// prompt request gets back, and whether the prompt is in the history a
// resnapshot would read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "client/k7_engine/request.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace {

using namespace k7_engine;

std::string scenario_file(const std::string& name, const std::string& content) {
  // Named per process: copies of this program may run at once.
  const std::string path = ::testing::TempDir() + "/scenario-prompt-" + name + "-" + std::to_string(::getpid()) + ".json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path goes back to the caller. Opening truncates, so a reused name replaces the
  // earlier content.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(EngineScenarioPrompt, OutcomesFromTheScenarioFile) {
  struct Row {
    std::string outcome;
    std::string answer;  // "type:<type>", "error:<rejected?>" or "dropped"
    // Independent of the answer: "drop" and "admit-then-drop" look the same to the client and
    // differ only here.
    bool in_history;
  };
  const Row rows[] = {
      {"admit", "type:user", true},
      {"mismatch", "type:assistant", true},
      {"409", "error:rejected", false},
      {"500", "error:not rejected", false},
      {"drop", "dropped", false},
      {"admit-then-drop", "dropped", true},
  };
  const std::string session = "ses_demo0003";
  const std::string prompt_id = "msg_0123456789abcdef0123456789abcdef";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.outcome);
    // The outcome is pasted into the JSON unescaped, so a row must not hold quotes or backslashes.
    auto sc = k7_fake_engine::load_scenario(
        scenario_file(r.outcome, R"({"prompt_outcome":")" + r.outcome + R"(","conversation":false})"));
    ASSERT_TRUE(sc.has_value()) << sc.error();
    k7_fake_engine::FakeEngineOptions fo;
    fo.password = "pw";
    fo.scenario = std::move(*sc);
    k7_fake_engine::FakeEngine engine(std::move(fo));
    ASSERT_TRUE(engine.start().has_value());
    const EngineConfig config{engine.origin(), "pw", "/proj"};
    const auto client = build_http_agent(EngineOptions{});

    auto body = k7_json::parse_json(R"({"id":")" + prompt_id + R"(","text":"hi","delivery":"queue"})");
    ASSERT_TRUE(body.has_value());
    auto got = engine_request(config, "POST", "/api/session/" + session + "/prompt", *body, client);
    std::string answer;
    if (got) {
      // A reply without a string type becomes "type:?", which matches no row and so fails the
      // comparison below.
      answer = "type:" + std::string(got->get("data").get("type").as_string().value_or("?"));
    } else if (got.error().message.starts_with("Engine HTTP transport failed")) {
      answer = "dropped";
      // A lost connection doesn't tell the client whether the prompt was admitted, so the error
      // may claim neither a refusal nor that nothing was sent.
      EXPECT_FALSE(got.error().rejected);
      EXPECT_FALSE(got.error().not_sent);
    } else {
      answer = std::string("error:") + (got.error().rejected ? "rejected" : "not rejected");
    }
    EXPECT_EQ(answer, r.answer);

    auto history = engine_request(config, "GET", "/api/session/" + session + "/message?limit=200&order=asc",
                                  std::nullopt, client);
    ASSERT_TRUE(history.has_value());
    bool found = false;
    // An element without a string id compares unequal and is passed over.
    for (auto m : history->get("data").elements()) found = found || m.get("id").as_string() == prompt_id;
    EXPECT_EQ(found, r.in_history);

    // A second POST would mean the client had resent a prompt after an error or a drop. The
    // history GET is in the log too, hence the filter by method.
    std::size_t posts = 0;
    for (const auto& e : engine.log()) posts += e.method == "POST";
    EXPECT_EQ(posts, 1u);
    engine_client_shutdown(client);
  }
}

TEST(EngineScenarioPrompt, UnknownOutcomeIsRefused) {
  // Near misses: a longer word, an unlisted status, a pattern, an empty value and the wrong case.
  for (const std::string outcome : {"admitted", "200", "4xx", "", "DROP"}) {
    SCOPED_TRACE(outcome);
    auto sc = k7_fake_engine::load_scenario(scenario_file("bad", R"({"prompt_outcome":")" + outcome + R"("})"));
    ASSERT_FALSE(sc.has_value());
    // Checking the text keeps a load that failed for another reason, such as malformed JSON, from
    // passing.
    EXPECT_NE(sc.error().find("unknown prompt_outcome"), std::string::npos) << sc.error();
  }
}

}  // namespace
