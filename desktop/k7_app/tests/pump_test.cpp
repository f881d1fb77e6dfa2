// The engine-update pump against a FakeWorker's channel: batches, the call
// limit and time budget, a closed channel, and the notification steps.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_app/events.hpp"
#include "desktop/k7_app/tests/events_fixture.hpp"
#include "desktop/k7_app/tests/update_fixtures.hpp"
#include "testing/k7_app_testing/recorders.hpp"

namespace k7_app {
namespace {

using namespace k7_app::testing;
using k7_notifications::NotificationKind;
using k7_notifications::NotifyCall;

// The marker of the opened message's live text part: which projection item
// was applied last.
std::string live_marker(const App& app, const std::string& msg) {
  auto it = app.live_parts.find(msg);
  if (it == app.live_parts.end() || it->second.empty()) return "<none>";
  return std::get<k7_engine::TextPart>(it->second.front()).text;
}

TEST(AppPump, ThreeHundredWaitingTakesFourBatchesThenTheRest) {
  AppFixture f;
  f.open("ses_a");
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(f.worker.send(proj("ses_a", "msg_1", std::to_string(i))));
  // The counter is global and outlives a single test, so the checks use the difference from this
  // reading.
  const std::uint64_t before = pumped_update_count.load();

  f.app->pump_engine_updates(f.gui.gui());
  // Of each batch only its last projection item is applied: one live-parts
  // change per batch tells the batches apart.
  EXPECT_EQ(pumped_update_count.load() - before, 256u);
  EXPECT_EQ(f.app->message_store.revision(), 4u);
  EXPECT_EQ(live_marker(*f.app, "msg_1"), "255");
  // Four batches of 64 make 256, the limit of one call; 300 - 256 = 44 updates stay in the
  // channel.
  EXPECT_EQ(f.app->update_receiver.size(), 44u);
  EXPECT_EQ(f.app->ui_trace.received_updates(), 256u);
  EXPECT_GE(f.take_repaints(), 1u) << "updates still wait: the pump asks for the next frame";

  // The second call takes the remaining 44 as one short batch, which adds a single live-parts
  // change and brings the revision to 5.
  f.app->pump_engine_updates(f.gui.gui());
  EXPECT_EQ(pumped_update_count.load() - before, 300u);
  EXPECT_EQ(f.app->message_store.revision(), 5u);
  EXPECT_EQ(live_marker(*f.app, "msg_1"), "299");
  EXPECT_EQ(f.app->update_receiver.size(), 0u);
  EXPECT_EQ(f.take_repaints(), 0u) << "the channel ran empty: no repaint";
  EXPECT_TRUE(f.app->engine_ready);
}

TEST(AppPump, ExactlyOneFullBatchEndsEmptyWithoutRepaint) {
  AppFixture f;
  // 64 is exactly one batch. A full batch alone must not lead to a repaint request when nothing
  // waits behind it.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(f.worker.send(notice("n" + std::to_string(i))));
  f.app->pump_engine_updates(f.gui.gui());
  EXPECT_EQ(f.app->status_text, "n63");
  EXPECT_EQ(f.take_repaints(), 0u);
}

// A clock that moves on by `step` each time it is read: every reading of the
// pump's time costs that much.
class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(std::chrono::nanoseconds step) : step_(step) {}
  // Returns the time before moving it on, so the first reading is the start itself and the n-th
  // lies n - 1 steps later.
  platform::SteadyTime now() const override {
    const platform::SteadyTime t = t_;
    t_ += step_;
    return t;
  }
  std::int64_t wall_ms() const override { return 0; }
  // Does not block and ignores the deadline: it reports whether the condition holds right now.
  bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, platform::SteadyTime,
                  const std::function<bool()>& ready) const override {
    return ready();
  }

 private:
  std::chrono::nanoseconds step_;
  // Mutable because now() is const yet has to advance the time.
  mutable platform::SteadyTime t_{std::chrono::hours(1)};
};

