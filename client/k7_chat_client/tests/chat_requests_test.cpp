// Every request form on the wire, how replies are judged, and the sends.
#include <gtest/gtest.h>

#include "client/k7_chat_client/requests.hpp"
#include "testing/k7_fake_chat/fake_chat.hpp"
#include "testing/scratch_dir.hpp"

namespace {

using namespace k7_chat_client;
using k7_fake_chat::FakeChat;
using k7_fake_chat::Fault;
using k7_json::JsonValue;

// A running, signed-in fake service and the shared state the request functions report into. The
// tests call those functions on their own thread, so results can be read as soon as the call
// returns.
struct RequestRig {
  FakeChat chat{{.signed_in = true}};
  RequestShared rs;
  RequestRig() {
    // EXPECT rather than ASSERT, since a constructor cannot use the fatal form, which returns from
    // the function.
    EXPECT_TRUE(chat.start().has_value());
    rs.endpoint = {chat.origin(), std::nullopt};
  }
  // Searches a copy of the log from the newest entry back, so repeated requests to one path give
  // the latest body. "" means either no such request or one with an empty body.
  std::string last_body(const std::string& path) {
    const auto entries = chat.log();
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
      if (e->target == path) return e->body;
    return "";
  }
};

// Sends each form and compares the exact text on the wire, member order included, then the outcome
// left for the user. The cases share one service and run in order, so later ones see what earlier
// ones changed: logout comes before the start of a new sign-in, and a wrong code before the right
// one.
TEST(chat_requests, EveryFormSendsItsBodyAndGetsItsOutcome) {
  RequestRig rig;
  struct Case {
    std::string path;
    JsonValue body;
    std::string success;
    std::string wire;
    // nullopt means that neither a success nor a failure may be reported. That goes with an empty
    // success text, which silences success but not failure: deleting "missing" still reports
    // "Messaggio non trovato".
    std::optional<RequestOutcome> outcome;
  };
  const std::vector<Case> cases = {
      {"/chat/config", mute_body("generale", true), "Notifiche silenziate: ricevi solo menzioni e risposte",
       R"({"mute":{"channel":"generale","muted":true}})",
       RequestOutcome{true, "Notifiche silenziate: ricevi solo menzioni e risposte"}},
      {"/chat/config", mute_body("generale", false), "Notifiche riattivate",
       R"({"mute":{"channel":"generale","muted":false}})", RequestOutcome{true, "Notifiche riattivate"}},
      {"/chat/config", config_body("channel", JsonValue::of_string("progetto--alfa")), "",
       R"({"channel":"progetto--alfa"})", std::nullopt},
      {"/chat/config", config_body("name", JsonValue::of_string("Ada")), "Nome aggiornato", R"({"name":"Ada"})",
       RequestOutcome{true, "Nome aggiornato"}},
      {"/chat/config", config_body("proactiveEnabled", JsonValue::of_bool(false)), "",
       R"({"proactiveEnabled":false})", std::nullopt},
      {"/chat/invite", invite_body("generale", " Bea@Example.COM "), "Invito inviato a bea@example.com",
       R"({"channel":"generale","email":"bea@example.com"})", RequestOutcome{true, "Invito inviato a bea@example.com"}},
      {"/chat/message", edit_body("msg-01", "nuovo @x", {"u-anna"}), "",
       R"({"id":"msg-01","action":"edit","text":"nuovo @x","mentions":["u-anna"]})", std::nullopt},
      {"/chat/message", delete_body("msg-02"), "", R"({"id":"msg-02","action":"delete"})", std::nullopt},
      {"/chat/message", delete_body("missing"), "", R"({"id":"missing","action":"delete"})",
       RequestOutcome{false, "Messaggio non trovato"}},
      {"/chat/devices/revoke", revoke_body("dev-phone"), "Telefono di Ada disconnesso", R"({"id":"dev-phone"})",
       RequestOutcome{true, "Telefono di Ada disconnesso"}},
      {"/chat/config", config_body("org", JsonValue::of_string("ada-personal")), "Workspace aperto",
       R"({"org":"ada-personal"})", RequestOutcome{true, "Workspace aperto"}},
      {"/chat/auth/logout", empty_body(), "", "{}", std::nullopt},
      {"/chat/auth/start", auth_start_body(normalized_email(" Ada@Example.COM ")), "",
       R"({"email":"ada@example.com"})", std::nullopt},
      {"/chat/auth/verify", auth_verify_body("000000", " Ada Rossi "), "Accesso effettuato",
       R"({"code":"000000","name":"Ada Rossi"})", RequestOutcome{false, "Codice non valido"}},
      {"/chat/auth/verify", auth_verify_body("123456", ""), "Accesso effettuato", R"({"code":"123456","name":""})",
       RequestOutcome{true, "Accesso effettuato"}},
      {"/chat/auth/cancel", empty_body(), "", "{}", std::nullopt},
  };
  for (const Case& c : cases) {
    // Drains whatever is pending, so that the outcome read below belongs to this request.
    rig.rs.result->take();
    run_request(rig.rs, c.path, c.body, c.success);
    EXPECT_EQ(rig.last_body(c.path), c.wire) << c.wire;
    const auto taken = rig.rs.result->take();
    if (!c.outcome) {
      EXPECT_FALSE(taken.success || taken.failure) << c.wire;
    } else if (c.outcome->success) {
      EXPECT_EQ(taken.success, c.outcome->text) << c.wire;
    } else {
      EXPECT_EQ(taken.failure, c.outcome->text) << c.wire;
    }
  }
  for (const auto& e : rig.chat.log()) {
    EXPECT_FALSE(e.credentials) << e.target;
    if (e.method == "POST") {
      EXPECT_EQ(e.content_type, std::optional<std::string>("application/json"));
    }
  }
  // Without an id the "id" key is left out altogether, not written as null.
  EXPECT_EQ(proactive_body("attached", std::nullopt), JsonValue::object({{"action", JsonValue::of_string("attached")}}));
}

// Puts the same replies before two judges. runner_outcome accepts a 200 unless the body says "ok"
// is false, while send_failure wants an explicit "ok": true. So "{}" is a success for the first
// and "Invio non riuscito" for the second.
TEST(chat_requests, RepliesAreJudgedByStatusAndOk) {
  RequestRig rig;
  struct Case {
    std::string name;
    Fault fault;
    std::optional<RequestOutcome> runner;  // with success text "Fatto"
    std::optional<std::string> send;       // nullopt: accepted
  };
  const std::string html = "<html>oops</html>";
  // The status outranks the body: a 500 carrying {"ok":true} fails for both judges. With a 200,
  // the service's own "error" text is used if there is one, else a general text that differs
  // between the two.
  const std::vector<Case> cases = {
      {"ok true", {.body = R"({"ok":true})"}, RequestOutcome{true, "Fatto"}, std::nullopt},
      {"empty object", {.body = "{}"}, RequestOutcome{true, "Fatto"}, "Invio non riuscito"},
      {"empty 200", {.body = ""}, RequestOutcome{true, "Fatto"}, "Invio non riuscito"},
      {"ok false with error", {.body = R"({"ok":false,"error":"No"})"}, RequestOutcome{false, "No"}, "No"},
      {"ok false bare", {.body = R"({"ok":false})"}, RequestOutcome{false, "Richiesta non riuscita"},
       "Invio non riuscito"},
      {"500 html", {.status = 500, .body = html}, RequestOutcome{false, "Richiesta non riuscita (HTTP 500)"},
       "Invio non riuscito"},
      {"500 ok true", {.status = 500, .body = R"({"ok":true})"},
       RequestOutcome{false, "Richiesta non riuscita (HTTP 500)"}, "Invio non riuscito"},
      {"302", {.status = 302, .body = ""}, RequestOutcome{false, "Richiesta non riuscita (HTTP 302)"},
       "Invio non riuscito"},
  };
  for (const Case& c : cases) {
    for (const std::string path : {"/chat/config", "/chat/send"}) {
      // Clearing first leaves a single fault in force, aimed at the path of this turn.
      rig.chat.clear_faults();
      Fault f = c.fault;
      f.path = path;
      rig.chat.add_fault(f);
      auto reply = chat_post_json(rig.rs.endpoint, path, config_body("name", JsonValue::of_string("x")), {});
      // Holds for the 500 and 302 cases too, since an answer of any status counts as a reply.
      ASSERT_TRUE(reply.has_value()) << c.name;
      if (path == "/chat/config") {
        EXPECT_EQ(runner_outcome(reply, "Fatto"), c.runner) << c.name;
      } else {
        EXPECT_EQ(send_failure(reply), c.send) << c.name;
      }
    }
  }
  // Not reachable, and a reply cut after the request: one arrival, failed.
  rig.chat.clear_faults();
  rig.chat.add_fault({.path = "/chat/config", .drop = true});
  // The loop above has already posted to this path, so the count is compared with this starting
  // value. Exactly one more arrival shows that a POST is not repeated by itself when the reply is
  // lost, which could otherwise carry out the action twice.
  const unsigned before = rig.chat.arrivals("POST", "/chat/config");
  auto cut = chat_post_json(rig.rs.endpoint, "/chat/config", empty_body(), {});
  EXPECT_FALSE(cut.has_value());
  EXPECT_EQ(rig.chat.arrivals("POST", "/chat/config"), before + 1);
  auto outcome = runner_outcome(cut, "Fatto");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->success);
  // Just the prefix is compared, as the rest is the connection's own error text.
  EXPECT_TRUE(outcome->text.starts_with("Chat non raggiungibile: ")) << outcome->text;
  // Read before stop(), so that the next request goes to a port where the service no longer
  // listens.
  const int port = rig.chat.port();
  rig.chat.stop();
  auto refused = chat_post_json({"http://127.0.0.1:" + std::to_string(port), std::nullopt}, "/chat/config",
                                empty_body(), {});
  EXPECT_FALSE(refused.has_value());
  // For a send, the connection error reaches the user unchanged.
  EXPECT_EQ(send_failure(refused), refused.error());
}

