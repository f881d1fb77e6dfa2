/*
 * Checks the engine worker from the outside: commands go in, and the tests read which commands
 * ran, in what order, and which updates and repaints came out. Most tests use Harness, which runs
 * engine_worker_run on a real thread with an executor that only records names and, by default,
 * fails. Reconnect timing depends on a fake clock, while the tests' own waits use real time. Two
 * tests leave the harness out: one calls the repaint callback directly, the other starts the real
 * threads against FakeEngine.
 */
#include "client/k7_engine/worker.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "client/k7_engine/streaming_reveal.hpp"
#include "client/k7_engine/tests/event_wait.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace {

using namespace k7_engine;
using namespace std::chrono_literals;
using k7_engine::testing::kEventWait;

// A worker on its own thread with a scripted executor and a fake clock.
struct Harness {
  // Everything the worker thread reads is set up before the thread starts, so `prepare` may change
  // worker state without a lock.
  explicit Harness(EngineConfig config = {"http://127.0.0.1:9", "pw-secret", "/p"},
                   std::function<void(EngineWorker&)> prepare = {}) {
    auto opt = std::make_shared<EngineOptions>();
    opt->clock = clock;
    // Runs on the worker thread in place of execute_engine_command. The name is recorded before
    // the result is returned, so a test can see a name in next_ran before the matching failure
    // update exists.
    opt->executor = [this](EngineWorker&, const EngineCommand& c) -> std::expected<void, std::string> {
      std::string name(command_name(c));
      {
        std::lock_guard lock(mutex);
        ran.push_back(name);
      }
      (void)ran_tx.send(name);
      // The text contains the default password, which lets a test see that the worker redacts it
      // before sending the update.
      if (fail) return std::unexpected("failed " + name + " with pw-secret");
      return {};
    };
    // This channel is not given the fake clock, so next() can wait in real time; the worker's
    // input channel is made on options->clock and waits in fake time.
    auto [tx, rx] = platform::make_channel<EngineUpdate>();
    updates = std::move(rx);
    auto [rtx, rrx] = platform::make_channel<std::string>();
    ran_tx = std::move(rtx);
    ran_rx = std::move(rrx);
    worker = std::make_unique<EngineWorker>(engine_client_new(
        std::move(tx), [this] { ++repaints; }, std::move(config), make_location_body("/p"),
        build_http_agent(*opt), opt));
    if (prepare) prepare(*worker);
    // Copied before the thread starts: end_worker closes worker->input_sender on the worker
    // thread, so reading it later would race.
    input = worker->input_sender;
    thread = std::thread([this] { engine_worker_run(*worker); });
  }
  ~Harness() {
    (void)input.send(WorkerInput{EngineCommand{EngineCommand::Shutdown{}}});
    // Joining before the members are destroyed matters because the thread uses the worker, the
    // mutex and `ran` until it ends. If the worker has already ended, the send above fails, which
    // is ignored.
    thread.join();
  }
  void send(EngineCommand c) { (void)input.send(WorkerInput{std::move(c)}); }
  // The next update, waiting up to `wait` of real time.
  std::optional<EngineUpdate> next(std::chrono::milliseconds wait = kEventWait) {
    auto r = updates.recv_until(std::chrono::steady_clock::now() + wait);
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  // Waits (real time, up to kEventWait) until the worker waits on its channel
  // with a deadline, so that the deadline it computed is in place.
  bool until_worker_waits() {
    const auto end = std::chrono::steady_clock::now() + kEventWait;
    // Advancing the clock too early would move the time from which schedule_reconnect counts, and
    // the deadline would land later than the test expects.
    while (clock->waiters() == 0) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  std::string next_ran() {
    return ran_rx.recv_until(std::chrono::steady_clock::now() + kEventWait).value_or("<none>");
  }

  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  // Atomic because tests change it while the worker thread may be reading it.
  std::atomic<bool> fail{true};
  std::atomic<int> repaints{0};
  std::mutex mutex;
  std::vector<std::string> ran;
  platform::Sender<std::string> ran_tx;
  platform::Receiver<std::string> ran_rx;
  platform::Receiver<EngineUpdate> updates;
  std::unique_ptr<EngineWorker> worker;
  platform::Sender<WorkerInput> input;
  std::thread thread;
};

TEST(EngineWorker, FailureKindsAndTargets) {
  using K = RequestFailureKind;
  struct Row {
    EngineCommand command;
    std::optional<K> kind;  // nullopt: reported as Error
    std::optional<std::string> target;
  };
  const std::string s = "ses_1";
  const Row rows[] = {
      {EngineCommand::InspectContext{true, s}, std::nullopt, std::nullopt},
      {EngineCommand::SwitchProject{"/q"}, K::ProjectSwitch, std::nullopt},
      {EngineCommand::LoadCatalog{}, K::Catalog, std::nullopt},
      {EngineCommand::LoadProject{}, std::nullopt, std::nullopt},
      {EngineCommand::CreateSession{}, std::nullopt, std::nullopt},
      {EngineCommand::OpenSession{s}, std::nullopt, std::nullopt},
      {EngineCommand::RenameSession{s, "t"}, std::nullopt, std::nullopt},
      {EngineCommand::SendPrompt{{}, s, "hi", {}}, std::nullopt, std::nullopt},
      {EngineCommand::CompactSession{s}, K::Compaction, s},
      {EngineCommand::CancelQueued{s, "msg_1"}, K::QueuedMessage, s},
      {EngineCommand::SteerQueued{true, s, "msg_1"}, K::QueuedMessage, s},
      {EngineCommand::ForkSession{std::nullopt, s}, std::nullopt, std::nullopt},
      {EngineCommand::FindFiles{"/p", "x"}, std::nullopt, std::nullopt},
      {EngineCommand::SearchProject{"/p", {}}, std::nullopt, std::nullopt},
      {EngineCommand::SetAgent{s, "build"}, K::Selection, s},
      {EngineCommand::SetModel{s, {}}, K::Selection, s},
      {EngineCommand::Interrupt{s}, K::Interrupt, s},
      {EngineCommand::ReplyPermission{PermissionReply::once, s, "per_1"}, K::PermissionReply, s},
      {EngineCommand::ReplyForm{{}, s, "frm_1"}, K::FormReply, s},
      {EngineCommand::RejectForm{s, "frm_1"}, K::FormReply, s},
      {EngineCommand::RefreshProjection{s, "msg_1"}, std::nullopt, std::nullopt},
      {EngineCommand::LoadStats{"/p"}, std::nullopt, std::nullopt},
      {EngineCommand::LoadUsage{7}, std::nullopt, std::nullopt},
      {EngineCommand::LoadIntegrations{}, std::nullopt, std::nullopt},
      {EngineCommand::ConnectKey{"heron", "k"}, std::nullopt, std::nullopt},
      {EngineCommand::ConnectExternal{"heron", "m", "l", {}}, std::nullopt, std::nullopt},
      {EngineCommand::DeleteCredential{"heron", "c"}, std::nullopt, std::nullopt},
  };
  Harness h;
  // feed_generation stays 0 here, so a failed command schedules no reconnect and each row gives
  // exactly one update, in the order sent.
  for (const auto& r : rows) h.send(r.command);
  for (const auto& r : rows) {
    const std::string name(command_name(r.command));
    SCOPED_TRACE(name);
    auto u = h.next();
    ASSERT_TRUE(u.has_value());
    const std::string text = "failed " + name + " with [redacted]";
    if (r.kind) {
      auto* f = std::get_if<EngineUpdate::RequestFailed>(&*u);
      ASSERT_NE(f, nullptr) << update_name(*u);
      EXPECT_EQ(f->message, text);
      EXPECT_EQ(f->kind, *r.kind);
      EXPECT_EQ(f->target, r.target);
    } else {
      auto* e = std::get_if<EngineUpdate::Error>(&*u);
      ASSERT_NE(e, nullptr) << update_name(*u);
      EXPECT_EQ(e->text, text);
    }
  }
  h.send(EngineCommand::Shutdown{});
  EXPECT_EQ(h.updates.recv(), std::nullopt);  // ended: every repaint is done
  EXPECT_EQ(h.repaints.load(), static_cast<int>(std::size(rows)));
}

TEST(EngineWorker, InvalidConfigurationGivesOneErrorAndEnds) {
  Harness h({"http://LOCALHOST:1", "pw", "/p"});
  // run_loop checks the configuration before it takes any input, so this command is never
  // executed, whether it arrives before or after the worker ends.
  h.send(EngineCommand::LoadCatalog{});
  auto u = h.next();
  ASSERT_TRUE(u.has_value());
  ASSERT_TRUE(std::holds_alternative<EngineUpdate::Error>(*u));
  EXPECT_EQ(std::get<EngineUpdate::Error>(*u).text,
            "Engine endpoint must have an explicit loopback host and port, without path/query/credentials");
  EXPECT_EQ(h.updates.recv(), std::nullopt);  // the worker ended: channel closed
  EXPECT_TRUE(h.ran.empty());
}

TEST(EngineWorker, ReconnectBackOffDoublesToEightSeconds) {
  // A subscription was made once and the feed is lost.
  Harness h({"http://127.0.0.1:9", "pw-secret", "/p"}, [](EngineWorker& w) { w.feed_generation = 1; });
  h.send(EngineCommand::LoadProject{});  // fails: schedules the first reconnect
  auto failed = h.next();
  ASSERT_TRUE(failed && std::holds_alternative<EngineUpdate::Error>(*failed));
  // The base of 250 ms doubles five times, 250 * 32 = 8000, and the second 8000 shows that the
  // wait then stays level.
  for (int gap : {250, 500, 1000, 2000, 4000, 8000, 8000}) {
    SCOPED_TRACE(gap);
    // mark_feed_disconnected sends its two updates before it computes the next deadline, so having
    // read the notice is not enough; the clock may move only once the worker waits on that
    // deadline.
    ASSERT_TRUE(h.until_worker_waits());
    // One millisecond short of the deadline nothing may arrive; the 30 ms below are real time,
    // long enough to notice an early wake-up.
    h.clock->advance(std::chrono::milliseconds(gap - 1));
    EXPECT_FALSE(h.next(30ms).has_value()) << "reconnected early";
    h.clock->advance(1ms);
    auto live = h.next();
    ASSERT_TRUE(live && std::holds_alternative<EngineUpdate::FeedLive>(*live));
    EXPECT_FALSE(std::get<EngineUpdate::FeedLive>(*live).live);
    auto notice = h.next();
    ASSERT_TRUE(notice && std::holds_alternative<EngineUpdate::Notice>(*notice));
  }
  // A command arriving while a reconnect is pending runs at once.
  h.send(EngineCommand::CreateSession{});
  EXPECT_EQ(h.next_ran(), "LoadProject");
  EXPECT_EQ(h.next_ran(), "CreateSession");
}

TEST(EngineWorker, FailureBeforeAnySubscriptionSchedulesNoReconnect) {
  Harness h;
  h.send(EngineCommand::LoadProject{});
  ASSERT_TRUE(h.next().has_value());
  // Generation 0 means no subscription was ever made, so the failure leaves no deadline and even
  // an hour brings no update.
  h.clock->advance(std::chrono::hours(1));
  EXPECT_FALSE(h.next(50ms).has_value());
}

TEST(EngineWorker, StaleCatalogRunsFirstThenIntegrations) {
  Harness h({"http://127.0.0.1:9", "pw", "/p"}, [](EngineWorker& w) { w.catalog_stale = true; });
  // The worker may run LoadCatalog before this takes effect; a failure would add an update that
  // this test never reads, and the order of names stays the same.
  h.fail = false;
  EXPECT_EQ(h.next_ran(), "LoadCatalog");
  h.send(EngineCommand::CreateSession{});
  // LoadIntegrations was put in `deferred`, which run_loop empties before it looks at the input
  // channel, so it precedes a command sent in the meantime.
  EXPECT_EQ(h.next_ran(), "LoadIntegrations");
  EXPECT_EQ(h.next_ran(), "CreateSession");
}

TEST(EngineWorker, NothingRunsAfterShutdown) {
  Harness h;
  h.fail = false;
  h.send(EngineCommand::LoadCatalog{});
  h.send(EngineCommand::Shutdown{});
  h.send(EngineCommand::LoadProject{});
  // With `fail` off the scripted executor sends no update, so recv() returns only when the worker
  // closes the channel. LoadProject does not run because run_loop returns at Shutdown.
  EXPECT_EQ(h.updates.recv(), std::nullopt);  // ended
  EXPECT_EQ(h.ran, std::vector<std::string>{"LoadCatalog"});
}

TEST(EngineWorker, ClosedUpdateReceiverMeansNoRepaint) {
  Harness h;
  h.updates.close();
  h.send(EngineCommand::LoadCatalog{});
  h.send(EngineCommand::LoadProject{});
  EXPECT_EQ(h.next_ran(), "LoadCatalog");
  EXPECT_EQ(h.next_ran(), "LoadProject");  // the worker goes on
  h.send(EngineCommand::CreateSession{});
  EXPECT_EQ(h.next_ran(), "CreateSession");  // both failures were reported by now
  EXPECT_EQ(h.repaints.load(), 0);
}

TEST(EngineWorker, RepaintDelayFollowsTheRevealFlag) {
  std::vector<std::chrono::milliseconds> asked;
  auto sink = std::make_shared<RepaintSink>([&](std::chrono::milliseconds d) { asked.push_back(d); });
  auto repaint = make_repaint_callback(sink, EngineTimings{});
  repaint();
  STREAMING_REVEAL_ACTIVE = true;
  repaint();
  // The flag is global, so it is set back before later tests run.
  STREAMING_REVEAL_ACTIVE = false;
  sink->mark_gone();
  repaint();  // the interface has gone: nothing
  EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>{0ms, 33ms}));
  make_repaint_callback(nullptr, EngineTimings{})();  // headless: does nothing
}

