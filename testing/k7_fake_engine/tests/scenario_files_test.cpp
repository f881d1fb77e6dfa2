// The scenario files in scenarios/ load, and a scenario's pending
// permissions are what the permission route serves.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

#include "client/k7_json/json.hpp"
#include "testing/k7_fake_engine/command_routes.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_fake_engine {
namespace {

// Loads scenario files, both those kept in the source tree and short ones written to a temporary
// folder, and checks what comes out. Good files are mostly handed to a running engine and read
// back over HTTP, which covers the path from file to route. Malformed ones must fail as a whole,
// with an error that gives the file's path and the exact rule broken. One test works across
// threads, to show that stopping the engine releases a request it is holding.
const std::string kScenarios = std::string(K7_SOURCE_DIR) + "/testing/k7_fake_engine/scenarios/";

// The process id keeps test programs running at the same time apart. Within one process the same
// name gives the same path and overwrites the file, so each file has to be loaded before the next
// is written under that name.
std::string temp_scenario(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + "/k7-scenario-" + name + "-" + std::to_string(::getpid()) + ".json";
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(FakeEngineScenarios, MainWindowScenariosHoldTheirSessions) {
  struct Row {
    const char* file;
    std::size_t sessions;
  };
  // Both sizes of the scenario keep the same three running sessions and one blank title; only the
  // number of sessions differs.
  for (const Row& r : {Row{"main-window.json", 30}, Row{"main-window-10000.json", 10000}}) {
    auto sc = load_scenario(kScenarios + r.file);
    ASSERT_TRUE(sc.has_value()) << sc.error();
    EXPECT_EQ(sc->sessions.size(), r.sessions);
    EXPECT_EQ(sc->active_sessions.size(), 3u);
    // Counts titles that are empty or made of spaces only. A session with no title at all falls
    // back to "x" and is not counted.
    std::size_t blank = 0;
    for (const auto& s : sc->sessions)
      if (s.get("title").as_string().value_or("x").find_first_not_of(' ') == std::string_view::npos) ++blank;
    EXPECT_EQ(blank, 1u);
  }
}

TEST(FakeEngineScenarios, PermissionsAreServedPerSession) {
  auto sc = load_scenario(kScenarios + "main-window.json");
  ASSERT_TRUE(sc.has_value()) << sc.error();
  // The scenario is moved into the engine, so sc must not be read after this line.
  FakeEngine engine({"pw", std::move(*sc), "", 0});
  ASSERT_TRUE(engine.start().has_value());
  httplib::Client client("127.0.0.1", engine.port());
  client.set_basic_auth("larkspur", "pw");
  const httplib::Headers headers{{"X-Larkspur-Directory", "/proj"}};
  struct Row {
    const char* session;
    std::vector<std::string> ids;
  };
  // The second session has nothing pending and must still answer 200 with an empty list, not an
  // error.
  for (const Row& r : {Row{"ses_mw00005", {"per_mw1", "per_mw2"}}, Row{"ses_mw00001", {}}}) {
    auto res = client.Get(std::string("/api/session/") + r.session + "/permission", headers);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    auto doc = k7_json::parse_json(res->body);
    ASSERT_TRUE(doc.has_value());
    std::vector<std::string> ids;
    // Ids are collected in the order served, so the comparison also checks that the file's order
    // is kept.
    for (auto e : doc->get("data").elements()) ids.emplace_back(e.get("id").as_string().value_or("?"));
    EXPECT_EQ(ids, r.ids) << r.session;
  }
}

TEST(FakeEngineScenarios, MalformedPermissionsFailTheScenario) {
  // Each text breaks the shape one level deeper: the whole is not an object, a session's entry is
  // not an array, and an array's item is not an object.
  for (const char* bad : {R"({"permissions":[]})", R"({"permissions":{"ses_a":{}}})",
                          R"({"permissions":{"ses_a":["per_1"]}})"}) {
    const std::string path = temp_scenario("bad-permissions", bad);
    const auto sc = load_scenario(path);
    ASSERT_FALSE(sc.has_value()) << bad;
    EXPECT_EQ(sc.error(), "scenario " + path + ": permissions must map session ids to arrays of permission objects");
  }
}

TEST(FakeEngineScenarios, FormsAndInboxAreServedPerSession) {
  // One session gets two forms and one inbox item, so a mix-up of the two lists would show in the
  // ids.
  const std::string path = temp_scenario(
      "forms-inbox",
      R"({"sessions":[{"id":"ses_fa","title":"F","projectID":"prj_demo","time":{"created":1,"updated":1}}],)"
      R"("forms":{"ses_fa":[{"id":"frm_1"},{"id":"frm_2"}]},"inbox":{"ses_fa":[{"id":"inb_1"}]}})");
  auto sc = load_scenario(path);
  ASSERT_TRUE(sc.has_value()) << sc.error();
  FakeEngine engine({"pw", std::move(*sc), "", 0});
  ASSERT_TRUE(engine.start().has_value());
  httplib::Client client("127.0.0.1", engine.port());
  client.set_basic_auth("larkspur", "pw");
  const httplib::Headers headers{{"X-Larkspur-Directory", "/proj"}};
  struct Row {
    const char* route;
    std::vector<std::string> ids;
  };
  for (const Row& r : {Row{"/api/session/ses_fa/form", {"frm_1", "frm_2"}}, Row{"/api/session/ses_fa/inbox", {"inb_1"}}}) {
    auto res = client.Get(r.route, headers);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << r.route;
    auto doc = k7_json::parse_json(res->body);
    ASSERT_TRUE(doc.has_value());
    std::vector<std::string> ids;
    for (auto e : doc->get("data").elements()) ids.emplace_back(e.get("id").as_string().value_or("?"));
    EXPECT_EQ(ids, r.ids) << r.route;
  }
}

TEST(FakeEngineScenarios, MalformedFormsAndInboxFailTheScenario) {
  // The two members share their rule but not its wording, so each row carries the message that
  // belongs to its member.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"forms":[]})", "forms must map session ids to arrays of form objects"},
      {R"({"forms":{"ses_a":[1]}})", "forms must map session ids to arrays of form objects"},
      {R"({"inbox":{"ses_a":{}}})", "inbox must map session ids to arrays of inbox objects"}};
  for (const auto& [bad, error] : rows) {
    const std::string path = temp_scenario("bad-lists", bad);
    const auto sc = load_scenario(path);
    ASSERT_FALSE(sc.has_value()) << bad;
    EXPECT_EQ(sc.error(), "scenario " + path + ": " + error);
  }
}


TEST(FakeEngineScenarios, PromptDelayMustBeWholeMillisecondsUpToTenMinutes) {
  // The delay and the outcome are read from the scenario's document, where the file's members stay
  // available after loading.
  const auto late = load_scenario(kScenarios + "prompt-refused-late.json");
  ASSERT_TRUE(late.has_value()) << late.error();
  EXPECT_EQ(late->document.get("prompt_delay_ms").as_unsigned(), 4000u);
  EXPECT_EQ(late->document.get("prompt_outcome").as_string(), "409");
  // Both ends of the range are allowed: no delay, and 600000 ms, which is ten minutes.
  for (const char* good : {R"({"prompt_delay_ms":0})", R"({"prompt_delay_ms":600000})"}) {
    const auto sc = load_scenario(temp_scenario("delay-good", good));
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // scenario that loaded.
    EXPECT_TRUE(sc.has_value()) << good << ": " << sc.error();
  }
  // A negative number, a fraction, a string, one past the upper end, and null. Leaving the member
  // out is fine, but an explicit null is not.
  for (const char* bad : {R"({"prompt_delay_ms":-1})", R"({"prompt_delay_ms":1.5})", R"({"prompt_delay_ms":"10"})",
                          R"({"prompt_delay_ms":600001})", R"({"prompt_delay_ms":null})"}) {
    const std::string path = temp_scenario("delay-bad", bad);
    const auto sc = load_scenario(path);
    ASSERT_FALSE(sc.has_value()) << bad;
    EXPECT_EQ(sc.error(), "scenario " + path +
                              ": prompt_delay_ms must be a whole number of milliseconds from 0 to 600000");
  }
}

// A held prompt answer ends as soon as the server stops (a ten-minute
// hold would otherwise keep stop() waiting for its handler).
TEST(FakeEngineScenarios, AHeldPromptEndsWhenTheServerStops) {
  auto sc = load_scenario(temp_scenario("delay-stop", R"({"prompt_delay_ms":600000,"conversation":false})"));
  ASSERT_TRUE(sc.has_value()) << sc.error();
  FakeEngineOptions options;
  options.scenario = std::move(*sc);
  FakeEngine fake(std::move(options));
  ASSERT_TRUE(fake.start().has_value());
  // Written by the client thread and read by this one, hence atomic. The status is stored before
  // the flag, so whoever sees the flag set also sees the final status.
  std::atomic<bool> answered = false;
  std::atomic<int> status = 0;
  // The origin is copied into the thread when it is created, so the thread never touches the
  // engine object itself.
  std::thread client([&, origin = fake.origin()] {
    httplib::Client c(origin);
    c.set_basic_auth("larkspur", "pw");
    // Longer than the ten seconds the test waits for the hold, so the client does not give up
    // first, yet far shorter than the hold itself.
    c.set_read_timeout(std::chrono::seconds(60));
    const httplib::Headers headers = {{"X-Larkspur-Directory", "/proj"}};
    auto res = c.Post("/api/session/ses_demo0001/prompt", headers, R"({"id":"msg_held","text":"hi"})",
                      "application/json");
    // A connection closed without a response is recorded as -1; it ends the request just as an
    // answer does.
    status = res ? res->status : -1;
    answered = true;
  });
  // Polls until the engine reports a held prompt, since a fixed sleep could stop the server before
  // the request had arrived. The deadline keeps a request that is never held from hanging the
  // test.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fake.commands().held_prompts() == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // This check must not be fatal: returning here would destroy a thread that has not been joined,
  // which ends the whole program.
  EXPECT_EQ(fake.commands().held_prompts(), 1) << "the prompt's answer is held; status " << status;
  EXPECT_FALSE(answered);
  // The engine has to stop before the join. In the other order this thread would wait for a client
  // that is itself still waiting for the held answer.
  fake.stop();
  client.join();
  EXPECT_TRUE(answered);
}

// A scenario's faults are Fault records by field name; the engine starts
// with them as if each had been added, and a malformed one fails the file.
// The fake serving a scenario, and a client signed in to it.
struct ServedScenario {
  // Declared before the client, so on destruction the client goes first and the engine after it.
  std::unique_ptr<FakeEngine> fake;
  std::unique_ptr<httplib::Client> client;
  const httplib::Headers headers = {{"X-Larkspur-Directory", "/proj"}};
  // A constructor can't end a test with a fatal assertion, so the outcome is kept here and each
  // test checks it before using the client.
  bool started = false;
  explicit ServedScenario(Scenario scenario) {
    FakeEngineOptions options;
    options.scenario = std::move(scenario);
    fake = std::make_unique<FakeEngine>(std::move(options));
    // Starting comes before asking for the origin, because the client must be given the address
    // the engine is really listening on.
    started = fake->start().has_value();
    client = std::make_unique<httplib::Client>(fake->origin());
    client->set_basic_auth("larkspur", "pw");
  }
};

TEST(FakeEngineScenarios, ScenarioFaultsApplyFromTheStart) {
  auto sc = load_scenario(temp_scenario(
      "faults", R"({"faults":[{"method":"GET","path":"/api/experimental/fs/grep","status":404,)"
                R"("body":"{\"error\":{\"message\":\"gone\"}}"},)"
                R"({"path":"/api/agent","occurrence":2,"status":503,"delay_ms":1,"oversized_bytes":0,)"
                R"("drop_after_headers":false}]})"));
  ASSERT_TRUE(sc.has_value()) << sc.error();
  // Guards the indexing below; the faults are expected in the order the file lists them.
  ASSERT_EQ(sc->faults.size(), 2u);
  EXPECT_EQ(sc->faults[0].method, "GET");
  EXPECT_EQ(sc->faults[0].status, 404);
  EXPECT_EQ(sc->faults[1].occurrence, 2u);
  EXPECT_EQ(sc->faults[1].delay_ms, 1);
  ServedScenario served(std::move(*sc));
  ASSERT_TRUE(served.started);
  httplib::Client& c = *served.client;
  const httplib::Headers& headers = served.headers;
  // The request carries a query string while the fault's path has none, and the fault still
  // applies.
  auto grep = c.Get("/api/experimental/fs/grep?pattern=a&literal=true", headers);
  ASSERT_TRUE(grep);
  EXPECT_EQ(grep->status, 404);
  EXPECT_EQ(grep->body, R"({"error":{"message":"gone"}})");
  // The second fault names occurrence 2, so the first request gets the normal 200 and the second
  // gets 503. A request without a response would be stored as -1.
  int statuses[2] = {0, 0};
  for (int& s : statuses) {
    auto res = c.Get("/api/agent", headers);
    s = res ? res->status : -1;
  }
  EXPECT_EQ(statuses[0], 200);
  EXPECT_EQ(statuses[1], 503);
}