// One post for the text, then one per file in the given order. The missing file is posted as well,
// because the path travels rather than the content and it is the service that answers "File non
// trovato".
TEST(chat_requests, MessageSendsTextThenFilesInOrder) {
  RequestRig rig;
  k7_testing::ScratchDir dir;
  const auto a = dir / "a.txt";
  k7_testing::write_bytes(a, "A");
  const std::string missing = (dir / "missing.txt").string();
  MessageSend m{.id = "0123456789abcdef0123456789abcdef",
                .channel = "generale",
                .text = "ciao",
                .mentions = {"u-anna"},
                .files = {a.string(), missing}};
  // The local copy of the message carries the same id as the send, which is how a refusal would
  // find it. Here the text is accepted, so it stays unmarked even though a file fails.
  rig.rs.outgoing->push({"torvale-internal", ChatMessage{.id = m.id}});
  run_message_send(rig.rs, m);
  std::vector<std::string> targets;
  for (const auto& e : rig.chat.log())
    if (e.method == "POST") targets.push_back(e.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/chat/send", "/chat/send-file", "/chat/send-file"}));
  // Unset values are written out as null or false instead of being left out.
  EXPECT_EQ(rig.last_body("/chat/send"),
            R"({"id":"0123456789abcdef0123456789abcdef","channel":"generale","dm":false,"to":null,"text":"ciao","replyTo":null,"mentions":["u-anna"]})");
  EXPECT_TRUE(rig.rs.sent_flag->load());
  // One file went and one did not, so the whole is reported as a failure that still states the
  // count sent.
  EXPECT_EQ(rig.rs.result->take().failure, "1 file inviati. " + missing + ": File non trovato");
  EXPECT_FALSE(rig.rs.outgoing->copy()[0].second.send_failed);
  const auto snap = rig.chat.snapshot();
  // The text and the attachment are stored as two separate messages, in that order, at the end of
  // the list.
  EXPECT_EQ(snap.messages[snap.messages.size() - 2].id, m.id);
  EXPECT_TRUE(snap.messages.back().seq.has_value());
  EXPECT_EQ(snap.messages.back().text, "Allegato: a.txt");
}

TEST(chat_requests, ARefusedMessageIsMarkedAndItsFilesStillGo) {
  RequestRig rig;
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "b.txt", "B");
  // The fault covers the text's path alone, so the file's request is answered normally.
  rig.chat.add_fault({.path = "/chat/send", .body = R"({"ok":false,"error":"Canale chiuso"})"});
  MessageSend m{.id = "ff", .channel = "generale", .text = "x", .files = {(dir / "b.txt").string()}};
  // A second pending message, there to show that the mark is set by id and not on every entry.
  rig.rs.outgoing->push({"torvale-internal", ChatMessage{.id = "ee"}});
  rig.rs.outgoing->push({"torvale-internal", ChatMessage{.id = "ff"}});
  run_message_send(rig.rs, m);
  const auto out = rig.rs.outgoing->copy();
  EXPECT_FALSE(out[0].second.send_failed);
  EXPECT_TRUE(out[1].second.send_failed);
  // The file went: the flag is up and the file count is the outcome kept.
  EXPECT_TRUE(rig.rs.sent_flag->load());
  const auto taken = rig.rs.result->take();
  EXPECT_EQ(taken.success, "1 file inviati");
  EXPECT_EQ(taken.failure, "Canale chiuso");  // not hidden by the later success
}

