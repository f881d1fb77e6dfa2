// Session snapshots and pending requests against the fake engine's model.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "client/k7_engine/admission.hpp"
#include "client/k7_engine/assistant_part.hpp"
#include "client/k7_engine/pending.hpp"
#include "client/k7_engine/session_commands.hpp"
#include "client/k7_engine/snapshot.hpp"
#include "client/k7_engine/tests/feed_harness.hpp"
#include "client/k7_engine/tests/json_fixture.hpp"
#include "client/k7_engine_cli/engine_cli.hpp"

namespace k7_engine {
namespace {

using k7_json::JsonValue;
using testing::FeedHarness;
using testing::names_of;

// The fake engine holds this session before a test adds to it: ResnapshotGolden prints the
// messages msg_demo0001a and msg_demo0001b without putting them there.
constexpr const char* kDemoSession = "ses_demo0001";

using fixture::parse;

// All six reads of a snapshot are in flight at once, never seven.
TEST(EngineSnapshot, SixReadsInFlightAtOnce) {
  FeedHarness h;
  h.engine.model().set_latency(std::chrono::milliseconds(20));
  h.engine.model().set_barrier(6, testing::kEventWait);
  ASSERT_TRUE(subscribe_event_feed(*h.w));
  ASSERT_TRUE(resnapshot_session(*h.w, kDemoSession));
  EXPECT_FALSE(h.engine.model().barrier_failed());
  // Exactly six is wanted: a smaller number would mean reads waiting for one another, a seventh
  // that some other read joins the snapshot.
  EXPECT_EQ(h.engine.model().max_waiting(), 6u);
}

// The session read fails with status 500, and nothing of the snapshot may show. The inbox item
// placed beforehand would vanish if the projection were cleared early, and the empty update list
// shows that nothing is published for a snapshot that fails here.
TEST(EngineSnapshot, FailedSessionReadChangesNothingVisible) {
  FeedHarness h;
  h.engine.add_fault(k7_fake_engine::Fault{"GET", std::string("/api/session/") + kDemoSession, 0, 500});
  h.w->projection.inbox.push_back(InboxItem{"msg_keep", "kept", {}, InboxDelivery::queue});
  auto r = resnapshot_session(*h.w, kDemoSession);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string("Engine HTTP 500 for GET /api/session/") + kDemoSession);
  EXPECT_FALSE(h.w->projection.opened_session.has_value());
  ASSERT_EQ(h.w->projection.inbox.size(), 1u);
  EXPECT_TRUE(h.take_updates().empty());
}

// Each prompt covers one way of being found or not. msg_p1 lies in the inbox but names another
// session, and msg_p2 is in the history but as an assistant message, so neither proves admission
// and both are rejected. msg_p3 is a proper inbox item and msg_p4 a user message. msg_p5 belongs
// to a session that is not being read and stays unknown.
TEST(EngineSnapshot, UnknownAdmissionsAreSettledFromInboxAndHistory) {
  FeedHarness h;
  auto& model = h.engine.model();
  model.set_inbox(kDemoSession, {parse(R"({"id":"msg_p1","sessionID":"ses_other","type":"user","payload":{"text":"a"},"delivery":"queue"})"),
                             parse(R"({"id":"msg_p3","sessionID":"ses_demo0001","type":"user","payload":{"text":"c"},"delivery":"queue"})")});
  model.put_message(kDemoSession, parse(R"({"id":"msg_p2","type":"assistant","content":[],"time":{"created":1,"completed":2}})"));
  model.put_message(kDemoSession, parse(R"({"id":"msg_p4","type":"user","text":"d"})"));
  for (const char* p : {"msg_p1", "msg_p2", "msg_p3", "msg_p4"}) h.w->admissions[{kDemoSession, p}] = AdmissionState::unknown;
  h.w->admissions[{"ses_other", "msg_p5"}] = AdmissionState::unknown;
  // The inbox read of the snapshot itself fails on the foreign item; phase A
  // has reported before that.
  (void)resnapshot_session(*h.w, kDemoSession);
  std::vector<std::string> reports;
  for (const auto& u : h.take_updates()) {
    if (auto* a = std::get_if<EngineUpdate::PromptAdmission>(&u))
      reports.push_back(a->prompt_id + ":" + std::to_string(static_cast<int>(a->state)) + ":" + a->message.value_or(""));
  }
  // A report is the id, the state number and the message, parted by colons. 2 is the rejected
  // state, which comes with this text; msg_p3 and msg_p4 have state 1 and no message, so theirs
  // end in a bare colon.
  const std::string rejected = "2:Prompt not found after reconnect; NOT retried";
  EXPECT_EQ(reports, (std::vector<std::string>{"msg_p1:" + rejected, "msg_p2:" + rejected, "msg_p3:1:", "msg_p4:1:"}));
  EXPECT_EQ((h.w->admissions.at({kDemoSession, "msg_p1"})), AdmissionState::rejected);
  EXPECT_EQ((h.w->admissions.at({"ses_other", "msg_p5"})), AdmissionState::unknown);
}

// The two reads of the pending requests run at once; whichever of them
// throws, the thread is joined (an unjoined one ends the program) and the
// read that threw gives the failure text.
TEST(EnginePending, ParallelReadsJoinOnEveryPath) {
  using Read = std::expected<int, std::string>;
  const std::string failed(kSnapshotThreadFailedText);
  struct Row {
    const char* what;
    bool here_throws, beside_throws;
  } rows[] = {{"neither", false, false}, {"here", true, false}, {"beside", false, true}, {"both", true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Atomic because the second read sets it on a thread of its own while the check is made on
    // this one.
    std::atomic<bool> beside_ran{false};
    auto [here, beside] = read_pair_parallel<int>(
        [&]() -> Read {
          if (r.here_throws) throw std::runtime_error("permissions");
          return 1;
        },
        [&]() -> Read {
          // The delay lets the first read throw while this one is still running. If the return did
          // not wait for the join, beside_ran would still be false in the rows where the first
          // read throws.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          beside_ran = true;
          if (r.beside_throws) throw std::bad_alloc();
          return 2;
        });
    EXPECT_TRUE(beside_ran);
    // The two results are independent: in the row "here" the first holds the failure and the
    // second still holds 2. The exception's own text, such as "permissions", is not passed on; a
    // runtime_error and a bad_alloc both turn into the same fixed message.
    EXPECT_EQ(here, r.here_throws ? Read(std::unexpected(failed)) : Read(1));
    EXPECT_EQ(beside, r.beside_throws ? Read(std::unexpected(failed)) : Read(2));
  }
}

// One bad item spoils the whole read and leaves the old map untouched. In the second round per_d
// is valid but arrives with per_e of another session, so neither is taken and the three earlier
// permissions remain. The first round also shows that permissions set as c, b, a are published in
// id order.
TEST(EnginePending, MapsReplacedWholeOrKept) {
  FeedHarness h;
  ASSERT_TRUE(subscribe_event_feed(*h.w));
  h.take_updates();
  h.w->projection.opened_session = kDemoSession;
  auto permission = [](std::string_view id, std::string_view session) {
    return parse(fmt::format(R"({{"id":"{}","sessionID":"{}","action":"edit","resources":["a"]}})", id, session));
  };
  h.engine.model().set_permissions(kDemoSession, {permission("per_c", kDemoSession), permission("per_b", kDemoSession),
                                                  permission("per_a", kDemoSession)});
  ASSERT_TRUE(snapshot_pending_requests(*h.w, kDemoSession));
  auto updates = h.take_updates();
  ASSERT_EQ(names_of(updates), (std::vector<std::string>{"PendingPermissions", "PendingForms"}));
  std::vector<std::string> ids;
  for (const auto& p : std::get<EngineUpdate::PendingPermissions>(updates[0]).permissions) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"per_a", "per_b", "per_c"}));

  h.engine.model().set_permissions(kDemoSession, {permission("per_d", kDemoSession), permission("per_e", "ses_other")});
  auto r = snapshot_pending_requests(*h.w, kDemoSession);
  ASSERT_FALSE(r);
  EXPECT_EQ(h.w->pending_permissions.size(), 3u);
  EXPECT_FALSE(h.w->feed_live);
  auto after = h.take_updates();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(std::get<EngineUpdate::Notice>(after[1]).text, kPendingFailedText);
}