// The providers scenario: the list fails once, then lists the catalogue's
// cases; Anthropic's first key is refused with the key echoed, the next saved.
TEST(FakeEngineScenarios, ProvidersScenarioFailsTheListOnceAndEchoesTheFirstKey) {
  auto sc = load_scenario(kScenarios + "providers.json");
  ASSERT_TRUE(sc.has_value()) << sc.error();
  ServedScenario served(std::move(*sc));
  ASSERT_TRUE(served.started);
  httplib::Client& c = *served.client;
  const httplib::Headers& headers = served.headers;
  // The order matters: the first request uses up the single failure, and the second then sees the
  // list.
  auto first = c.Get("/api/integration", headers);
  auto second = c.Get("/api/integration", headers);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 500);
  EXPECT_EQ(second->status, 200);
  auto list = k7_json::parse_json(second->body);
  ASSERT_TRUE(list.has_value());
  std::string ids;
  // Joins the ids with a comma after each one, so a single comparison covers content, order and
  // the absence of further entries.
  for (auto e : list->get("data").elements()) ids += std::string(e.get("id").as_string().value_or("?")) + ",";
  EXPECT_EQ(ids, "amazon-bedrock,anthropic,deepseek,heron,");
  // The same key is sent both times, so the different answers come from the count of requests and
  // not from the key.
  const std::string key = R"({"key":"sk-live-4242"})";
  auto refused = c.Post("/api/integration/anthropic/connect/key", headers, key, "application/json");
  auto saved = c.Post("/api/integration/anthropic/connect/key", headers, key, "application/json");
  ASSERT_TRUE(refused && saved);
  EXPECT_EQ(refused->status, 400);
  // The refusal contains the very key that was sent.
  EXPECT_EQ(refused->body, R"({"error":{"message":"invalid key sk-live-4242"}})");
  EXPECT_EQ(saved->status, 200);
}