// The pump reads the clock once at its start and once before each batch, and the expected counts
// rest on that. An additional reading in the pump would shift the rows with a non-zero step.
TEST(AppPump, TimeBudgetStopsBetweenBatches) {
  struct Row {
    const char* name;
    std::chrono::nanoseconds step;  // clock movement per reading
    // Updates received by one call, in whole batches of 64, because time is checked between
    // batches and not inside one.
    std::size_t taken;
    bool repaint;
  };
  // With 1.5 ms steps batch 2 still starts at 3 ms and batch 3 is refused at 4.5 ms, giving 2 * 64
  // = 128. With 2 ms steps 4 ms is already too late, giving 64. With no movement the call limit
  // ends the loop at 256.
  const std::vector<Row> rows = {
      // Readings: start 0, before batch 1 at 1.5, batch 2 at 3, batch 3 at 4.5.
      {"budget passed after two batches", std::chrono::microseconds(1500), 128, true},
      // Before batch 2 at 4 ms: the budget is reached exactly.
      {"budget reached exactly", std::chrono::milliseconds(2), 64, true},
      {"time stands still", std::chrono::nanoseconds(0), 256, true},
  };
  for (const Row& row : rows) {
    AppFixture f;
    // Replaced before the pump runs, so the start reading and the later ones come from the same
    // clock.
    f.app->clock = std::make_shared<SteppingClock>(row.step);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(f.worker.send(notice(std::to_string(i))));
    f.app->pump_engine_updates(f.gui.gui());
    EXPECT_EQ(300 - f.app->update_receiver.size(), row.taken) << row.name;
    // The notices are numbered from 0, so after 128 of them the status shows "127". This proves
    // that what was received was also applied, up to the last one.
    EXPECT_EQ(f.app->status_text, std::to_string(row.taken - 1)) << row.name;
    EXPECT_EQ(f.take_repaints() > 0, row.repaint) << row.name;
  }
}

TEST(AppPump, ChannelClosedAtFirstReceive) {
  AppFixture f;
  f.open("ses_a");
  // The busy session and the pending project switch are set so that the disconnect has something
  // to clear; both would otherwise wait for an engine that is gone.
  f.app->busy_sessions = {"ses_a"};
  f.app->switching_project = "/other";
  f.worker.close_updates();
  const std::uint64_t before = pumped_update_count.load();

  f.app->pump_engine_updates(f.gui.gui());
  EXPECT_FALSE(f.app->engine_ready);
  EXPECT_FALSE(f.app->session_loaded);
  EXPECT_TRUE(f.app->busy_sessions.empty());
  EXPECT_FALSE(f.app->switching_project);
  EXPECT_EQ(f.app->last_send_error, "Engine worker disconnected. Restart with explicit connection flags.");
  EXPECT_EQ(f.app->status_text, "Request failed · draft retained");
  // Finding the channel closed does not count as an update, and no repaint is requested for it.
  EXPECT_EQ(pumped_update_count.load() - before, 0u);
  EXPECT_EQ(f.take_repaints(), 0u);

  // Later calls do not receive: nothing is applied twice.
  f.app->status_text = "after";
  // engine_ready is now false, which keeps the pump from receiving. A second handling of the
  // closed channel would overwrite "after" with the failure text.
  f.app->pump_engine_updates(f.gui.gui());
  EXPECT_EQ(f.app->status_text, "after");
}

TEST(AppPump, ClosedAfterQueuedUpdatesAppliesThemFirst) {
  AppFixture f;
  ASSERT_TRUE(f.worker.send(notice("last words")));
  // Closing leaves the queued notice in the channel, and the pump still reaches the closed state
  // within the same call.
  f.worker.close_updates();
  f.app->pump_engine_updates(f.gui.gui());
  EXPECT_FALSE(f.app->engine_ready);
  EXPECT_EQ(f.app->last_send_error, kWorkerDisconnectedText);
}