// The whole resnapshot as the command-line tool prints it: every piece of
// the session's state, in publish order, ending with the in-progress notice.
TEST(EngineSnapshot, ResnapshotGolden) {
  FeedHarness h;
  auto& model = h.engine.model();
  // This message has no completed time, which brings the notice at the end of the golden list. Its
  // empty second text adds nothing to the message text "Half" but remains a part of its own, and
  // its error comes out as a RequestFailed update.
  model.put_message(kDemoSession, parse(R"({"id":"msg_demo0001c","type":"assistant","time":{"created":1700000004000},
    "content":[{"type":"text","text":"Half"},{"type":"text","text":""}],"error":{"name":"ProviderError","message":"rate pw limited"}})"));
  model.set_permissions(kDemoSession, {parse(R"({"id":"per_1","sessionID":"ses_demo0001","action":"edit","resources":["a"]})")});
  model.set_inbox(kDemoSession, {parse(R"({"id":"msg_q1","sessionID":"ses_demo0001","type":"user","payload":{"text":"next"},"delivery":"queue"})")});
  model.set_active({kDemoSession});
  ASSERT_TRUE(subscribe_event_feed(*h.w));
  // The golden list starts with the title, so the updates from subscribing are taken out first.
  h.take_updates();
  ASSERT_TRUE(resnapshot_session(*h.w, kDemoSession));
  std::vector<std::string> lines;
  // The second argument is the text to hide: the pw inside the engine's error is printed as
  // [redacted].
  for (const auto& u : h.take_updates()) lines.push_back(k7_engine_cli::update_json_line(u, "pw"));
  // The vectors are compared in order, so a reordered publish fails: the message list and settings
  // come before the parts, the pending requests before the error and the running state, and
  // FeedLive after the session's state. Assistant messages get a ProjectionItem each, the user
  // message none. A permission sent without metadata is printed with an empty object.
  const std::vector<std::string> golden = {
      R"({"update":"SessionTitle","session_id":"ses_demo0001","title":"Plan the garden path"})",
      R"({"update":"SessionSnapshot","session_id":"ses_demo0001","messages":[{"id":"msg_demo0001a","type":"user","text":"Where should the garden path go?","attachment_names":[],"attachments":[],"created":1700000001000,"completed":false},{"id":"msg_demo0001b","type":"assistant","text":"Run it from the east gate to the bench.","attachment_names":[],"attachments":[],"created":1700000002000,"completed":false},{"id":"msg_demo0001c","type":"assistant","text":"Half","attachment_names":[],"attachments":[],"created":1700000004000,"completed":false}]})",
      R"({"update":"Inbox","session_id":"ses_demo0001","items":[{"id":"msg_q1","text":"next","attachment_names":[],"delivery":"queue"}]})",
      R"({"update":"SessionAgentModel","session_id":"ses_demo0001"})",
      R"({"update":"SessionSettings","session_id":"ses_demo0001","settings":{"project_id":"prj_demo"}})",
      R"({"update":"ProjectionItem","session_id":"ses_demo0001","message_id":"msg_demo0001b","parts":[{"kind":"reasoning","text":"The gate is on the east side.","finished":true},{"kind":"text","text":"Run it from the east gate to the bench."}]})",
      R"({"update":"ProjectionItem","session_id":"ses_demo0001","message_id":"msg_demo0001c","parts":[{"kind":"text","text":"Half"},{"kind":"text","text":""}]})",
      R"({"update":"PendingPermissions","session_id":"ses_demo0001","permissions":[{"id":"per_1","session_id":"ses_demo0001","action":"edit","resources":["a"],"metadata":{}}]})",
      R"({"update":"PendingForms","session_id":"ses_demo0001","forms":[]})",
      R"({"update":"RequestFailed","message":"Error: rate [redacted] limited","target":"ses_demo0001","kind":"EngineError"})",
      R"({"update":"SessionRunning","session_id":"ses_demo0001","running":true})",
      R"({"update":"ActiveSessions","session_ids":["ses_demo0001"]})",
      R"({"update":"FeedLive","live":true})",
      R"({"update":"Notice","text":"Opened in-progress assistant history; pre-subscription text fragments are unavailable until full text ends","session_id":"ses_demo0001"})",
  };
  EXPECT_EQ(lines, golden);
  EXPECT_EQ(h.w->reconnect_attempts, 0u);
}

