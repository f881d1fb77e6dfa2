// The worker driven through its channels against the fake engine's demo
// project: prompts whose answer is lost, session creation and forking.
#include <gtest/gtest.h>

#include "client/k7_engine/tests/event_wait.hpp"
#include "client/k7_engine/worker.hpp"
#include "testing/k7_fake_engine/command_routes.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace {

using namespace k7_engine;

// Used both in the commands and to build the request paths expected in the log, so the two stay in
// step.
const std::string kSession = "ses_demo0001";

// A started fake engine with the worker's threads connected to it. Tests send through
// handles.commands and read through pump(), which keeps what it receives in seen; clearing seen
// starts a new phase of a test.
struct Live {
  Live() : engine(k7_fake_engine::FakeEngineOptions{}) {
    // EXPECT and not ASSERT, because ASSERT returns from the function with a void return and
    // cannot be used in a constructor.
    EXPECT_TRUE(engine.start().has_value());
    EngineOptions options;
    // A short base delay keeps the tests that lose the feed from spending their time waiting to
    // reconnect.
    options.timings.reconnect_base = Millis(5);
    options.timings.ack_timeout = k7_engine::testing::kEventWait;
    // Fixed bytes make the generated ids predictable, so expected request bodies can be written
    // out; kPromptId is the prompt id they lead to.
    options.random = [](std::span<std::byte> out) -> std::expected<void, std::string> {
      for (auto& b : out) b = std::byte{0x0f};
      return {};
    };
    // The directory given here comes back in the body of the create request, as
    // {"location":{"directory":"/tmp"}}.
    handles = start_engine_threads(nullptr, EngineConfig{engine.origin(), "pw", "/tmp"}, options);
  }
  // Runs before the members are destroyed, so the worker is told to stop while the fake engine
  // still exists.
  ~Live() { (void)handles.commands.send(EngineCommand::Shutdown{}); }

  // Collects updates until one satisfies `until` (true) or kEventWait passes.
  template <class F>
  bool pump(F&& until) {
    // The deadline is fixed once, so kEventWait bounds the whole call; a timeout per receive would
    // start again with each update and a steady stream could keep the loop going.
    const auto end = std::chrono::steady_clock::now() + k7_engine::testing::kEventWait;
    while (auto u = handles.updates.recv_until(end)) {
      // Recorded before the test of it, so after a true result seen.back() is the matching update.
      // Later updates stay in the channel for the next pump().
      seen.push_back(*u);
      if (until(*u)) return true;
    }
    return false;
  }
  // The same update type also reports a lost feed, so its flag has to be checked as well.
  static bool feed_live(const EngineUpdate& u) {
    auto* f = std::get_if<EngineUpdate::FeedLive>(&u);
    return f && f->live;
  }
  // Log entries with an event name are not counted as requests, and GETs are left out so that
  // tests need not fix how many reads the worker makes. A space precedes the body even when the
  // body is empty.
  std::vector<std::string> mutations() const {
    std::vector<std::string> out;
    for (const auto& e : engine.log())
      if (e.event.empty() && e.method != "GET") out.push_back(e.method + " " + e.target + " " + e.body);
    return out;
  }

  // Declared before handles so that it is destroyed after it: members go in reverse order.
  k7_fake_engine::FakeEngine engine;
  EngineHandles handles;
  std::vector<EngineUpdate> seen;
};

// The fixed byte 0x0f is written as the two digits "0f", sixteen times, giving "msg_" and 32
// digits.
const std::string kPromptId = [] {
  std::string id = "msg_";
  for (int i = 0; i < 16; ++i) id += "0f";
  return id;
}();