TEST(FakeEngineScenarios, MalformedFaultsFailTheScenario) {
  // Positions in the messages count from 0, so a bad second fault is reported as faults[1]. A
  // misspelt member is refused rather than ignored. Values must fit both in type and in range:
  // "404" as a string fails, and so does the number 42 as a status, while 1 does not pass for
  // true.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"faults":{}})", "faults must be an array of fault objects"},
      {R"({"faults":[1]})", "faults[0] must be an object"},
      {R"({"faults":[{"path":"/a"},{"state":404}]})", "faults[1] has an unknown member \"state\""},
      {R"({"faults":[{"status":"404"}]})", "faults[0].status has a wrong value"},
      {R"({"faults":[{"status":42}]})", "faults[0].status has a wrong value"},
      {R"({"faults":[{"delay_ms":-5}]})", "faults[0].delay_ms has a wrong value"},
      {R"({"faults":[{"drop_after_headers":1}]})", "faults[0].drop_after_headers has a wrong value"},
      {R"({"faults":[{"body_echoes_key":"yes"}]})", "faults[0].body_echoes_key has a wrong value"}};
  for (const auto& [bad, error] : rows) {
    const std::string path = temp_scenario("bad-faults", bad);
    const auto sc = load_scenario(path);
    ASSERT_FALSE(sc.has_value()) << bad;
    // The whole text is compared, path included, so a change to the loader's wording has to be
    // made here as well.
    EXPECT_EQ(sc.error(), "scenario " + path + ": " + error);
  }
}

}  // namespace
}  // namespace k7_fake_engine