// A history that repeats a message id: the snapshot keeps the first copy,
// the parts come from the last.
TEST(EngineSnapshot, RepeatedMessageIdKeepsFirstCopyAndLastParts) {
  FeedHarness h;
  k7_fake_engine::Scenario sc;
  sc.name = "repeat";
  sc.sessions = {parse(R"({"id":"ses_rep","title":"Repeat","projectID":"prj_demo","time":{"created":1,"updated":1}})")};
  sc.document = parse(R"({"messages":{"ses_rep":[
    {"id":"msg_r1","type":"assistant","time":{"created":1},"content":[{"type":"text","text":"first"}]},
    {"id":"msg_r2","type":"user","text":"between","time":{"created":2}},
    {"id":"msg_r1","type":"assistant","time":{"created":3,"completed":4},"content":[{"type":"text","text":"last"},{"type":"text","text":"!"}]}]}})");
  h.engine.model().load(sc);
  ASSERT_TRUE(subscribe_event_feed(*h.w));
  h.take_updates();
  ASSERT_TRUE(resnapshot_session(*h.w, "ses_rep"));
  const EngineUpdate::SessionSnapshot* snapshot = nullptr;
  const EngineUpdate::ProjectionItem* parts = nullptr;
  // The two pointers above point into this vector, so it has to be a named local that outlives the
  // loop.
  auto updates = h.take_updates();
  for (const auto& u : updates) {
    if (auto* s = std::get_if<EngineUpdate::SessionSnapshot>(&u)) snapshot = s;
    if (auto* p = std::get_if<EngineUpdate::ProjectionItem>(&u)) parts = p;
  }
  ASSERT_TRUE(snapshot && parts);
  // Three messages arrive and two remain. The first copy of msg_r1 also decides the place, ahead
  // of msg_r2, though the last copy came after it.
  ASSERT_EQ(snapshot->messages.size(), 2u);
  EXPECT_EQ(snapshot->messages[0].id, "msg_r1");
  EXPECT_EQ(snapshot->messages[0].text, "first");
  EXPECT_EQ(snapshot->messages[1].id, "msg_r2");
  EXPECT_EQ(parts->message_id, "msg_r1");
  ASSERT_EQ(parts->parts.size(), 2u);
  EXPECT_EQ(std::get<TextPart>(parts->parts[0]).text, "last");
  EXPECT_EQ(std::get<TextPart>(parts->parts[1]).text, "!");
  // The projection follows the last copy too: completed, both texts ended.
  EXPECT_TRUE(h.w->projection.completed_messages.contains("msg_r1"));
  EXPECT_EQ(h.w->projection.text_parts.at("msg_r1").at(0), "last");
  // Two copies of one message live side by side: published_messages matches the snapshot that was
  // sent out, text_parts the parts that were sent out.
  EXPECT_EQ(h.w->projection.published_messages.at("msg_r1").text, "first");
}