// The prompt goes from pending to unknown when its answer is lost, then to admitted once the
// resnapshot shows that the engine has it. The worker must get there without sending the prompt
// again.
TEST(EngineE2E, PromptWhoseAnswerIsLostIsSettledByTheResnapshot) {
  Live live;
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::OpenSession{kSession}));
  // The feed has to be live first: commands on a session are refused while it is down.
  ASSERT_TRUE(live.pump(Live::feed_live));
  // The engine admits the prompt, and the answer is lost on the way back.
  k7_fake_engine::Fault drop;
  // The fault is limited to this session's prompt path, so the reads of the later resnapshot are
  // answered as usual.
  drop.method = "POST";
  drop.path = "/api/session/" + kSession + "/prompt";
  drop.drop_after_headers = true;
  live.engine.add_fault(drop);
  // Leaves only what follows the prompt in seen, so the loop below does not meet updates from
  // opening the session.
  live.seen.clear();
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::SendPrompt{{}, kSession, "hello", {}}));
  auto admitted = [](const EngineUpdate& u) {
    auto* a = std::get_if<EngineUpdate::PromptAdmission>(&u);
    return a && a->state == AdmissionState::admitted;
  };
  // The pending and unknown states pass through on the way and are kept in seen for the checks
  // below.
  ASSERT_TRUE(live.pump(admitted));
  std::vector<std::string> states;
  bool lost = false;
  for (const auto& u : live.seen) {
    if (auto* a = std::get_if<EngineUpdate::PromptAdmission>(&u)) {
      // All the states must carry one id, as that is how the prompt found by the resnapshot is
      // tied to the one sent.
      EXPECT_EQ(a->prompt_id, kPromptId);
      // Puts state and message in one string: "0" for a state without a message, "3 Engine HTTP
      // ..." for one with it.
      states.push_back(std::to_string(static_cast<int>(a->state)) + (a->message ? " " + *a->message : ""));
    }
    // The doubtful outcome takes the feed down, and the reconnect that follows brings the
    // resnapshot.
    if (auto* f = std::get_if<EngineUpdate::FeedLive>(&u); f && !f->live) lost = true;
  }
  // ASSERT, because the next lines index into the vector.
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0], "0");  // pending
  EXPECT_TRUE(states[1].starts_with("3 Engine HTTP transport failed (")) << states[1];
  EXPECT_TRUE(states[1].ends_with("; NOT retried")) << states[1];
  EXPECT_EQ(states[2], "1");  // admitted by the resnapshot
  EXPECT_TRUE(lost);
  // The admission is published before the feed is live again, so one more wait is needed before
  // going on.
  ASSERT_TRUE(live.pump(Live::feed_live));
  const std::string post = "POST /api/session/" + kSession + "/prompt {\"id\":\"" + kPromptId +
                           "\",\"text\":\"hello\",\"delivery\":\"queue\"}";
  // The log covers the whole test so far, including the reconnect; a single entry shows that the
  // prompt was not posted twice.
  EXPECT_EQ(live.mutations(), std::vector<std::string>{post});

  // A refused prompt blocks nothing afterwards: the next one goes out.
  live.engine.clear_faults();
  // With the drop fault cleared, this answer reaches the worker. A 409 is a definite refusal, so
  // the prompt ends as rejected, not unknown.
  live.engine.commands().set_prompt_status(409);
  live.seen.clear();
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::SendPrompt{{}, kSession, "again", {}}));
  auto rejected = [](const EngineUpdate& u) {
    auto* a = std::get_if<EngineUpdate::PromptAdmission>(&u);
    return a && a->state == AdmissionState::rejected;
  };
  ASSERT_TRUE(live.pump(rejected));
  // The update that ended pump() is the last one in seen, so this std::get finds the rejected
  // admission.
  EXPECT_EQ(std::get<EngineUpdate::PromptAdmission>(live.seen.back()).message,
            "Engine HTTP 409 for POST /api/session/" + kSession + "/prompt; NOT retried");
}