TEST(EngineWorker, LoadCatalogEndToEnd) {
  struct Row {
    const char* password;
    const char* want;  // update variant
  };
  // The fake engine is set up with the password `pw`; the second row sends another one and takes
  // the failure path.
  for (const Row r : {Row{"pw", "Catalog"}, Row{"wrong", "RequestFailed"}}) {
    SCOPED_TRACE(r.password);
    k7_fake_engine::FakeEngine engine({"pw", k7_fake_engine::demo_scenario(), "", 0});
    ASSERT_TRUE(engine.start().has_value());
    // No sink and no scripted executor, so the command goes through the real relay thread and
    // execute_engine_command.
    auto h = start_engine_threads(nullptr, {engine.origin(), r.password, "/work/demo"});
    (void)h.commands.send(EngineCommand::LoadCatalog{});
    auto u = h.updates.recv_until(std::chrono::steady_clock::now() + kEventWait);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(update_name(*u), r.want);
    if (auto* c = std::get_if<EngineUpdate::Catalog>(&*u)) {
      EXPECT_EQ(c->catalog.agents.size(), 2u);  // the sub-agent is left out
      EXPECT_EQ(c->catalog.models.size(), 3u);  // two models, one variant
      ASSERT_TRUE(c->catalog.default_model.has_value());
      EXPECT_EQ(c->catalog.default_model->id, "heron-large");
      // A full catalog takes three requests; in the other row the refused password stops the load
      // after the first.
      EXPECT_EQ(engine.request_count(), 3u);
    } else if (auto* f = std::get_if<EngineUpdate::RequestFailed>(&*u)) {
      EXPECT_EQ(f->message, "Engine HTTP 401 for GET /api/agent");
      EXPECT_EQ(f->kind, RequestFailureKind::Catalog);
      EXPECT_EQ(f->target, std::nullopt);
      EXPECT_EQ(engine.request_count(), 1u);
    }
    (void)h.commands.send(EngineCommand::Shutdown{});
    EXPECT_EQ(h.updates.recv(), std::nullopt);  // worker ended, channel closed
  }
}

}  // namespace
