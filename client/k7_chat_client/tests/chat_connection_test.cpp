// The event thread against the fake service, on a fake clock.
#include <gtest/gtest.h>

#include <thread>

#include "client/k7_chat_client/connection.hpp"
#include "testing/k7_fake_chat/fake_chat.hpp"

namespace {

using namespace k7_chat_client;
using k7_fake_chat::FakeChat;
using k7_fake_chat::Fault;

// Waits up to 10 s of real time for `ready`.
bool eventually(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the deadline, so one that already holds returns without
  // sleeping.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs the event thread against its own fake service and fake clock. Faults can be queued before
// start(), so that the very first request meets them. The thread and the repaint callback both
// hold `this`, so the rig must stay in place and outlive the thread, which the destructor sees to.
struct ThreadRig {
  explicit ThreadRig(bool signed_in = true) : chat({.signed_in = signed_in}) {}
  FakeChat chat;
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  std::shared_ptr<EventThreadShared> shared = std::make_shared<EventThreadShared>();
  std::shared_ptr<SnapshotSlot> slot = std::make_shared<SnapshotSlot>();
  // Atomic because the event thread can raise it while the test reads it.
  std::atomic<int> repaints{0};
  std::shared_ptr<platform::RepaintSink> sink =
      std::make_shared<platform::RepaintSink>([this](std::chrono::milliseconds) { ++repaints; });
  std::thread thread;
  ChatEndpoint endpoint;

  void start() {
    // Port 0 means the service is not running yet. If starting it fails, the assertion leaves this
    // function before a thread exists.
    if (chat.port() == 0) {
      ASSERT_TRUE(chat.start().has_value());
    }
    endpoint = ChatEndpoint{chat.origin(), std::nullopt};
    thread = std::thread([this] { run_chat_event_thread(endpoint, shared, slot, sink, {}, clock); });
  }
  // Lets the thread's pause run out once it is in it.
  void next_cycle() {
    // Time moved before the thread is waiting would not count towards its pause, which would then
    // need a full 1.2 s more and hang the test.
    ASSERT_TRUE(eventually([&] { return clock->waiters() > 0; }));
    clock->advance(std::chrono::milliseconds(1200));
  }
  ~ThreadRig() {
    // Must come before join(), which waits for the thread's loop to return. The joinable() test
    // covers a rig never started and a test that has already joined.
    shared->shut();
    if (thread.joinable()) thread.join();
  }
};

// A 404 on the stream is remembered: over three cycles /chat/state is fetched three times while
// /chat/events is asked for once.
TEST(chat_connection, NotFoundStreamMeansPollingEveryPause) {
  ThreadRig rig;
  rig.chat.add_fault({.method = "GET", .path = "/chat/events", .status = 404});
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.slot->get().snapshot->auth == "signed_in"; }));
  EXPECT_EQ(rig.chat.arrivals("GET", "/chat/state"), 1u);
  rig.next_cycle();
  ASSERT_TRUE(eventually([&] { return rig.chat.arrivals("GET", "/chat/state") == 2; }));
  rig.next_cycle();
  ASSERT_TRUE(eventually([&] { return rig.chat.arrivals("GET", "/chat/state") == 3; }));
  EXPECT_EQ(rig.chat.arrivals("GET", "/chat/events"), 1u);
  // The pause lasts 1.2 s of the clock: 1.1 s is not enough.
  ASSERT_TRUE(eventually([&] { return rig.clock->waiters() > 0; }));
  rig.clock->advance(std::chrono::milliseconds(1100));
  // Real time, so that a thread that woke too early would get its request out before the count is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(rig.chat.arrivals("GET", "/chat/state"), 3u);
}

// Unlike a 404, these answers do not stop later attempts. The second type differs from
// text/event-stream in letter case alone and is expected to lead to a fetch like the others.
TEST(chat_connection, FailingOrWrongStreamIsTriedAgainEachCycle) {
  const std::vector<Fault> faults = {
      {.method = "GET", .path = "/chat/events", .status = 500},
      {.method = "GET", .path = "/chat/events", .content_type = "Text/Event-Stream"},
      {.method = "GET", .path = "/chat/events", .content_type = "application/json"},
  };
  for (const Fault& f : faults) {
    // A new rig per fault starts the arrival counts at zero.
    ThreadRig rig;
    rig.chat.add_fault(f);
    rig.start();
    ASSERT_TRUE(eventually([&] { return rig.chat.arrivals("GET", "/chat/state") == 1; }));
    rig.next_cycle();
    ASSERT_TRUE(eventually([&] { return rig.chat.arrivals("GET", "/chat/state") == 2; }));
    // A cycle tries the stream before it fetches, so once the second fetch has arrived the second
    // stream attempt is already counted.
    EXPECT_EQ(rig.chat.arrivals("GET", "/chat/events"), 2u) << f.status << f.content_type.value_or("");
    EXPECT_EQ(rig.slot->get().snapshot->auth, "signed_in");
  }
}

TEST(chat_connection, StreamEventsReplaceTheSnapshotAndIdenticalOnesRepaintNothing) {
  ThreadRig rig;
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.slot->get().snapshot->auth == "signed_in"; }));
  const auto generation = rig.slot->get().generation;
  const int repaints = rig.repaints.load();
  EXPECT_EQ(rig.chat.arrivals("GET", "/chat/state"), 0u);  // fetched only after the stream ends
  rig.chat.edit([](ChatSnapshot&, bool&) {});              // the same snapshot again
  rig.chat.colleague_message("generale", "nuovo");
  // Events keep their order on the stream, so when "nuovo" shows, the identical snapshot before it
  // has been dealt with. Two publications, one change: generation and repaints each go up by 1.
  ASSERT_TRUE(eventually([&] { return rig.slot->get().snapshot->messages.back().text == "nuovo"; }));
  EXPECT_EQ(rig.slot->get().generation, generation + 1);
  EXPECT_EQ(rig.repaints.load(), repaints + 1);
}

