/*
 * Runs commands through the executor on the test thread and compares the changing requests in the
 * fake engine's log, the returned error and the published updates. Tables hold most cases, and
 * each row gets a fresh rig, so nothing carries over. The rig starts with a session opened and its
 * follow-up reads scripted; a row's setup then adds answers or pending items before the command
 * runs. Prompts are judged by their admission updates, because the command itself succeeds even
 * when the prompt is refused, while a failed compaction is returned as an error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/k7_engine/prompt.hpp"
#include "client/k7_engine/replies.hpp"
#include "client/k7_engine/session_cmds.hpp"
#include "client/k7_engine/tests/command_rig.hpp"
#include "client/k7_question/form.hpp"

namespace {

using namespace k7_engine;
using k7_engine_test::CommandRig;

const std::string kS = "ses_1";
const std::string kOk = R"({"data":true})";
// Prompt ids made with every random byte 0xab.
const std::string kFixedPromptId = [] {
  // The byte 0xab is written as "ab", sixteen times, giving "msg_" and 32 digits.
  std::string id = "msg_";
  for (int i = 0; i < 16; ++i) id += "ab";
  return id;
}();
const std::string kSessionReply = R"({"data":{"id":"ses_1","title":"T","projectID":"prj"}})";

// A rig with ses_1 opened on a live feed, ids from fixed bytes, and the
// reads that follow a command answered.
std::unique_ptr<CommandRig> opened_rig(std::string password = "pw-secret") {
  auto rig = std::make_unique<CommandRig>(password);
  // The rig holds its options as const, so a copy is changed; copying also keeps the timing the
  // rig has set.
  auto opt = std::make_shared<EngineOptions>(*rig->options);
  opt->random = [](std::span<std::byte> out) -> std::expected<void, std::string> {
    for (auto& b : out) b = std::byte{0xab};
    return {};
  };
  // The worker and the rig each hold a pointer to the options, so both are replaced to keep them
  // the same.
  rig->worker->options = opt;
  rig->options = opt;
  // Sets the worker's state directly and sends nothing, so opening adds no request to the log.
  rig->open(kS);
  rig->answer("GET", "/api/session/ses_1", kSessionReply);
  rig->answer("GET", "/api/session/ses_1/permission", R"({"data":[]})");
  rig->answer("GET", "/api/session/ses_1/form", R"({"data":[]})");
  rig->answer("GET", "/api/session/active", R"({"data":{"ses_1":{"type":"busy"}}})");
  // Answers are matched by method and path, so this does not affect the GET scripted for the same
  // path above.
  rig->answer("PATCH", "/api/session/ses_1", kOk);
  rig->answer("POST", "/api/session/ses_1/agent", kOk);
  rig->answer("POST", "/api/session/ses_1/model", kOk);
  return rig;
}

// The requests that change something (every method but GET), in order.
std::vector<std::string> mutations(const CommandRig& rig) {
  std::vector<std::string> out;
  // The rig has already joined each request into "METHOD target body", so the method is tested as
  // a prefix. Unlike a body that is present, an empty one leaves no trailing space in the text.
  for (auto& r : rig.requests())
    if (!r.starts_with("GET ")) out.push_back(r);
  return out;
}

// Builds the form by decoding JSON, so the worker holds just what the decoder makes of it. The
// fields argument is pasted in as it is and must be the text of a JSON array.
void add_form(CommandRig& rig, const std::string& id, const std::string& fields) {
  auto v = k7_json::parse_json(R"({"id":")" + id + R"(","sessionID":"ses_1","title":"Q","fields":)" + fields + "}");
  // An ASSERT here leaves only this helper; the calling test goes on, without the form.
  ASSERT_TRUE(v.has_value());
  auto form = k7_question::decode_form(*v);
  ASSERT_TRUE(form.has_value()) << form.error();
  rig.worker->pending_forms.insert_or_assign(id, std::move(*form));
}

// Works like add_form, for a permission of ses_1. The action and resource are fixed, since the
// reply rows tell permissions apart by id alone.
void add_permission(CommandRig& rig, const std::string& id) {
  auto v = k7_json::parse_json(R"({"id":")" + id +
                               R"(","sessionID":"ses_1","action":"bash","resources":["ls"]})");
  ASSERT_TRUE(v.has_value());
  auto p = decode_permission_request(*v);
  ASSERT_TRUE(p.has_value()) << p.error();
  rig.worker->pending_permissions.insert_or_assign(id, std::move(*p));
}

// The text is fixed because the steer and cancel rows depend only on the id and the delivery.
InboxItem inbox_item(std::string id, InboxDelivery delivery) {
  InboxItem item;
  item.id = std::move(id);
  item.text = "later";
  item.delivery = delivery;
  return item;
}

// One case of a table. Rows are written as positional lists, so the order of these members
// matters.
struct Row {
  std::string name;
  EngineCommand command;
  // May be left empty with {}, for a case that needs nothing beyond opened_rig().
  std::function<void(CommandRig&)> setup;
  std::vector<std::string> mutations;
  std::optional<std::string> error;  // nullopt: the command succeeds
  std::vector<std::string> updates;  // update names, in order
  // Has a default so that rows without a check can end after the updates.
  std::function<void(CommandRig&)> check = {};  // reads after the command
};

// The "title" of session `id` as the engine serves it now: from GET of the
// session and from the session list (empty when the list lacks it).
std::pair<std::string, std::string> served_titles(CommandRig& rig, const std::string& id) {
  std::pair<std::string, std::string> out;
  // Asks the engine directly, not through a command, so the result cannot come from state the
  // worker keeps.
  auto one = engine_request(rig.worker->config, "GET", "/api/session/" + id, std::nullopt, rig.worker->client);
  EXPECT_TRUE(one.has_value());
  if (one) out.first = std::string(one->get("data").get("title").as_string().value_or(""));
  // With a page limit of 2 and the demo's three sessions, the list takes more than one page, so
  // the cursor prefix is used too. The directory is the rig's "/proj" with its slash encoded.
  auto list = engine_paginate(rig.worker->config, "/api/session?limit=2&directory=%2Fproj", "/api/session?limit=2&cursor=",
                              rig.worker->client);
  EXPECT_TRUE(list.has_value());
  // A failed listing was reported just above and is read here as an empty list, which leaves the
  // second title empty.
  for (const auto& s : list.value_or(std::vector<k7_json::JsonValue>{}))
    if (s.get("id").as_string() == std::optional<std::string_view>(id))
      out.second = std::string(s.get("title").as_string().value_or(""));
  return out;
}

// Runs each row on its own rig, in a fixed order: setup, command, comparisons, then the row's
// check.
void run_rows(const std::vector<Row>& rows) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto rig = opened_rig();
    // Calling an empty std::function throws, so it is tested first.
    if (r.setup) r.setup(*rig);
    auto result = execute_engine_command(*rig->worker, r.command);
    // Read before the row's check, which may send requests of its own.
    EXPECT_EQ(mutations(*rig), r.mutations);
    // Turns success into nullopt, so one comparison covers both whether the command failed and
    // with what text.
    EXPECT_EQ(result.has_value() ? std::nullopt : std::optional<std::string>(result.error()), r.error);
    // Takes the updates out of the channel, so a check that runs afterwards no longer finds them
    // there.
    EXPECT_EQ(rig->taken_names(), r.updates);
    if (r.check) r.check(*rig);
  }
}

// Covers commands on a session's settings. A row with an error but no request shows that the
// command was refused before anything was sent; the rename of an unknown session fails only after
// its PATCH.
TEST(EngineCommands, SessionCommandTable) {
  // A regular file, so the path exists but is not a directory. The process id keeps copies running
  // at once apart.
  const std::string dir = ::testing::TempDir() + "/cmds-switch-file" + std::to_string(::getpid());
  std::ofstream(dir) << "x";
  // After a change of agent or model the session is read again, and these updates follow in this
  // order; a rename publishes only the title.
  const std::vector<std::string> refreshed{"SessionTitle", "SessionAgentModel", "SessionSettings"};
  // Trimming takes off tabs and the wide space U+3000 as well as plain spaces, so a title made of
  // these counts as empty. A model without a variant leaves the key out of the body.
  run_rows({
      {"rename trims", EngineCommand::RenameSession{kS, "  New name \t"}, {},
       {R"(PATCH /api/session/ses_1 {"title":"New name"})"}, std::nullopt, {"SessionTitle"}},
      // Against the fake's own routes: the title is stored, a re-read shows it.
      {"rename is read back", EngineCommand::RenameSession{"ses_demo0002", " Lantern, fixed "},
       [](CommandRig& r) { r.engine->clear_faults(); },
       {R"(PATCH /api/session/ses_demo0002 {"title":"Lantern, fixed"})"}, std::nullopt, {"SessionTitle"},
       [](CommandRig& r) {
         // The first title comes from the session itself and the second from the list; both must
         // show the trimmed text.
         const std::pair<std::string, std::string> both{"Lantern, fixed", "Lantern, fixed"};
         EXPECT_EQ(served_titles(r, "ses_demo0002"), both);
         // Another session's title must be unchanged, which shows that the rename reached only the
         // one it named.
         EXPECT_EQ(served_titles(r, "ses_demo0001").second, "Plan the garden path");
       }},
      {"rename of a session the engine lacks", EngineCommand::RenameSession{"ses_gone", "x"},
       [](CommandRig& r) { r.engine->clear_faults(); }, {R"(PATCH /api/session/ses_gone {"title":"x"})"},
       "Engine HTTP 404 for PATCH /api/session/ses_gone", {}},
      {"a title of spaces sends nothing", EngineCommand::RenameSession{kS, " \u3000 "}, {}, {}, "Session title is empty",
       {}},
      {"rename of a bad id", EngineCommand::RenameSession{"ses_", "x"}, {}, {}, "Invalid Engine session ID", {}},
      {"set agent", EngineCommand::SetAgent{kS, "plan"}, {}, {R"(POST /api/session/ses_1/agent {"agent":"plan"})"},
       std::nullopt, refreshed},
      {"set model without variant", EngineCommand::SetModel{kS, ModelRef{"m1", "heron", std::nullopt}}, {},
       {R"(POST /api/session/ses_1/model {"model":{"id":"m1","providerID":"heron"}})"}, std::nullopt, refreshed},
      {"set model with variant", EngineCommand::SetModel{kS, ModelRef{"m1", "heron", "fast"}}, {},
       {R"(POST /api/session/ses_1/model {"model":{"id":"m1","providerID":"heron","variant":"fast"}})"},
       std::nullopt, refreshed},
      {"set agent on another session", EngineCommand::SetAgent{"ses_2", "plan"}, {}, {},
       "Request session is not the opened session", {}},
      {"set agent while the feed is down", EngineCommand::SetAgent{kS, "plan"},
       [](CommandRig& r) { r.worker->feed_live = false; }, {},
       "Engine event feed is disconnected; wait for reconnect/resnapshot", {}},
      {"inspect context off: request, no update", EngineCommand::InspectContext{false, kS},
       [](CommandRig& r) { r.answer("POST", "/api/experimental/session/ses_1/context", "{}", 500); },
       {R"(POST /api/experimental/session/ses_1/context {"enabled":false})"}, std::nullopt, {}},
      {"inspect context on", EngineCommand::InspectContext{true, kS},
       [](CommandRig& r) { r.answer("POST", "/api/experimental/session/ses_1/context", "{}"); },
       {R"(POST /api/experimental/session/ses_1/context {"enabled":true})"}, std::nullopt, {"ContextSnapshot"}},
      {"switch to a file changes nothing", EngineCommand::SwitchProject{dir}, {}, {},
       "Project directory does not exist or is not a directory", {}},
      {"refresh of another session", EngineCommand::RefreshProjection{"ses_2", "msg_1"}, {}, {}, std::nullopt, {}},
  });
}

// A refused switch must leave the worker as it was. The check of the directory therefore has to
// come before the feed is taken down or the session closed.
TEST(EngineCommands, SwitchProjectToAFileKeepsEverything) {
  auto rig = opened_rig();
  const std::string file = ::testing::TempDir() + "/cmds-switch-file2-" + std::to_string(::getpid());
  std::ofstream(file) << "x";
  // A copy, since a reference would follow any change and the comparison below would prove
  // nothing.
  const EngineConfig before = rig->worker->config;
  EXPECT_FALSE(execute_engine_command(*rig->worker, EngineCommand::SwitchProject{file}).has_value());
  EXPECT_EQ(rig->worker->config, before);
  EXPECT_EQ(rig->worker->projection.opened_session, kS);
  EXPECT_TRUE(rig->worker->feed_live);
}

TEST(EngineCommands, ContextSnapshotOutcomes) {
  struct Row {
    std::string body;
    int status;
    // Folds the three possible results into one string, so a row can state its expectation in a
    // single field.
    std::string want;  // "none", "snap:TEXT" or "err:TEXT"
  };
  // A missing or null snapshot means there is none, and a value that is not a string is an error.
  // A reason wins over a snapshot: {"reason":"off","snapshot":"ctx"} gives "err:off".
  const Row rows[] = {
      {"{}", 200, "none"},
      {R"({"data":{"snapshot":null}})", 200, "none"},
      {R"({"data":{"snapshot":"ctx"}})", 200, "snap:ctx"},
      {R"({"data":{"reason":"off","snapshot":"ctx"}})", 200, "err:off"},
      {R"({"data":{"snapshot":3}})", 200, "err:Invalid context inspector response"},
      {"{}", 500, "err:Engine HTTP 500 for POST /api/[redacted]/session/ses_1/context"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    // The password here is also a segment of the request path. The last row shows it replaced by
    // [redacted] in the error text, while the request still goes to the real path, where the
    // answer is scripted.
    auto rig = opened_rig("experimental");
    rig->answer("POST", "/api/experimental/session/ses_1/context", r.body, r.status);
    // The command succeeds in each row, the 500 included: a failure is carried inside the update's
    // result.
    ASSERT_TRUE(execute_engine_command(*rig->worker, EngineCommand::InspectContext{true, kS}).has_value());
    auto updates = rig->taken();
    ASSERT_EQ(updates.size(), 1u);
    auto& c = std::get<EngineUpdate::ContextSnapshot>(updates[0]);
    EXPECT_EQ(c.session_id, kS);
    // The result nests two questions: whether the request failed, and whether there is a snapshot.
    // The first * opens the outer result and the second the optional string.
    std::string got = !c.result ? "err:" + c.result.error() : *c.result ? "snap:" + **c.result : "none";
    EXPECT_EQ(got, r.want);
  }
}

// Covers commands that act on a running turn or its inbox. Where a turn is interrupted for
// steering, the worker waits for it to end before it sends the next change.
TEST(EngineCommands, RunningTurnTable) {
  // These two requests come first, in this order, whenever a queued item is steered with an
  // interrupt.
  const std::vector<std::string> interrupt_wait{"POST /api/session/ses_1/interrupt",
                                                "POST /api/experimental/session/ses_1/wait"};
  auto answered = [](CommandRig& r) {
    r.answer("POST", "/api/session/ses_1/interrupt", R"({"interrupted":true})");
    r.answer("POST", "/api/experimental/session/ses_1/wait", R"({"data":true})");
    r.answer("PATCH", "/api/session/ses_1/inbox/msg_q1", R"({"data":true})");
    r.answer("DELETE", "/api/session/ses_1/inbox/msg_q1", R"({"data":true})");
    // Placed directly in the projection: msg_q1 still has to be changed to steer, msg_q2 is steer
    // already. The steering rows depend on this difference.
    r.worker->projection.inbox = {inbox_item("msg_q1", InboxDelivery::queue), inbox_item("msg_q2", InboxDelivery::steer)};
  };
  // Takes the first list by value, so interrupt_wait is unchanged and can be used again by the
  // next row.
  auto with = [&](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // An item already set to steer needs no PATCH: without an interrupt nothing is sent, with one
  // the turn is resumed. An item missing from the inbox is refused before the interrupt. Inbox ids
  // go into the path: "" and ".." are refused, and "msg_a/b" is sent as msg_a%2Fb so that it stays
  // one segment. The interrupt answer needs its boolean at the top level; inside "data" it is an
  // error.
  run_rows({
      {"steer a queued item", EngineCommand::SteerQueued{false, kS, "msg_q1"}, answered,
       {R"(PATCH /api/session/ses_1/inbox/msg_q1 {"delivery":"steer"})"}, std::nullopt, {}},
      {"steer an item already steer: nothing", EngineCommand::SteerQueued{false, kS, "msg_q2"}, answered, {},
       std::nullopt, {}},
      {"interrupt first, already steer: resume", EngineCommand::SteerQueued{true, kS, "msg_q2"}, answered,
       with(interrupt_wait, {"POST /api/session/ses_1/interrupt?resume=true"}), std::nullopt, {}},
      {"interrupt first, queued: patch", EngineCommand::SteerQueued{true, kS, "msg_q1"}, answered,
       with(interrupt_wait, {R"(PATCH /api/session/ses_1/inbox/msg_q1 {"delivery":"steer"})"}), std::nullopt, {}},
      {"steer an item not in the inbox", EngineCommand::SteerQueued{true, kS, "msg_zz"}, answered, {},
       "The queued message was already delivered or removed", {}},
      {"cancel", EngineCommand::CancelQueued{kS, "msg_q1"}, answered, {"DELETE /api/session/ses_1/inbox/msg_q1"},
       std::nullopt, {}},
      {"cancel ..", EngineCommand::CancelQueued{kS, ".."}, answered, {}, "Invalid Engine inbox ID", {}},
      {"cancel empty", EngineCommand::CancelQueued{kS, ""}, answered, {}, "Invalid Engine inbox ID", {}},
      {"cancel msg_..", EngineCommand::CancelQueued{kS, "msg_.."}, answered, {"DELETE /api/session/ses_1/inbox/msg_.."},
       std::nullopt, {}},
      {"cancel msg_a/b", EngineCommand::CancelQueued{kS, "msg_a/b"}, answered,
       {"DELETE /api/session/ses_1/inbox/msg_a%2Fb"}, std::nullopt, {}},
      {"interrupt", EngineCommand::Interrupt{kS}, answered, {"POST /api/session/ses_1/interrupt"}, std::nullopt,
       {"InterruptResult", "SessionRunning"}},
      {"interrupt without the boolean", EngineCommand::Interrupt{kS},
       [](CommandRig& r) { r.answer("POST", "/api/session/ses_1/interrupt", R"({"data":{"interrupted":true}})"); },
       {"POST /api/session/ses_1/interrupt"}, "Invalid Engine interrupt response", {}},
  });
}

// Covers replies to permissions and forms. Each is checked against what the worker holds as
// pending, so a stale id or an unfit answer is refused without a request.
TEST(EngineCommands, ReplyTable) {
  // Sets up one permission and two forms, of which frm_2 has an external field. No answer is
  // scripted for replying to frm_2, as its row must fail before sending.
  auto pending = [](CommandRig& r) {
    add_permission(r, "per_1");
    add_form(r, "frm_1", R"([{"type":"string","key":"name"},{"type":"boolean","key":"ok"}])");
    add_form(r, "frm_2", R"([{"type":"external","key":"site","url":"https://x"}])");
    r.answer("POST", "/api/session/ses_1/permission/per_1/reply", kOk);
    r.answer("POST", "/api/session/ses_1/form/frm_1/reply", kOk);
    r.answer("DELETE", "/api/session/ses_1/form/frm_1", kOk);
  };
  // After a reply is accepted both lists are read again and published, whichever of the two was
  // answered.
  const std::vector<std::string> reread{"PendingPermissions", "PendingForms"};
  k7_question::FormAnswers answers;
  answers["name"] = k7_question::FormValue{std::string("Ada")};
  answers["ok"] = k7_question::FormValue{true};
  // The field "ok" is a boolean in frm_1, so a string for it must be turned down, even if it reads
  // "yes".
  k7_question::FormAnswers wrong;
  wrong["ok"] = k7_question::FormValue{std::string("yes")};
  // A reply that fails on the engine is not repeated, as it may have taken effect; the feed goes
  // down instead, seen as FeedLive and Notice. Empty answers are accepted for frm_1, but an
  // external field has to be acknowledged.
  run_rows({
      {"permission reject", EngineCommand::ReplyPermission{PermissionReply::reject, kS, "per_1"}, pending,
       {R"(POST /api/session/ses_1/permission/per_1/reply {"decision":"reject"})"}, std::nullopt, reread},
      {"permission no longer pending", EngineCommand::ReplyPermission{PermissionReply::once, kS, "per_9"}, pending, {},
       "Permission is no longer pending; reconnect to refresh", {}},
      {"permission reply fails", EngineCommand::ReplyPermission{PermissionReply::always, kS, "per_1"},
       [&](CommandRig& r) {
         // This scripts a success for the same path; the 500 added after it is the answer the row
         // expects to be served.
         pending(r);
         r.answer("POST", "/api/session/ses_1/permission/per_1/reply", "{}", 500);
       },
       {R"(POST /api/session/ses_1/permission/per_1/reply {"decision":"always"})"},
       "Engine HTTP 500 for POST /api/session/ses_1/permission/per_1/reply; permission reply not retried",
       {"FeedLive", "Notice"}},
      {"form reply", EngineCommand::ReplyForm{answers, kS, "frm_1"}, pending,
       {R"(POST /api/session/ses_1/form/frm_1/reply {"answer":{"name":"Ada","ok":true}})"}, std::nullopt, reread},
      {"form reply without answers", EngineCommand::ReplyForm{{}, kS, "frm_1"}, pending,
       {R"(POST /api/session/ses_1/form/frm_1/reply {"answer":{}})"}, std::nullopt, reread},
      {"answers that do not fit", EngineCommand::ReplyForm{wrong, kS, "frm_1"}, pending, {},
       "Wrong form answer type for ok", {}},
      {"external field not acknowledged", EngineCommand::ReplyForm{{}, kS, "frm_2"}, pending, {},
       "External form field must be acknowledged: site", {}},
      {"form no longer pending", EngineCommand::ReplyForm{{}, kS, "frm_9"}, pending, {}, "Question is no longer pending",
       {}},
      {"form reply fails", EngineCommand::ReplyForm{{}, kS, "frm_1"},
       [&](CommandRig& r) {
         // As in the permission row, the success scripted here has to give way to the 500 added
         // next.
         pending(r);
         r.answer("POST", "/api/session/ses_1/form/frm_1/reply", "{}", 500);
       },
       {R"(POST /api/session/ses_1/form/frm_1/reply {"answer":{}})"},
       "Engine HTTP 500 for POST /api/session/ses_1/form/frm_1/reply; question reply/reject NOT retried",
       {"FeedLive", "Notice"}},
      {"reject form", EngineCommand::RejectForm{kS, "frm_1"}, pending, {"DELETE /api/session/ses_1/form/frm_1"},
       std::nullopt, reread},
      {"reject a form no longer pending", EngineCommand::RejectForm{kS, "frm_9"}, pending, {},
       "Question is no longer pending", {}},
  });
}

// ---------------------------------------------------------------------------
// Prompts

struct Admission {
  // The part of an admission update that the prompt tests compare; the prompt id is left out.
  AdmissionState state;
  std::optional<std::string> message;
};

// Keeps the order of publishing, so the first entry is the earliest state and back() is the final
// one.
std::vector<Admission> admissions(const std::vector<EngineUpdate>& updates) {
  std::vector<Admission> out;
  for (const auto& u : updates)
    if (auto* a = std::get_if<EngineUpdate::PromptAdmission>(&u)) out.push_back({a->state, a->message});
  return out;
}

bool has(const std::vector<EngineUpdate>& updates, std::string_view name) {
  return std::any_of(updates.begin(), updates.end(), [&](const EngineUpdate& u) { return update_name(u) == name; });
}

// Sorts the ways a prompt can end. A definite refusal, or a prompt that never left, is rejected
// and the feed stays up. When the engine may have taken the prompt, it is unknown and the feed
// goes down, to be settled by a resnapshot.
TEST(EnginePrompt, Outcomes) {
  using S = AdmissionState;
  const std::string post = "/api/session/ses_1/prompt";
  const std::string body = R"({"id":")" + kFixedPromptId + R"(","text":"hi","delivery":"queue"})";
  // Builds the engine's answer with a chosen type and id. Only "user" with the id that was sent
  // counts as a match.
  auto data = [&](std::string type, std::string id) {
    return R"({"data":{"sessionID":"ses_1","type":")" + type + R"(","id":")" + id + R"("}})";
  };
  struct Row {
    std::string name;
    std::function<void(CommandRig&)> setup;
    S state;
    std::string message;  // "" for none; a trailing "*" matches any rest
    // Goes with the unknown state: the worker drops its feed when it cannot tell whether the
    // prompt was taken.
    bool feed_lost;
    // Is 0 when nothing reached the engine; also used below as the number of expected copies of
    // the request.
    int posts_logged;
  };
  const std::string http409 = "Engine HTTP 409 for POST /api/session/ses_1/prompt; NOT retried";
  // A 409 and a 500 differ here: the first means the prompt was refused, the second leaves it
  // open. In the last row an older prompt of this session is still unknown, so the new one is
  // rejected without being sent.
  const Row rows[] = {
      {"matching", [&](CommandRig& r) { r.answer("POST", post, data("user", kFixedPromptId)); }, S::admitted, "", false, 1},
      {"409", [&](CommandRig& r) { r.answer("POST", post, "{}", 409); }, S::rejected, http409, false, 1},
      {"500", [&](CommandRig& r) { r.answer("POST", post, "{}", 500); }, S::unknown,
       "Engine HTTP 500 for POST /api/session/ses_1/prompt; NOT retried", true, 1},
      {"drop", [&](CommandRig& r) { r.drop("POST", post); }, S::unknown, "Engine HTTP transport failed (*", true, 1},
      {"type assistant", [&](CommandRig& r) { r.answer("POST", post, data("assistant", kFixedPromptId)); }, S::unknown,
       "Prompt response identity/type mismatch; NOT retried", true, 1},
      {"another id", [&](CommandRig& r) { r.answer("POST", post, data("user", "msg_other")); }, S::unknown,
       "Prompt response identity/type mismatch; NOT retried", true, 1},
      {"nothing listening", [&](CommandRig& r) { r.worker->config.endpoint = "http://127.0.0.1:1"; }, S::rejected,
       "Engine HTTP transport failed (*", false, 0},
      {"an earlier unknown", [&](CommandRig& r) { r.worker->admissions[{kS, "msg_old"}] = S::unknown; }, S::rejected,
       std::string(kUnknownAdmissionText), false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto rig = opened_rig();
    r.setup(*rig);
    // True even for refused prompts; the outcome is in the admission updates.
    ASSERT_TRUE(execute_engine_command(*rig->worker, EngineCommand::SendPrompt{{}, kS, "hi", {}}).has_value());
    auto updates = rig->taken();
    auto got = admissions(updates);
    ASSERT_FALSE(got.empty());
    // Pending first whenever the prompt went out.
    if (r.posts_logged || r.name == "nothing listening") {
      // The row with nothing listening has two states as well, because pending is published before
      // the connection is tried.
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].state, S::pending);
      EXPECT_EQ(got[0].message, std::nullopt);
    }
    EXPECT_EQ(got.back().state, r.state);
    const std::string message = got.back().message.value_or("");
    // The middle of a transport error depends on the system, so only its start and the closing ";
    // NOT retried" are compared.
    if (r.message.ends_with('*')) {
      EXPECT_TRUE(message.starts_with(r.message.substr(0, r.message.size() - 1))) << message;
      EXPECT_TRUE(message.ends_with("; NOT retried")) << message;
    } else {
      EXPECT_EQ(message, r.message);
    }
    EXPECT_EQ(has(updates, "PromptAdmitted"), r.state == S::admitted);
    // Checked both as the worker's state and, in the next line, as a published update, so neither
    // can change without the other.
    EXPECT_EQ(rig->worker->feed_live, !r.feed_lost);
    EXPECT_EQ(has(updates, "FeedLive"), r.feed_lost);
    // Parentheses choose the constructor that makes a number of copies; with 0 the expected list
    // is empty.
    EXPECT_EQ(mutations(*rig), std::vector<std::string>(r.posts_logged, "POST " + post + " " + body));
    // Throws if the prompt has no entry, so even a prompt that was never sent has to be recorded
    // with its final state.
    EXPECT_EQ(rig->worker->admissions.at({kS, kFixedPromptId}), r.state);
  }
}

// Covers what is checked before a prompt is sent and the requests each mode makes ahead of it.
TEST(EnginePrompt, ChecksAndModes) {
  const std::string post = "/api/session/ses_1/prompt";
  // Scripts success for each step a mode may take: the interrupt, the wait, the revert stage and
  // the prompt itself.
  auto ok = [&](CommandRig& r) {
    r.answer("POST", post, R"({"data":{"sessionID":"ses_1","type":"user","id":")" + kFixedPromptId + R"("}})");
    r.answer("POST", "/api/session/ses_1/interrupt", kOk);
    r.answer("POST", "/api/experimental/session/ses_1/wait", kOk);
    r.answer("POST", "/api/session/ses_1/revert/stage", kOk);
  };
  // Shared by the steer, interrupt and edit modes; the default mode sends "queue" instead.
  const std::string steer = R"({"id":")" + kFixedPromptId + R"(","text":"hi","delivery":"steer"})";
  PromptFile file;
  file.path = "/tmp/a.txt";
  file.name = "a.txt";
  struct Row {
    std::string name;
    command::SendPrompt command;
    std::function<void(CommandRig&)> setup;
    std::vector<std::string> mutations;
    AdmissionState last;
    std::optional<std::string> message;
  };
  // Blank text is refused only when no file comes with it; with one, the text is sent untrimmed as
  // " ". Interrupt adds the interrupt and the wait before the prompt, and edit adds the revert
  // stage after those two. If that stage fails, the prompt is not sent.
  const Row rows[] = {
      {"spaces only", {{}, kS, "  \n", {}}, ok, {}, AdmissionState::rejected, "Prompt text is empty"},
      {"spaces and a file", {{}, kS, " ", {file}}, ok,
       {"POST " + post + R"( {"id":")" + kFixedPromptId + R"(","text":" ","delivery":"queue","files":[)" +
        k7_json::to_json_text(prompt_file_json(file)) + "]}"},
       AdmissionState::admitted, std::nullopt},
      {"steer", {{PromptMode::Kind::Steer, ""}, kS, "hi", {}}, ok, {"POST " + post + " " + steer},
       AdmissionState::admitted, std::nullopt},
      {"interrupt", {{PromptMode::Kind::Interrupt, ""}, kS, "hi", {}}, ok,
       {"POST /api/session/ses_1/interrupt", "POST /api/experimental/session/ses_1/wait", "POST " + post + " " + steer},
       AdmissionState::admitted, std::nullopt},
      {"edit", {{PromptMode::Kind::Edit, "msg_9"}, kS, "hi", {}}, ok,
       {"POST /api/session/ses_1/interrupt", "POST /api/experimental/session/ses_1/wait",
        R"(POST /api/session/ses_1/revert/stage {"messageID":"msg_9","files":false})", "POST " + post + " " + steer},
       AdmissionState::admitted, std::nullopt},
      {"edit whose revert stage fails",
       {{PromptMode::Kind::Edit, "msg_9"}, kS, "hi", {}},
       [&](CommandRig& r) {
         // Scripted both before and after the successes, so the stage fails whether the first or
         // the last answer for a path is used.
         r.answer("POST", "/api/session/ses_1/revert/stage", "{}", 500);
         ok(r);
         r.answer("POST", "/api/session/ses_1/revert/stage", "{}", 500);
       },
       {"POST /api/session/ses_1/interrupt", "POST /api/experimental/session/ses_1/wait",
        R"(POST /api/session/ses_1/revert/stage {"messageID":"msg_9","files":false})"},
       AdmissionState::rejected, "Engine HTTP 500 for POST /api/session/ses_1/revert/stage"},
      {"not the opened session", {{}, "ses_2", "hi", {}}, ok, {}, AdmissionState::rejected,
       "Request session is not the opened session"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto rig = opened_rig();
    r.setup(*rig);
    ASSERT_TRUE(execute_engine_command(*rig->worker, r.command).has_value());
    EXPECT_EQ(mutations(*rig), r.mutations);
    auto got = admissions(rig->taken());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().state, r.last);
    EXPECT_EQ(got.back().message, r.message);
    // Traced: blank text sends nothing and gives one state; a failed revert stage has sent
    // requests but ends rejected, also with one, as pending comes only when the prompt itself goes
    // out; an admitted prompt gives two, pending and admitted.
    EXPECT_EQ(got.size(), r.mutations.empty() || r.last == AdmissionState::rejected ? 1u : 2u);
  }
}

// Admissions are kept by session and prompt id, so an unsettled prompt of ses_2 must not hold back
// one of ses_1.
TEST(EnginePrompt, AnUnknownPromptBlocksOnlyItsSession) {
  auto rig = opened_rig();
  // Put in by hand, as if an earlier prompt of the other session had lost its answer.
  rig->worker->admissions[{"ses_2", "msg_old"}] = AdmissionState::unknown;
  rig->answer("POST", "/api/session/ses_1/prompt",
              R"({"data":{"sessionID":"ses_1","type":"user","id":")" + kFixedPromptId + R"("}})");
  ASSERT_TRUE(execute_engine_command(*rig->worker, EngineCommand::SendPrompt{{}, kS, "hi", {}}).has_value());
  auto got = admissions(rig->taken());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().state, AdmissionState::admitted);
}

// Sorts failures as for prompts, but the command returns them as errors. Only an outcome in doubt
// takes the feed down.
TEST(EnginePrompt, CompactionOutcomes) {
  const std::string post = "/api/session/ses_1/compact";
  // Uses the same generated id as a prompt would, and is delivered as steer.
  const std::string body = R"({"id":")" + kFixedPromptId + R"(","delivery":"steer"})";
  struct Row {
    std::string name;
    std::function<void(CommandRig&)> setup;
    std::optional<std::string> error;  // a trailing "*" matches any rest
    bool feed_lost;
    int posts_logged;
  };
  // The 409 is a clear refusal, so its text lacks "; NOT retried" and the feed stays up. An answer
  // of another type is as doubtful as a lost one, even though its status reports success.
  const Row rows[] = {
      {"accepted",
       [&](CommandRig& r) { r.answer("POST", post, R"({"data":{"sessionID":"ses_1","type":"compaction"}})"); },
       std::nullopt, false, 1},
      {"409", [&](CommandRig& r) { r.answer("POST", post, "{}", 409); },
       "Engine HTTP 409 for POST /api/session/ses_1/compact", false, 1},
      {"500", [&](CommandRig& r) { r.answer("POST", post, "{}", 500); },
       "Engine HTTP 500 for POST /api/session/ses_1/compact; NOT retried", true, 1},
      {"drop", [&](CommandRig& r) { r.drop("POST", post); }, "Engine HTTP transport failed (*", true, 1},
      {"mismatch", [&](CommandRig& r) { r.answer("POST", post, R"({"data":{"sessionID":"ses_1","type":"user"}})"); },
       "Invalid compaction response; NOT retried", true, 1},
      {"nothing listening", [&](CommandRig& r) { r.worker->config.endpoint = "http://127.0.0.1:1"; },
       "Engine HTTP transport failed (*", false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto rig = opened_rig();
    r.setup(*rig);
    auto result = execute_engine_command(*rig->worker, EngineCommand::CompactSession{kS});
    auto updates = rig->taken();
    if (!r.error) {
      EXPECT_TRUE(result.has_value());
      EXPECT_TRUE(has(updates, "CompactionRequested"));
    } else if (r.error->ends_with('*')) {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().starts_with(r.error->substr(0, r.error->size() - 1))) << result.error();
      // The ending ties the text to the outcome: a dropped answer has it, while a connection that
      // was never made does not, since nothing was sent.
      EXPECT_EQ(result.error().ends_with("; NOT retried"), r.feed_lost) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *r.error);
    }
    EXPECT_EQ(rig->worker->feed_live, !r.feed_lost);
    bool lost_notice = false;
    for (const auto& u : updates)
      if (auto* n = std::get_if<EngineUpdate::Notice>(&u))
        lost_notice |= n->text == "Compaction response lost; reconnecting to reconcile history";
    // The notice must appear exactly when the feed was given up, and not for a refusal or a
    // success.
    EXPECT_EQ(lost_notice, r.feed_lost);
    // One copy of the request at most, so a doubtful compaction is not sent again; with nothing
    // listening the list is empty.
    EXPECT_EQ(mutations(*rig), std::vector<std::string>(r.posts_logged, "POST " + post + " " + body));
  }
}

}  // namespace