// Creating and forking each end with the new session opened, which shows as a notice, a snapshot
// of that session and a live feed.
TEST(EngineE2E, CreateAndForkOpenTheNewSession) {
  Live live;
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::CreateSession{}));
  auto notice = [](const std::string& prefix) {
    // The prefix is captured by value, since the parameter is gone once the outer lambda has
    // returned.
    return [prefix](const EngineUpdate& u) {
      auto* n = std::get_if<EngineUpdate::Notice>(&u);
      return n && n->text.starts_with(prefix);
    };
  };
  ASSERT_TRUE(live.pump(notice("Created session ses_new")));
  // Waiting here lets the created session finish opening, so its snapshot is in seen before the
  // fork starts.
  ASSERT_TRUE(live.pump(Live::feed_live));
  // Forks a session other than the opened one. With nullopt as the first member the request body
  // is just "{}".
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::ForkSession{std::nullopt, kSession}));
  ASSERT_TRUE(live.pump(notice("Forked " + kSession + " into ses_fork")));
  ASSERT_TRUE(live.pump(Live::feed_live));
  auto m = live.mutations();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], R"(POST /api/session {"location":{"directory":"/tmp"}})");
  EXPECT_EQ(m[1], "POST /api/session/" + kSession + "/fork {}");
  // The snapshot that follows each is of the new session.
  std::vector<std::string> snapshots;
  // Eight characters hold "ses_new1" whole but cut the fork's id to "ses_fork", so the check does
  // not depend on the rest. A snapshot of the source session would show up as "ses_demo".
  for (const auto& u : live.seen)
    if (auto* s = std::get_if<EngineUpdate::SessionSnapshot>(&u)) snapshots.push_back(s->session_id.substr(0, 8));
  EXPECT_EQ(snapshots, (std::vector<std::string>{"ses_new1", "ses_fork"}));
}

// One conversation from prompt to idle: a permission is asked, then a form, the feed drops while
// the form is open, and the answer finishes the run. What was pending must survive the drop, and
// each reply must go out once.
TEST(EngineE2E, DemoConversationThroughADroppedFeed) {
  Live live;
  // The id of the reply the fake produces to the prompt; its text is looked up in the engine's
  // model under this id.
  const std::string a = "msg_demoreply1";
  auto pending_permission = [](const EngineUpdate& u) {
    auto* p = std::get_if<EngineUpdate::PendingPermissions>(&u);
    // The size and id are checked because opening a session also publishes this update with an
    // empty list.
    return p && p->permissions.size() == 1 && p->permissions[0].id == "per_demo1";
  };
  auto pending_form = [](const EngineUpdate& u) {
    auto* f = std::get_if<EngineUpdate::PendingForms>(&u);
    return f && f->forms.size() == 1 && f->forms[0].id == "frm_demo1";
  };
  // Counts within seen as it stands at the call, that is, since the last clear().
  auto count = [&](std::string_view name) {
    return std::count_if(live.seen.begin(), live.seen.end(),
                         [&](const EngineUpdate& u) { return update_name(u) == name; });
  };
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::LoadProject{}));
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::OpenSession{kSession}));
  ASSERT_TRUE(live.pump(Live::feed_live));

  // The prompt: admitted, streamed reasoning and text, then the permission.
  live.seen.clear();
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::SendPrompt{{}, kSession, "hello", {}}));
  ASSERT_TRUE(live.pump(pending_permission));
  EXPECT_GE(count("PromptAdmitted"), 1);
  EXPECT_EQ(count("PromptAdmitted"), 1);
  // Joins only the deltas of kind Text, leaving the streamed reasoning out. A lost or doubled
  // delta makes the result differ from the engine's own text.
  std::string streamed;
  for (const auto& u : live.seen)
    if (auto* d = std::get_if<EngineUpdate::TextDelta>(&u); d && d->target.kind == DeltaTarget::Kind::Text)
      streamed += d->delta;
  EXPECT_EQ(streamed, live.engine.model().text_of(kSession, a));

  // The reply goes on to the form; the feed drops while the answer runs.
  live.seen.clear();
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::ReplyPermission{PermissionReply::once, kSession, "per_demo1"}));
  ASSERT_TRUE(live.pump(pending_form));
  // Cuts the feed from the engine's side while the form is still unanswered.
  live.engine.feed().end_streams(false);
  auto feed_down = [](const EngineUpdate& u) {
    auto* f = std::get_if<EngineUpdate::FeedLive>(&u);
    return f && !f->live;
  };
  ASSERT_TRUE(live.pump(feed_down));
  // Cleared once the feed is down, so the next checks see only what the reconnect brings; the form
  // seen earlier would otherwise satisfy the any_of.
  live.seen.clear();
  ASSERT_TRUE(live.pump(Live::feed_live));
  EXPECT_EQ(count("SessionSnapshot"), 1);  // the resnapshot after the reconnect
  EXPECT_TRUE(std::any_of(live.seen.begin(), live.seen.end(), pending_form));

  // The form's answer streams the final text and ends the run.
  live.seen.clear();
  k7_question::FormAnswers answers;
  // The key is the form field's name and goes into the reply body unchanged, as {"side":"left"}.
  answers["side"] = k7_question::FormValue{std::string("left")};
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::ReplyForm{answers, kSession, "frm_demo1"}));
  // Until the run has stopped and the message's parts hold the final text.
  bool stopped = false;
  // Stays unset until an item for this message arrives, which the end condition below must tell
  // apart from an empty text.
  std::optional<std::string> final_text;
  std::vector<std::string> tools;  // "name status" of the latest parts
  // The idle state and the final text are noted separately and tested after each update, so either
  // may come first.
  ASSERT_TRUE(live.pump([&](const EngineUpdate& u) {
    if (auto* r = std::get_if<EngineUpdate::SessionRunning>(&u); r && r->session_id == kSession && !r->running)
      stopped = true;
    if (auto* p = std::get_if<EngineUpdate::ProjectionItem>(&u); p && p->message_id == a) {
      std::string text;
      // Each item carries the message's parts as a full list, so text and tools are built anew;
      // adding to the old ones would repeat the earlier parts.
      tools.clear();
      for (const auto& part : p->parts) {
        if (auto* t = std::get_if<TextPart>(&part)) text += t->text;
        if (auto* t = std::get_if<ToolPart>(&part))
          tools.push_back(t->call->name + " " + std::string(tool_call_status_name(t->call->state.status)));
      }
      final_text = text;
    }
    // Being idle is not enough: the wait goes on until the parts have caught up with the end of
    // the text.
    return stopped && final_text && final_text->ends_with("past the lantern.");
  }));
  EXPECT_EQ(*final_text, live.engine.model().text_of(kSession, a));
  // Before the final text, three calls changed files.
  EXPECT_EQ(tools, (std::vector<std::string>{"read completed", "edit completed", "write completed", "patch completed"}));

  auto m = live.mutations();
  // Counted from the start of the test, so loading, opening and the resnapshot must have changed
  // nothing on the engine.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_TRUE(m[0].starts_with("POST /api/session/ses_demo0001/prompt "));
  EXPECT_EQ(m[1], R"(POST /api/session/ses_demo0001/permission/per_demo1/reply {"decision":"once"})");
  EXPECT_EQ(m[2], R"(POST /api/session/ses_demo0001/form/frm_demo1/reply {"answer":{"side":"left"}})");
}