// Two requests go out whatever the first one returns: the suggestion's text, then its dismissal.
// The refusal shows in the failure text and in the sent flag staying down, yet "sug-1" is gone
// from the service's list, which has one entry left.
TEST(chat_requests, ARefusedSuggestionIsStillDismissed) {
  RequestRig rig;
  rig.chat.add_fault({.path = "/chat/send", .body = R"({"ok":false})"});
  run_suggestion_send(rig.rs, "progetto", "Il login è pronto", "sug-1");
  EXPECT_EQ(rig.last_body("/chat/send"), R"({"channel":"progetto","text":"Il login è pronto","fromAgent":true})");
  EXPECT_EQ(rig.last_body("/chat/proactive"), R"({"action":"dismiss","id":"sug-1"})");
  EXPECT_FALSE(rig.rs.sent_flag->load());
  EXPECT_EQ(rig.rs.result->take().failure, "Invio non riuscito");
  EXPECT_EQ(rig.chat.snapshot().suggestions.size(), 1u);
}

// The byte 0xFF cannot occur in UTF-8, so it is written as the replacement character U+FFFD, three
// bytes long, and the JSON text stays valid. In both literals the "." ends the hex escape, as it
// is not a hex digit.
TEST(chat_requests, FilePathsThatAreNotUtf8AreSentReplaced) {
  EXPECT_EQ(k7_json::to_json_text(send_file_body("g", true, std::string("u2"), "/tmp/a\xff.txt")),
            "{\"channel\":\"g\",\"dm\":true,\"to\":\"u2\",\"path\":\"/tmp/a\xEF\xBF\xBD.txt\"}");
}

}  // namespace