// A refetched message merged with the parts the feed already delivered: the
// engine's copy wins except where it lags (empty text, empty unfinished
// reasoning, a streaming input not yet read, a running call's metadata).
TEST(EngineSnapshot, RefetchMergesWithDeliveredParts) {
  // The completed flag adds the second time stamp, which marks the message as finished. The
  // content is the inside of the array, so several parts are passed joined by commas. Doubled
  // braces are how fmt writes a literal one.
  auto item = [](std::string_view content, bool completed) {
    return fmt::format(R"({{"id":"msg_m","type":"assistant","time":{{"created":1{}}},"content":[{}]}})",
                       completed ? R"(,"completed":2)" : "", content);
  };
  struct Row {
    const char* name;
    std::string before;  // the parts the projection holds
    std::string engine;  // the engine's copy
    bool completed;
    std::string want;  // the parts after the refetch
  };
  const std::string text_a = R"({"type":"text","text":"a"})", text_b = R"({"type":"text","text":"b"})",
                    text_empty = R"({"type":"text","text":""})";
  const std::string think = R"({"type":"reasoning","text":"hm"})", think_empty = R"({"type":"reasoning","text":""})",
                    think_done = R"({"type":"reasoning","text":"","time":{"completed":1}})";
  // The input is raw JSON: an object for a running call, but for a streaming one a string with the
  // argument text so far, such as {"pa before it has grown to {"path.
  auto tool = [](std::string_view status, std::string_view input, std::string_view metadata) {
    return fmt::format(R"({{"type":"tool","id":"call_1","name":"read","state":{{"status":"{}","input":{},"metadata":{}}}}})",
                       status, input, metadata);
  };
  // Text parts are matched by position. In the first row both sides agree on a, and b stays
  // because the engine has an empty text in its place. Metadata is kept from running to running
  // but not from streaming to running, where the engine's empty object wins over n = 1. A
  // completed message takes the engine's copy as it is, even an empty text over a.
  const std::vector<Row> rows = {
      {"empty text keeps the delivered one", text_a + "," + text_b, text_a + "," + text_empty, false,
       text_a + "," + text_b},
      {"engine text wins", text_a, text_b, false, text_b},
      {"new part beyond the delivered ones", text_a, text_a + "," + text_empty, false, text_a + "," + text_empty},
      {"completed message: no merge", text_a, text_empty, true, text_empty},
      {"empty unfinished reasoning keeps the delivered one", think, think_empty, false, think},
      {"finished reasoning is the engine's", think, think_done, false, think_done},
      {"running call keeps its metadata", tool("running", "{}", R"({"n":1})"), tool("running", "{}", "{}"), false,
       tool("running", "{}", R"({"n":1})")},
      {"running after streaming: engine's metadata", tool("streaming", R"("x")", R"({"n":1})"),
       tool("running", "{}", "{}"), false, tool("running", "{}", "{}")},
      {"streaming input not yet read keeps the delivered one", tool("streaming", R"("{\"pa")", "{}"),
       tool("streaming", R"("")", "{}"), false, tool("streaming", R"("{\"pa")", "{}")},
      {"streaming input read by the engine wins", tool("streaming", R"("{\"pa")", "{}"),
       tool("streaming", R"("{\"path")", "{}"), false, tool("streaming", R"("{\"path")", "{}")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FeedHarness h;
    // refetch_message is given no session, so it has to come from the projection; the wanted
    // ProjectionItem names this one.
    h.w->projection.opened_session = kDemoSession;
    auto before = decode_assistant_content(parse(item(row.before, false)));
    ASSERT_TRUE(before) << before.error();
    // Writes the decoded parts straight into the projection, as if the feed had delivered them.
    h.w->projection.message_parts["msg_m"] = *before;
    h.engine.model().put_message(kDemoSession, parse(item(row.engine, row.completed)));
    ASSERT_TRUE(refetch_message(*h.w, "msg_m"));
    auto want = decode_assistant_content(parse(item(row.want, row.completed)));
    ASSERT_TRUE(want) << want.error();
    auto updates = h.take_updates();
    // The order matters below, where the message is taken from index 0 and the parts from index 1.
    ASSERT_EQ(names_of(updates), (std::vector<std::string>{"FeedItem", "ProjectionItem"}));
    EXPECT_EQ(k7_engine_cli::update_json_line(updates[1], "pw"),
              k7_engine_cli::update_json_line(EngineUpdate::ProjectionItem{kDemoSession, "msg_m", *want}, "pw"));
    // The message text is the merged parts' texts.
    std::string text;
    // Reasoning and tool parts add nothing. For the first row this gives ab, where the engine's
    // copy alone would give a, so the message text must be built after the merge.
    for (const auto& part : *want)
      if (auto* t = std::get_if<TextPart>(&part)) text += t->text;
    EXPECT_EQ(std::get<EngineUpdate::FeedItem>(updates[0]).message.text, text);
  }
}

}  // namespace
}  // namespace k7_engine