// The counterpart without questions: a new session's prompt is answered straight through, and the
// lists of permissions and forms stay empty.
TEST(EngineE2E, PromptsOfACreatedSessionAreAnsweredUntilIdle) {
  Live live;
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::CreateSession{}));
  ASSERT_TRUE(live.pump(Live::feed_live));
  const std::string created = "ses_new1";
  const std::string reply = "msg_demoreply1";
  live.seen.clear();
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::SendPrompt{{}, created, "hi", {}}));
  // Busy, the reply streamed, then idle, with nothing asked on the way.
  std::vector<bool> running;
  // Ends at the first idle state after the clear. If idle came before busy, the vector would hold
  // just false and the front() check below would fail.
  ASSERT_TRUE(live.pump([&](const EngineUpdate& u) {
    if (auto* r = std::get_if<EngineUpdate::SessionRunning>(&u); r && r->session_id == created)
      running.push_back(r->running);
    return !running.empty() && !running.back();
  }));
  EXPECT_EQ(running.front(), true);
  std::string streamed;
  for (const auto& u : live.seen) {
    if (auto* d = std::get_if<EngineUpdate::TextDelta>(&u); d && d->target.kind == DeltaTarget::Kind::Text)
      streamed += d->delta;
    // An empty list may be published at any time; only one with an entry means that something was
    // asked.
    if (auto* p = std::get_if<EngineUpdate::PendingPermissions>(&u)) {
      EXPECT_TRUE(p->permissions.empty());
    }
    if (auto* f = std::get_if<EngineUpdate::PendingForms>(&u)) {
      EXPECT_TRUE(f->forms.empty());
    }
  }
  EXPECT_EQ(streamed, "Put the path along the chosen side, past the lantern.");
  // Compared with the model as well as the literal, so the stream and the engine's stored message
  // must agree.
  EXPECT_EQ(live.engine.model().text_of(created, reply), streamed);
  const auto prompt = std::find_if(live.seen.begin(), live.seen.end(), [&](const EngineUpdate& u) {
    return std::holds_alternative<EngineUpdate::PromptAdmitted>(u);
  });
  EXPECT_NE(prompt, live.seen.end());
}

