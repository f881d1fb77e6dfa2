// The repaint scheduler with a fake clock and waker: requests in layout,
// between frames and on threads, wake-ups, and shutdown.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "gui/k7_gui/repaint.hpp"

namespace k7_gui {
namespace {

struct Fake {
  double now = 100.0;
  int wakes = 0;
  RepaintHandle s = std::make_shared<RepaintScheduler>([this] { return now; }, [this] { ++wakes; });
};

TEST(Repaint, RequestsInLayoutAreForTheNextFrameWhateverItsTime) {
  Fake f;
  f.s->begin_frame(f.now);
  f.s->request_after(5.0, "blink");  // during layout
  EXPECT_EQ(f.wakes, 0);             // the loop asks after the frame anyway
  f.s->end_frame();
  EXPECT_DOUBLE_EQ(f.s->wait_timeout(f.now), 5.0);
  // An input frame comes early: it takes the layout's request.
  f.now += 1.0;
  f.s->begin_frame(f.now);
  ASSERT_EQ(f.s->frame_causes().size(), 1u);
  EXPECT_EQ(f.s->frame_causes()[0].label, "blink");
  EXPECT_GT(f.s->frame_causes()[0].line, 0u);
  f.s->end_frame();
  EXPECT_TRUE(std::isinf(f.s->wait_timeout(f.now)));
}

TEST(Repaint, ARequestBetweenFramesOrFromAWorkerSurvivesAnEarlyInputFrame) {
  for (bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "worker thread" : "UI thread between frames");
    Fake f;
    f.s->begin_frame(f.now);
    f.s->end_frame();
    EXPECT_TRUE(std::isinf(f.s->wait_timeout(f.now)));
    if (worker) std::thread([&] { f.s->request_after(2.0, "delayed"); }).join();
    else f.s->request_after(2.0, "delayed");
    EXPECT_EQ(f.wakes, 1);  // shortens the wait from infinity
    EXPECT_DOUBLE_EQ(f.s->wait_timeout(f.now), 2.0);
    f.now += 0.5;  // input frame
    f.s->begin_frame(f.now);
    EXPECT_EQ(f.s->frame_cause_count(), 0u);
    f.s->end_frame();
    EXPECT_DOUBLE_EQ(f.s->wait_timeout(f.now), 1.5);
    f.now += 1.5;
    f.s->begin_frame(f.now);
    ASSERT_EQ(f.s->frame_causes().size(), 1u);
    EXPECT_EQ(f.s->frame_causes()[0].label, "delayed");
    f.s->end_frame();
  }
}

TEST(Repaint, OnlyEarlierRequestsWakeTheSleepingLoop) {
  Fake f;
  f.s->wait_timeout(f.now);
  struct Step {
    double delay;
    int wakes_after;
  };
  const Step steps[] = {{10.0, 1}, {20.0, 1}, {5.0, 2}, {5.0, 2}, {0.0, 3}, {1.0, 3}};
  for (const Step& st : steps) {
    f.s->request_after(st.delay, "x");
    EXPECT_EQ(f.wakes, st.wakes_after) << st.delay;
  }
  EXPECT_DOUBLE_EQ(f.s->wait_timeout(f.now), 0.0);
}

TEST(Repaint, BadDelaysMeanNowAndLongOnesAreCapped) {
  struct Row {
    double delay, timeout;
  };
  const Row rows[] = {{-1.0, 0.0},
                      {std::numeric_limits<double>::quiet_NaN(), 0.0},
                      {std::numeric_limits<double>::infinity(), kMaxRepaintDelay},
                      {1e12, kMaxRepaintDelay},
                      {0.25, 0.25}};
  for (const Row& r : rows) {
    Fake f;
    f.s->request_after(r.delay, "x");
    EXPECT_DOUBLE_EQ(f.s->wait_timeout(f.now), r.timeout) << r.delay;
  }
}

TEST(Repaint, RequestsAfterCloseAreIgnoredAndNeverWake) {
  Fake f;
  f.s->request_after(3.0, "before");
  f.s->close();
  const int wakes = f.wakes;
  f.s->request_now("after");
  repaint_sink(f.s)("sink");
  EXPECT_EQ(f.wakes, wakes);
  EXPECT_EQ(f.s->pending(), 0u);
  EXPECT_TRUE(std::isinf(f.s->wait_timeout(f.now)));
}

TEST(Repaint, EightThreadsLoseNoWakeUp) {
  // A loop that sleeps on a condition variable the waker signals must see
  // every request; a lost wake-up leaves it asleep with requests pending.
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t signals = 0;
  auto s = std::make_shared<RepaintScheduler>([] { return 0.0; }, [&] {
    std::lock_guard l(m);
    ++signals;
    cv.notify_one();
  });
  constexpr int kThreads = 8, kEach = 1000;
  std::atomic<bool> done{false};
  std::size_t taken = 0;
  bool stuck = false;
  std::thread loop([&] {
    std::uint64_t seen = 0;
    while (taken < std::size_t(kThreads) * kEach) {
      {
        std::unique_lock l(m);
        seen = signals;
      }
      double t = s->wait_timeout(0.0);
      if (t > 0) {
        // A lost wake-up never signals: the limit only has to outlast the
        // longest pause a loaded machine gives a worker between queueing its
        // request and signalling it. The scheduler is asked with `m` free:
        // a worker signals while holding the scheduler's lock.
        bool woke;
        {
          std::unique_lock l(m);
          woke = cv.wait_for(l, std::chrono::seconds(10), [&] { return signals != seen; });
        }
        if (!woke && s->pending() > 0) {
          stuck = true;
          break;
        }
      }
      s->begin_frame(0.0);
      taken += s->frame_cause_count();
      s->end_frame();
    }
    done = true;
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) s->request_now("worker");
    });
  for (auto& w : workers) w.join();
  loop.join();
  EXPECT_FALSE(stuck);
  EXPECT_EQ(taken, std::size_t(kThreads) * kEach);
}

}  // namespace
}  // namespace k7_gui