TEST(chat_connection, ASilentStreamKeepsTheEmptySnapshot) {
  ThreadRig rig;
  rig.chat.add_fault({.method = "GET", .path = "/chat/events", .occurrence = 1, .silent = true});
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.chat.open_streams() == 1; }));
  // Leaves real time for an unwanted fetch or snapshot to show up before checking that there was
  // none.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(*rig.slot->get().snapshot, ChatSnapshot{});
  EXPECT_EQ(rig.chat.arrivals("GET", "/chat/state"), 0u);
  // The clock is not moved in this test, so the fetch that follows must come straight after the
  // stream ends, before any pause.
  rig.chat.drop_streams();
  ASSERT_TRUE(eventually([&] { return rig.slot->get().snapshot->auth == "signed_in"; }));
  EXPECT_EQ(rig.chat.arrivals("GET", "/chat/state"), 1u);
}

// The first stream fills the slot and the second carries the bad data: a byte that is not valid
// UTF-8, JSON that is an array and so is refused by parse_chat_snapshot, or an event cut off
// halfway.
TEST(chat_connection, HostileStreamBytesEndTheReadAndKeepTheSnapshot) {
  const std::vector<Fault> faults = {
      {.method = "GET", .path = "/chat/events", .occurrence = 2, .raw_bytes = std::string("data: \xff\n\n")},
      {.method = "GET", .path = "/chat/events", .occurrence = 2, .raw_bytes = std::string("data: []\n\n")},
      {.method = "GET", .path = "/chat/events", .occurrence = 2, .close_mid_event = true},
  };
  for (const Fault& f : faults) {
    ThreadRig rig;
    rig.chat.add_fault(f);
    // The fetch after the first stream fails, so only the stream fills the slot.
    rig.chat.add_fault({.method = "GET", .path = "/chat/state", .status = 500});
    rig.start();
    ASSERT_TRUE(eventually([&] { return rig.slot->get().snapshot->auth == "signed_in"; }));
    const auto before = rig.slot->get();
    rig.chat.drop_streams();
    rig.next_cycle();
    // The second fetch comes after the second stream has ended, so its arrival shows that the bad
    // bytes were already read. An unchanged generation then means that nothing was stored.
    ASSERT_TRUE(eventually([&] { return rig.chat.arrivals("GET", "/chat/state") == 2; }));
    EXPECT_EQ(rig.slot->get().generation, before.generation);
  }
}

TEST(chat_connection, AWakeEndsThePause) {
  ThreadRig rig;
  rig.chat.add_fault({.method = "GET", .path = "/chat/events", .status = 404});
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.chat.arrivals("GET", "/chat/state") == 1; }));
  // Makes sure the wake hits a running pause. The clock stands still throughout, so the second
  // fetch can be due to the wake alone.
  ASSERT_TRUE(eventually([&] { return rig.clock->waiters() > 0; }));
  rig.shared->wake();
  ASSERT_TRUE(eventually([&] { return rig.chat.arrivals("GET", "/chat/state") == 2; }));
}

TEST(chat_connection, AnUnreachableServiceReadsAsReconnecting) {
  ThreadRig rig;
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.slot->get().snapshot->auth == "signed_in"; }));
  EXPECT_TRUE(rig.slot->reachable());
  // 401 on both: the stream opens nothing and the fetch fails.
  rig.chat.add_fault({.method = "GET", .path = "/chat/events", .status = 401});
  rig.chat.add_fault({.method = "GET", .path = "/chat/state", .status = 401});
  // The faults are in place before the stream is dropped; otherwise the thread could fetch
  // successfully first.
  rig.chat.drop_streams();
  rig.next_cycle();  // that cycle's stream had delivered; the next one has nothing
  ASSERT_TRUE(eventually([&] { return !rig.slot->reachable(); }));
  EXPECT_EQ(rig.slot->get().snapshot->auth, "signed_in");  // the last snapshot stays
  rig.chat.clear_faults();
  rig.next_cycle();
  ASSERT_TRUE(eventually([&] { return rig.slot->reachable(); }));
}

TEST(chat_connection, ShutEndsABlockedReadAtOnce) {
  ThreadRig rig;
  rig.chat.add_fault({.method = "GET", .path = "/chat/events", .silent = true});
  rig.start();
  // The thread must already be connected to the silent stream, or the test would time a stop at
  // some other point.
  ASSERT_TRUE(eventually([&] { return rig.chat.open_streams() == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  rig.shared->shut();
  // Joined here to measure the time; the destructor then finds nothing left to join.
  rig.thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
}

// Calls the request functions directly, without an event thread. The path is appended as it is, so
// an origin ending in "/" yields a double slash, and endpoints have to be given without one.
TEST(chat_connection, UrlsAreTheEndpointFollowedByThePath) {
  FakeChat chat({.signed_in = true});
  ASSERT_TRUE(chat.start().has_value());
  auto snap = fetch_chat_snapshot({chat.origin() + "/", std::nullopt}, {});
  EXPECT_FALSE(snap.has_value());  // "//chat/state" is no route of the service
  EXPECT_EQ(chat.log().back().target, "//chat/state");
  auto reply = chat_post_json({chat.origin(), std::nullopt}, "/chat/nowhere", k7_json::JsonValue::object({}), {});
  // A 404 is still a reply: the expected holds a value whenever the service answered, and the
  // status is for the caller to judge.
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 404);
}

}  // namespace
