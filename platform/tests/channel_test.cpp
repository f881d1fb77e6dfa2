/*
 * Checks the channel and the token channel through their public calls: closing, order, deadlines
 * on a fake clock, the limit of a bounded channel and the waking of blocked threads. Where a call
 * has to block, a second thread makes it and the test pauses 20 ms before looking. If that pause
 * is too short, a missing block may go unnoticed, but correct code does not fail.
 */
#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/token_channel.hpp"

namespace {

using platform::FakeClock;
using platform::make_channel;
using platform::RecvError;

// Each row closes one end, with or without a value waiting. With the senders gone, queued values
// are still delivered before recv gives nullopt; with the receiver gone, a send fails even if the
// queue had a value.
TEST(Channel, ClosingFromEitherEnd) {
  struct Row {
    const char* name;
    bool drop_senders;   // else: drop the receiver
    bool queued_first;   // one value queued before closing
  };
  const Row rows[] = {
      {"last sender gone, empty", true, false},
      {"last sender gone, value queued", true, true},
      {"receiver gone, empty", false, false},
      {"receiver gone, value queued", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [tx, rx] = make_channel<std::string>();
    auto tx2 = tx;  // a second counted copy
    if (row.queued_first) {
      ASSERT_TRUE(tx.send("first").has_value());
    }
    if (row.drop_senders) {
      tx.close();
      // One counted copy still lives, so the channel is still open.
      ASSERT_TRUE(tx2.send("second").has_value());
      tx2.close();
      if (row.queued_first) {
        EXPECT_EQ(rx.recv(), std::optional<std::string>("first"));
      }
      EXPECT_EQ(rx.recv(), std::optional<std::string>("second"));
      EXPECT_EQ(rx.recv(), std::nullopt);
      EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
    } else {
      rx.close();
      auto r = tx2.send("late");
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "late");  // handed back
      EXPECT_FALSE(tx.receiver_alive());
    }
  }
}

TEST(Channel, TryRecvDistinguishesEmptyFromClosedAndKeepsOrder) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.send(int{i}).has_value());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rx.try_recv().value(), i);
  {
    // Moving the last sender into this scope ends it at the brace. The moved-from `tx` must not
    // count as a sender, or the channel would still report Empty.
    auto moved = std::move(tx);
  }
  EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

TEST(Channel, RecvUntilFollowsTheInjectedClock) {
  auto clock = std::make_shared<FakeClock>();
  auto [tx, rx] = make_channel<int>(clock);
  const auto deadline = clock->now() + std::chrono::seconds(5);
  std::atomic<bool> done{false};
  std::expected<int, RecvError> got = std::unexpected(RecvError::Empty);
  std::thread waiter([&] {
    got = rx.recv_until(deadline);
    done = true;
  });
  // With 4 of the 5 fake seconds gone the waiter must still be blocked, and the real sleep gives
  // it time to return too early. One more fake second reaches the deadline exactly, which already
  // counts as passed.
  clock->advance(std::chrono::seconds(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());  // fake time short of the deadline
  clock->advance(std::chrono::seconds(1));
  waiter.join();
  EXPECT_EQ(got.error(), RecvError::Timeout);

  // A value that is already there wins over a passed deadline.
  ASSERT_TRUE(tx.send(7).has_value());
  EXPECT_EQ(rx.recv_until(clock->now()).value(), 7);
  // A value arriving while waiting ends the wait.
  std::thread sender([tx2 = tx]() mutable { (void)tx2.send(8); });
  EXPECT_EQ(rx.recv_until(clock->now() + std::chrono::hours(1)).value(), 8);
  sender.join();
  // The copy inside the sender thread is gone once the thread has been joined, so `tx` is the last
  // sender and closing it closes the channel.
  tx.close();
  EXPECT_EQ(rx.recv_until(clock->now() + std::chrono::hours(1)).error(), RecvError::Closed);
}

TEST(Channel, FourProducersOneConsumerLoseNothing) {
  constexpr int kProducers = 4;
  constexpr std::int64_t kEach = 20000;
  auto [tx, rx] = make_channel<std::int64_t>();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, mine = tx]() mutable {
      // The value encodes its producer as i * 4 + p: i = 3 from producer 2 sends 14, and 14 % 4
      // gives 2 back. Values of one producer rise with i, which lets the consumer check their
      // order.
      for (std::int64_t i = 1; i <= kEach; ++i) ASSERT_TRUE(mine.send(i * kProducers + p).has_value());
    });
  }
  // The sender kept here must go too, or recv would wait forever once the producers have finished
  // and dropped their copies.
  tx.close();
  std::int64_t sum = 0, count = 0;
  std::vector<std::int64_t> last(kProducers, 0);
  bool in_order = true;
  while (auto v = rx.recv()) {
    sum += *v;
    ++count;
    auto p = *v % kProducers;
    // Order is checked per producer only; values of different producers may mix. `last` starts at
    // 0, below the smallest value sent, which is 4.
    if (*v <= last[p]) in_order = false;
    last[p] = *v;
  }
  for (auto& t : producers) t.join();
  std::int64_t want = 0;
  for (int p = 0; p < kProducers; ++p)
    for (std::int64_t i = 1; i <= kEach; ++i) want += i * kProducers + p;
  EXPECT_EQ(count, kProducers * kEach);
  EXPECT_EQ(sum, want);
  EXPECT_TRUE(in_order) << "values of one producer arrived out of order";
}