TEST(AppPump, NotReadyReceivesNothingButRaisesNotifications) {
  AppFixture f;
  k7_app_testing::NotificationRecorder raised;
  raised.attach(f.app->notifications);
  f.open("ses_a");
  // Turns off receiving alone: the notification steps of the pump do not depend on the engine
  // being ready.
  f.app->engine_ready = false;
  // Two marks, of which one belongs to the opened session, show that looking at a session clears
  // its own mark and leaves the others.
  f.app->attention_sessions = {{"/proj", "ses_a"}, {"/proj", "ses_b"}};
  f.app->notification_queue.push_back({"", NotificationKind::AiReplyFinished, "Chat AI"});
  f.app->notification_queue.push_back({"", NotificationKind::AiMessageSent, ""});
  // Focus makes the window count as in view, which the last flag of each expected call reports.
  f.gui.gui().viewport().focused = true;
  ASSERT_TRUE(f.worker.send(notice("waiting")));

  f.app->pump_engine_updates(f.gui.gui());
  // The notice is still queued and the status text unchanged, so nothing was received.
  EXPECT_EQ(f.app->update_receiver.size(), 1u);
  EXPECT_EQ(f.app->status_text, "Ready");
  EXPECT_TRUE(f.app->notification_queue.empty());
  // Calls come out in queue order. The two flags at the end say whether notifications are allowed
  // and whether the window is in view.
  const std::vector<NotifyCall> expected = {
      {NotificationKind::AiReplyFinished, "", "Chat AI", true, true},
      {NotificationKind::AiMessageSent, "", "", true, true},
  };
  EXPECT_EQ(*raised.calls, expected);
  EXPECT_EQ(f.app->attention_sessions, (std::set<SessionKey>{{"/proj", "ses_b"}}))
      << "the opened session's mark goes while the user looks at it";
}

TEST(AppPump, NotificationStepsByWindowAndMode) {
  struct Row {
    const char* name;
    // Runs after the common setup and just before the pump, so a row can change whatever the setup
    // left.
    std::function<void(AppFixture&)> given;
    // The exact calls in order: the queued AI reply first, then the team chat's message-sent
    // notification.
    std::vector<NotifyCall> calls;
    bool attention_kept;   // ("/proj", "ses_a") still marked afterwards
    bool sent_flag_after;  // the team chat's message-sent flag afterwards
  };
  const std::vector<Row> rows = {
      {"focused and visible: in view, the mark goes",
       [](AppFixture& f) { f.gui.gui().viewport().focused = true; },
       {{NotificationKind::AiReplyFinished, "", "body", true, true},
        {NotificationKind::TeamMessageSent, "", "", true, true}},
       false, false},
      {"not focused: not in view, the mark stays",
       [](AppFixture&) {},
       {{NotificationKind::AiReplyFinished, "", "body", true, false},
        {NotificationKind::TeamMessageSent, "", "", true, false}},
       true, false},
      {"minimized: not in view",
       [](AppFixture& f) {
         f.gui.gui().viewport().focused = true;
         // Focus is left on to show that being minimized is enough by itself to take the window
         // out of view.
         f.gui.gui().viewport().minimized = true;
       },
       {{NotificationKind::AiReplyFinished, "", "body", true, false},
        {NotificationKind::TeamMessageSent, "", "", true, false}},
       true, false},
      {"occluded: not in view",
       [](AppFixture& f) {
         f.gui.gui().viewport().focused = true;
         // As with minimizing, a covered window is not in view even though it has the focus.
         f.gui.gui().viewport().occluded = true;
       },
       {{NotificationKind::AiReplyFinished, "", "body", true, false},
        {NotificationKind::TeamMessageSent, "", "", true, false}},
       true, false},
      {"agent mode: nothing allowed, no team chat, the mark stays",
       [](AppFixture& f) {
         f.gui.gui().viewport().focused = true;
         // The queued reply is still handed over, but with its allowed flag false. The team chat
         // step is skipped, so its flag stays set and no second call appears.
         f.app->agent_mode = true;
       },
       {{NotificationKind::AiReplyFinished, "", "body", false, true}},
       true, true},
      {"a session loading keeps the mark",
       [](AppFixture& f) {
         f.gui.gui().viewport().focused = true;
         // Both calls still report the window as in view, so clearing the mark has a stricter
         // condition than that flag: a focused window is not enough while a session loads.
         f.app->session_load = SessionLoad::opening("ses_b");
       },
       {{NotificationKind::AiReplyFinished, "", "body", true, true},
        {NotificationKind::TeamMessageSent, "", "", true, true}},
       true, false},
      {"settings open keeps the mark",
       [](AppFixture& f) {
         f.gui.gui().viewport().focused = true;
         // Same split as for a loading session: in view for the calls, yet the mark stays.
         f.app->settings_open = true;
       },
       {{NotificationKind::AiReplyFinished, "", "body", true, true},
        {NotificationKind::TeamMessageSent, "", "", true, true}},
       true, false},
  };
  // Each row gets its own app and recorder, so calls, marks and flags do not carry over.
  for (const Row& row : rows) {
    AppFixture f;
    k7_app_testing::NotificationRecorder raised;
    raised.attach(f.app->notifications);
    f.open("ses_a");
    f.app->attention_sessions = {{"/proj", "ses_a"}};
    f.app->notification_queue.push_back({"", NotificationKind::AiReplyFinished, "body"});
    // The pump takes this flag down when it raises TeamMessageSent, so one sent message gives one
    // notification.
    f.app->team_chat.sent_flag->store(true);
    row.given(f);
    f.app->pump_engine_updates(f.gui.gui());
    EXPECT_EQ(*raised.calls, row.calls) << row.name;
    EXPECT_EQ(f.app->attention_sessions.contains({"/proj", "ses_a"}), row.attention_kept) << row.name;
    EXPECT_EQ(f.app->team_chat.sent_flag->load(), row.sent_flag_after) << row.name;
    // The queue is emptied in agent mode as well, so a reply that was not allowed does not come
    // back in a later call.
    EXPECT_TRUE(f.app->notification_queue.empty()) << row.name;
  }
}