// The creation succeeds and only the read after it fails. The new session must stay the opened
// one, so that the reconnect reads it again.
TEST(EngineE2E, CreatedSessionStaysOpenWhenItsSnapshotFails) {
  Live live;
  k7_fake_engine::Fault broken;
  // Matches only the GET of the new session, so the POST that creates it is still answered
  // normally.
  broken.method = "GET";
  broken.path = "/api/session/ses_new1";
  broken.status = 500;
  broken.body = "{}";
  live.engine.add_fault(broken);
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::CreateSession{}));
  auto error = [](const EngineUpdate& u) { return std::holds_alternative<EngineUpdate::Error>(u); };
  // Both notices checked below have to come before this error, because nothing later is in seen
  // yet.
  ASSERT_TRUE(live.pump(error));
  bool created = false, lost = false;
  for (const auto& u : live.seen) {
    if (auto* n = std::get_if<EngineUpdate::Notice>(&u)) {
      // Using |= keeps a match once found; a plain assignment would let the next notice undo it.
      created |= n->text == "Created session ses_new1";
      lost |= n->text == "Session snapshot failed; reconnect scheduled";
    }
  }
  EXPECT_TRUE(created);
  EXPECT_TRUE(lost);
  // The reconnect resnapshots the new session: it is still the opened one.
  live.engine.clear_faults();
  ASSERT_TRUE(live.pump(Live::feed_live));
  bool snapshot = false;
  for (const auto& u : live.seen)
    if (auto* s = std::get_if<EngineUpdate::SessionSnapshot>(&u)) snapshot |= s->session_id == "ses_new1";
  EXPECT_TRUE(snapshot);
  // The reconnect only reads: it does not create a second session.
  EXPECT_EQ(live.mutations().size(), 1u);
}

// The three commands are sent without a wait in between, and the order of the updates shows that
// they were handled in that order.
TEST(EngineE2E, SwitchProjectAndRefreshProjection) {
  Live live;
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::OpenSession{kSession}));
  ASSERT_TRUE(live.pump(Live::feed_live));
  // A message of the opened session is sent again on request.
  live.seen.clear();
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::RefreshProjection{kSession, "msg_demo0001a"}));
  // Names a session that is not opened, so it must add no update between the FeedItem and the
  // switch.
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::RefreshProjection{"ses_demo0002", "msg_demo0001a"}));
  // The temporary directory is used because the switch requires a directory that exists.
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::SwitchProject{::testing::TempDir()}));
  auto catalog = [](const EngineUpdate& u) { return std::holds_alternative<EngineUpdate::Catalog>(u); };
  ASSERT_TRUE(live.pump(catalog));
  std::vector<std::string> names;
  for (const auto& u : live.seen) names.emplace_back(update_name(u));
  // Guards the fixed indices below.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], "FeedItem");  // only the opened session's
  EXPECT_EQ(std::get<EngineUpdate::FeedItem>(live.seen[0]).message.id, "msg_demo0001a");
  EXPECT_EQ(names[1], "FeedLive");
  // The old feed is reported down before the switch is announced, so a listener does not take it
  // for the new project's.
  EXPECT_FALSE(std::get<EngineUpdate::FeedLive>(live.seen[1]).live);
  EXPECT_EQ(names[2], "ProjectSwitched");
  EXPECT_EQ(std::get<EngineUpdate::ProjectSwitched>(live.seen[2]).directory, ::testing::TempDir());
  // LoadProject of the new directory, then the catalog, last.
  EXPECT_NE(std::find(names.begin(), names.end(), "SessionList"), names.end());
  EXPECT_EQ(names.back(), "Catalog");
  // Keeps the directory of the last such request, since the log may also hold requests made for
  // the first directory.
  std::string directory;
  for (const auto& e : live.engine.log())
    if (e.target.starts_with("/api/agent")) directory = e.directory.value_or("");
  EXPECT_EQ(directory, ::testing::TempDir());
}

}  // namespace