TEST(Channel, BoundedChannelRefusesWhenFullAndHandsTheValueBack) {
  auto [tx, rx] = make_channel<std::string>(1);
  ASSERT_TRUE(tx.try_send("a").has_value());
  auto full = tx.try_send("b");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().reason, platform::SendError::Full);
  EXPECT_EQ(full.error().value, "b");
  EXPECT_EQ(rx.try_recv().value(), "a");
  ASSERT_TRUE(tx.try_send("c").has_value());
  // A value queued before the last sender closes is still received.
  tx.close();
  EXPECT_EQ(rx.recv(), std::optional<std::string>("c"));
  EXPECT_EQ(rx.recv(), std::nullopt);

  auto [tx2, rx2] = make_channel<std::string>(1);
  rx2.close();
  auto closed = tx2.try_send("late");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().reason, platform::SendError::Closed);
  EXPECT_EQ(closed.error().value, "late");

  // Unbounded channels are never full.
  auto [tx3, rx3] = make_channel<int>();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx3.try_send(int{i}).has_value());
  EXPECT_EQ(rx3.size(), 1000u);
}

TEST(Channel, BoundedSendWaitsForRoomOrForTheReceiverToGo) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.send(1).has_value());
  std::atomic<bool> sent{false};
  std::thread second([&, mine = tx]() mutable {
    EXPECT_TRUE(mine.send(2).has_value());
    sent = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(sent.load());  // full: the send waits
  // Receiving 1 frees the place the blocked send waits for, and the join returns only if that send
  // wakes up.
  EXPECT_EQ(rx.recv(), std::optional<int>(1));
  second.join();
  EXPECT_EQ(rx.recv(), std::optional<int>(2));

  ASSERT_TRUE(tx.send(3).has_value());
  std::thread refused([mine = tx]() mutable { EXPECT_EQ(mine.send(4).error(), 4); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx.close();  // the waiting send fails and gets its value back
  refused.join();
}

TEST(TokenChannel, AcquireBlocksWhileFullAndCloseWakesWaiters) {
  auto tokens = platform::TokenChannel::create(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tokens->acquire());
  std::atomic<int> state{0};  // 1: acquired, 2: refused
  std::thread blocked([&] { state = tokens->acquire() ? 1 : 2; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(state.load(), 0);
  tokens->release();  // never blocks; frees one place
  blocked.join();
  EXPECT_EQ(state.load(), 1);
  EXPECT_EQ(tokens->outstanding(), 3u);

  std::thread refused([&] { state = tokens->acquire() ? 1 : 2; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // All three places are still taken, so only close can end this acquire, and it ends as refused.
  // Later acquires are refused as well.
  tokens->close();
  refused.join();
  EXPECT_EQ(state.load(), 2);
  EXPECT_FALSE(tokens->acquire());

  // Releasing more than was taken never underflows.
  auto fresh = platform::TokenChannel::create(1);
  // Nothing was taken from `fresh`, so the count must stay at 0 rather than wrap to a huge
  // unsigned number. The acquire after it shows the one place is still usable.
  fresh->release();
  EXPECT_EQ(fresh->outstanding(), 0u);
  EXPECT_TRUE(fresh->acquire());
}

}  // namespace