TEST(AppPump, UpdatesAppliedInOrderQueueNotificationsRaisedInTheSameCall) {
  AppFixture f;
  k7_app_testing::NotificationRecorder raised;
  raised.attach(f.app->notifications);
  // The title listed here becomes the text of the notification, "Report".
  f.app->session_list = {{"ses_b", "Report"}};
  // The success notice follows the running state in the same channel, so the two have to be
  // applied in the order they were sent.
  ASSERT_TRUE(f.worker.send(EngineUpdate::SessionRunning{"ses_b", true}));
  ASSERT_TRUE(f.worker.send(EngineUpdate::Notice{"session.execution.succeeded", "ses_b"}));
  // One call is enough: applying the updates fills the notification queue, and the same call
  // empties it afterwards. The window has no focus, hence the false in-view flag.
  f.app->pump_engine_updates(f.gui.gui());
  const std::vector<NotifyCall> expected = {{NotificationKind::AiReplyFinished, "", "Report", true, false}};
  EXPECT_EQ(*raised.calls, expected);
  // The finished session is not the one on screen, so its mark is set and survives the call.
  EXPECT_TRUE(f.app->needs_attention("ses_b"));
}

TEST(AppPump, NewTeamMessagesAreNotifiedOutsideAgentMode) {
  for (const bool agent : {false, true}) {
    AppFixture f;
    k7_app_testing::NotificationRecorder raised;
    raised.attach(f.app->notifications);
    f.app->agent_mode = agent;
    k7_chat_client::ChatSnapshot snap;
    snap.auth = "signed_in";
    snap.org = "torvale";
    snap.workspace = "Torvale";
    snap.user = "u-ada";
    // This first snapshot has no messages. Pumping it once lets the message added below count as
    // new and not as history.
    f.app->team_chat.state->store_if_changed(snap);
    f.app->pump_engine_updates(f.gui.gui());  // the workspace's baseline
    k7_chat_client::ChatMessage m;
    m.id = "m1";
    // Differs from the signed-in user of the snapshot, so this is someone else's message.
    m.user = "u-marco";
    m.name = "Marco Bianchi (ufficio)";
    m.channel = "progetto";
    // One second after the chat's creation time, which places the message later than the start of
    // this run.
    m.ts = f.app->team_chat.created_at_ms + 1000;
    snap.messages.push_back(m);
    f.app->team_chat.state->store_if_changed(snap);
    f.app->pump_engine_updates(f.gui.gui());
    if (agent) {
      // In agent mode the new message is neither notified nor counted as unread.
      EXPECT_TRUE(raised.calls->empty());
      EXPECT_EQ(f.app->team_chat.unread_total(), 0u);
    } else {
      // The text joins workspace, channel with "#" and sender, and the sender's bracketed suffix
      // is left out.
      const std::vector<NotifyCall> expected = {
          {NotificationKind::NewTeamMessage, "Nuovo messaggio del team", "Torvale · #progetto · Marco Bianchi", true,
           false}};
      EXPECT_EQ(*raised.calls, expected);
      EXPECT_EQ(f.app->team_chat.unread_total(), 1u);
    }
  }
}

}  // namespace
}  // namespace k7_app
