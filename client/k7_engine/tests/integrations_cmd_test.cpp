/*
 * Runs integration commands against a fake HTTP engine and compares what reached it and what came
 * back to the client. Each case builds a new CommandRig, sets canned answers or faults, runs the
 * command, then reads the request log, the published update and, in most tests, the commands left
 * deferred. The helper builders supply the engine's JSON, and connection_error reduces the single
 * expected update to its error. Failure texts are compared in full, so redaction and wording are
 * held too. The last test goes below the commands and calls engine_request directly to see which
 * failures count as not sent.
 */
#include "client/k7_engine/integrations_cmd.hpp"

#include <gtest/gtest.h>

#include "client/k7_engine/tests/command_rig.hpp"
#include "testing/k7_fake_engine/command_routes.hpp"

namespace {

using namespace k7_engine;
using k7_engine_test::CommandRig;

// Builds one stored credential as it appears in an integration's connections. The arguments are
// pasted in unescaped, so they must not hold quotes or backslashes. The default label serves the
// tests in which labels play no part.
std::string cred(const std::string& id, const std::string& method, const std::string& label = "L") {
  return R"({"type":"credential","id":")" + id + R"(","label":")" + label + R"(","method":")" + method + R"("})";
}
// Wraps the connections in the data envelope of the integration "heron", the id connection_error
// expects. A comma goes in only once the list has text, so no connections give "connections":[]
// and two give one comma between them.
std::string integration(const std::vector<std::string>& connections) {
  std::string list;
  for (const auto& c : connections) list += (list.empty() ? "" : ",") + c;
  return R"({"data":{"id":"heron","name":"Heron","methods":[],"connections":[)" + list + "]}}";
}
// A connection that is no stored credential and has no id, so there is nothing a DELETE could
// name. ConnectKey lists it to show that it is passed over.
const std::string kEnv = R"({"type":"env","name":"HERON_KEY"})";

// Expects exactly one update, a ConnectionResult for "heron", and returns its error, where nullopt
// means success. The checks here do not stop the test, so the placeholder texts take over when
// there is nothing to read and make the caller's comparison fail as well.
std::optional<std::string> connection_error(CommandRig& rig) {
  auto updates = rig.taken();
  EXPECT_EQ(updates.size(), 1u);
  if (updates.empty()) return "<no update>";
  auto* r = std::get_if<EngineUpdate::ConnectionResult>(&updates[0]);
  EXPECT_NE(r, nullptr);
  if (!r) return "<other update>";
  EXPECT_EQ(r->integration_id, "heron");
  return r->error;
}

// Replacing a key takes four steps: read the integration, save the key, read again, then delete
// the old key credentials. Deletion depends on the second reading: it happens when a key id
// appears that was not in the first one, and covers the earlier key ids that are still listed.
TEST(EngineIntegrations, ConnectKey) {
  const std::string get = "GET /api/integration/heron";
  const std::string save = R"(POST /api/integration/heron/connect/key {"key":"sk-new"})";
  // Two key credentials with an oauth one between them and an env entry last. Only c1 and c2 may
  // be deleted, and their order here fixes the order of the expected DELETE requests.
  const std::string before = integration({cred("c1", "key"), cred("o1", "oauth"), cred("c2", "key"), kEnv});
  struct Row {
    std::string name;
    std::string key;
    std::string reread;       // the integration after the save; empty: 500
    int save_status = 200;
    int delete_c1_status = 200;
    // The complete request log in order, so an extra request fails a row just as a missing one
    // does. It stays empty when the key is refused before anything is sent.
    std::vector<std::string> requests;
    std::optional<std::string> error;
  };
  // With c1 and c2 before and c1, c2, c3 after, c3 is new, so c1 and c2 go. If no new id shows up,
  // the engine has overwritten a key in place, and deleting the old id would delete the new key.
  // Errors after the save begin with "Key saved", because by then the engine holds the new key.
  // Outer white space is trimmed, U+00A0 included, while a control character inside the key
  // refuses it.
  const Row rows[] = {
      {"new id: both old keys go, in list order", "  sk-new\t",
       integration({cred("c1", "key"), cred("o1", "oauth"), cred("c2", "key"), cred("c3", "key"), kEnv}), 200, 200,
       {get, save, get, "DELETE /api/credential/c1", "DELETE /api/credential/c2"}, std::nullopt},
      {"stored in place: nothing deleted", "sk-new",
       integration({cred("c1", "key"), cred("o1", "oauth"), cred("c2", "key")}), 200, 200, {get, save, get},
       std::nullopt},
      {"an old key already gone is skipped", "sk-new", integration({cred("c2", "key"), cred("c3", "key")}), 200, 200,
       {get, save, get, "DELETE /api/credential/c2"}, std::nullopt},
      {"save fails: nothing deleted", "sk-new", "", 500, 200, {get, save},
       "Engine HTTP 500 for POST /api/integration/heron/connect/key; the key was not saved"},
      {"re-read fails", "sk-new", "", 200, 200, {get, save, get},
       "Key saved; removing the previous key failed: Engine HTTP 500 for GET /api/integration/heron"},
      {"first removal fails: the second is not tried", "sk-new",
       integration({cred("c1", "key"), cred("c2", "key"), cred("c3", "key")}), 200, 500,
       {get, save, get, "DELETE /api/credential/c1"},
       "Key saved; removing the previous key failed: Engine HTTP 500 for DELETE /api/credential/c1"},
      {"key of spaces", " \u00a0 ", "", 200, 200, {}, std::string(kBadKeyText)},
      {"key with a tab inside", "sk\tnew", "", 200, 200, {}, std::string(kBadKeyText)},
      {"key with U+0085 inside", "sk\u0085new", "", 200, 200, {}, std::string(kBadKeyText)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CommandRig rig;
    // The last argument tells the two readings apart: 1 is the one before the save, 2 the one
    // after it. They share a path, so the path alone could not give them different bodies.
    rig.answer("GET", "/api/integration/heron", before, 200, 1);
    // An empty reread becomes a 500 with an empty object as its body. The rows whose save fails or
    // whose key is refused never get as far as this answer.
    rig.answer("GET", "/api/integration/heron", r.reread.empty() ? "{}" : r.reread, r.reread.empty() ? 500 : 200, 2);
    rig.answer("POST", "/api/integration/heron/connect/key", R"({"data":true})", r.save_status);
    rig.answer("DELETE", "/api/credential/c1", R"({"data":true})", r.delete_c1_status);
    rig.answer("DELETE", "/api/credential/c2", R"({"data":true})");
    // The command returns a value in the failing rows too. Its failure travels in the published
    // update, not in this result.
    EXPECT_TRUE(execute_integration_command(*rig.worker, EngineCommand::ConnectKey{"heron", r.key}).has_value());
    EXPECT_EQ(rig.requests(), r.requests);
    EXPECT_EQ(connection_error(rig), r.error);
    // Both reloads are deferred whatever the outcome, even for a key that was refused without a
    // request.
    EXPECT_EQ(rig.deferred_names(), (std::vector<std::string>{"LoadIntegrations", "LoadCatalog"}));
  }
}

// Connecting externally first looks for an existing credential to activate and starts a new
// connection only when none fits. A fit needs both the method "external" and the exact label, case
// included: k1 fails on its method, and "work" does not match "Work".
TEST(EngineIntegrations, ConnectExternal) {
  const std::string get = "GET /api/integration/heron";
  struct Row {
    std::string name;
    std::vector<std::string> connections;
    std::vector<std::string> requests;
  };
  const Row rows[] = {
      {"an external credential with the label is activated",
       {cred("k1", "key", "Work"), cred("x1", "external", "Work")}, {get, "POST /api/credential/x1/activate"}},
      {"a label only another method has does not match",
       {cred("k1", "key", "Work"), cred("x1", "external", "work")},
       {get, R"(POST /api/integration/heron/connect/external {"methodID":"sso","answer":{"region":"eu","org":"b"},"label":"Work"})"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CommandRig rig;
    rig.answer("GET", "/api/integration/heron", integration(r.connections));
    rig.answer("POST", "/api/credential/x1/activate", R"({"data":true})");
    rig.answer("POST", "/api/integration/heron/connect/external", R"({"data":true})");
    // The expected body {"region":"eu","org":"b"} shows each rule: " eu " is trimmed, the blank
    // and empty answers are left out, and of the two values for "org" the later one wins. The
    // activation request carries none of this.
    const std::vector<std::pair<std::string, std::string>> answers{
        {"region", " eu "}, {"org", "a"}, {"blank", "  "}, {"empty", ""}, {"org", "b"}};
    EXPECT_TRUE(execute_integration_command(*rig.worker, EngineCommand::ConnectExternal{"heron", "sso", "Work", answers})
                    .has_value());
    EXPECT_EQ(rig.requests(), r.requests);
    EXPECT_EQ(connection_error(rig), std::nullopt);
    EXPECT_EQ(rig.deferred_names(), (std::vector<std::string>{"LoadIntegrations", "LoadCatalog"}));
  }
}

// The id is encoded as a single path segment, so "a/b" goes out as a%2Fb and ".." as %2E%2E and
// neither can lead to another route. An empty id fails before any request is made.
TEST(EngineIntegrations, DeleteCredentialIds) {
  struct Row {
    std::string id;
    std::vector<std::string> requests;
    std::optional<std::string> error;
  };
  const Row rows[] = {
      {"cred_1", {"DELETE /api/credential/cred_1"}, std::nullopt},
      {"..", {"DELETE /api/credential/%2E%2E"}, "Engine HTTP 404 for DELETE /api/credential/%2E%2E"},
      {"a/b", {"DELETE /api/credential/a%2Fb"}, "Engine HTTP 404 for DELETE /api/credential/a%2Fb"},
      {"", {}, "Could not configure Engine request"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    CommandRig rig;
    // Only cred_1 has an answer. The other ids that are sent get a 404, whose text repeats the
    // encoded path.
    rig.answer("DELETE", "/api/credential/cred_1", R"({"data":true})");
    EXPECT_TRUE(execute_integration_command(*rig.worker, EngineCommand::DeleteCredential{"heron", r.id}).has_value());
    EXPECT_EQ(rig.requests(), r.requests);
    EXPECT_EQ(connection_error(rig), r.error);
    EXPECT_EQ(rig.deferred_names(), (std::vector<std::string>{"LoadIntegrations", "LoadCatalog"}));
  }
}

TEST(EngineIntegrations, TheKeyNeverComesBackInAFailure) {
  // A failure text holding the key (here it names the integration too) shows
  // "[redacted]" in its place, whether the key was typed with blanks or not.
  for (const char* key : {"heron", "  heron\t"}) {
    CommandRig rig;
    // The first reading has to succeed, or the command would stop before the POST whose failure is
    // tested.
    rig.answer("GET", "/api/integration/heron", integration({}), 200);
    rig.answer("POST", "/api/integration/heron/connect/key", "{}", 400);
    execute_integration_command(*rig.worker, EngineCommand::ConnectKey{"heron", key});
    // The path holds the trimmed key, so hiding only the text as typed, "  heron\t", would leave
    // "heron" in view.
    EXPECT_EQ(connection_error(rig),
              "Engine HTTP 400 for POST /api/integration/[redacted]/connect/key; the key was not saved")
        << key;
  }
}

// An engine that refuses a key and echoes it in its answer: the answer's
// text is dropped, so the key reaches no text, typed with blanks or not.
TEST(EngineIntegrations, AnEchoedRefusedKeyReachesNoText) {
  for (const char* key : {"sk-live-4242", "  sk-live-4242\t"}) {
    CommandRig rig;
    k7_fake_engine::Fault echo;
    echo.method = "POST";
    echo.path = "/api/integration/heron/connect/key";
    echo.status = 400;
    echo.body_echoes_key = true;
    rig.engine->add_fault(echo);
    execute_integration_command(*rig.worker, EngineCommand::ConnectKey{"heron", key});
    const auto error = connection_error(rig);
    EXPECT_EQ(error, "Engine HTTP 400 for POST /api/integration/heron/connect/key; the key was not saved") << key;
    // Looks for a mere piece of the key, so a partly shown key is caught even if the expected
    // wording above changes.
    EXPECT_EQ(error.value_or("").find("sk-live"), std::string::npos);
  }
}

TEST(EngineIntegrations, FailuresAreRedacted) {
  // The password "credential" occurs twice in the failure text.
  CommandRig rig("credential");
  // The credential id equals the password as well, so both the route's own word and the id are
  // replaced.
  rig.answer("DELETE", "/api/credential/credential", "{}", 500);
  execute_integration_command(*rig.worker, EngineCommand::DeleteCredential{"heron", "credential"});
  EXPECT_EQ(connection_error(rig), "Engine HTTP 500 for DELETE /api/[redacted]/[redacted]");
}

// A load publishes either the whole list or one error. A single integration without its
// connections array fails the list, and a 503 is reported by its status although its body is the
// same kind of empty object that fails decoding under 200.
TEST(EngineIntegrations, LoadIntegrations) {
  struct Row {
    std::string body;
    int status;
    std::string want;  // names of the integrations, or the error
  };
  const Row rows[] = {
      {R"({"data":[{"id":"heron","name":"Heron","methods":[],"connections":[]},)"
       R"({"id":"egret","name":"Egret","methods":[],"connections":[]}]})",
       200, "heron,egret"},
      {R"({"data":{}})", 200, "Engine JSON missing array data"},
      {R"({})", 200, "Engine JSON missing array data"},
      {R"({"data":[{"id":"heron","name":"Heron","methods":[]}]})", 200, "Engine JSON missing array connections"},
      {"{}", 503, "Engine HTTP 503 for GET /api/integration"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    CommandRig rig;
    rig.answer("GET", "/api/integration", r.body, r.status);
    EXPECT_TRUE(execute_integration_command(*rig.worker, EngineCommand::LoadIntegrations{}).has_value());
    auto updates = rig.taken();
    // Stops the test here, since the next line reads the first element.
    ASSERT_EQ(updates.size(), 1u);
    auto& result = std::get<EngineUpdate::Integrations>(updates[0]).result;
    std::string got;
    if (result) {
      for (const auto& i : *result) got += (got.empty() ? "" : ",") + i.id;
    } else {
      got = result.error();
    }
    EXPECT_EQ(got, r.want);
    // Unlike the connect and delete commands, a load defers no further command.
    EXPECT_TRUE(rig.worker->deferred.empty());
  }
}

TEST(EngineIntegrations, SecondKeyAgainstTheFakesStore) {
  // The fake's own integration store: the second key replaces the first,
  // unless the engine keeps keys in place.
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place);
    CommandRig rig;
    rig.engine->commands().set_store_key_in_place(in_place);
    execute_integration_command(*rig.worker, EngineCommand::ConnectKey{"heron", "sk-1"});
    execute_integration_command(*rig.worker, EngineCommand::ConnectKey{"heron", "sk-2"});
    std::vector<std::string> want{R"(POST /api/integration/heron/connect/key {"key":"sk-1"})",
                                  R"(POST /api/integration/heron/connect/key {"key":"sk-2"})"};
    // cred_1 is the id the fake gave the first key. It is deleted only when the second key was
    // stored under an id of its own.
    if (!in_place) want.push_back("DELETE /api/credential/cred_1");
    std::vector<std::string> got;
    // Readings are left out of the comparison, so only the requests that change something and
    // their order count.
    for (const auto& r : rig.requests())
      if (!r.starts_with("GET ")) got.push_back(r);
    EXPECT_EQ(got, want);
    // Two commands ran, so connection_error, which insists on a single update, cannot be used
    // here.
    for (const auto& u : rig.taken())
      EXPECT_EQ(std::get<EngineUpdate::ConnectionResult>(u).error, std::nullopt);
  }
}

// Marks a failure as not sent only when no connection was made and the method is one that changes
// something. Once a request has gone out, a lost answer leaves open whether the engine acted on
// it.
TEST(EngineIntegrations, OnlyAFailedConnectIsNotSent) {
  struct Row {
    std::string method;
    bool listening;
    bool drop;
    bool not_sent;
  };
  const Row rows[] = {
      {"POST", false, false, true},   // no connection: nothing left the client
      {"DELETE", false, false, true},
      {"GET", false, false, false},   // reads make no such promise
      {"POST", true, true, false},    // sent, answer lost
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.method + (r.listening ? " listening" : " closed"));
    CommandRig rig;
    if (r.drop) rig.drop(r.method, "/api/credential/c1");
    // A copy, so pointing it at a closed endpoint leaves the worker's own configuration as it was.
    EngineConfig config = rig.worker->config;
    // Relies on nothing listening on port 1 of the local machine, which makes the connection
    // itself fail.
    if (!r.listening) config.endpoint = "http://127.0.0.1:1";
    auto answer = engine_request(config, r.method, "/api/credential/c1", std::nullopt, rig.worker->client);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().not_sent, r.not_sent) << answer.error().message;
    EXPECT_FALSE(answer.error().rejected);
  }
}

}  // namespace
