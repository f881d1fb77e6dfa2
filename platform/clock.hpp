// Injectable clocks: every time limit, deadline and back-off of the program
// reads "now" through a Clock, so tests drive time by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

using SteadyTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

// A monotonic clock and the matching timed wait.
// Thread safety: every member may be called from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  // Wall-clock milliseconds since the Unix epoch (for trace lines).
  virtual std::int64_t wall_ms() const = 0;
  // Blocks on `cv` (whose mutex `lock` holds) until `ready()` is true or
  // now() reaches `deadline`. Returns ready()'s final value. Spurious wake-ups
  // are handled here.
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          SteadyTime deadline, const std::function<bool()>& ready) const = 0;
};

// The real steady clock. Waits sleep on the condition variable itself.
class SystemClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t wall_ms() const override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  SteadyTime deadline, const std::function<bool()>& ready) const override;
};

// The shared process clock (a SystemClock). Never null.
std::shared_ptr<const Clock> system_clock();

// A clock for tests: time stands still until advance() moves it. A timed
// wait re-checks its condition and the fake time every millisecond of real
// time, so a waiter sees an advance() within about a millisecond; it never
// ends by real time passing.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(SteadyTime start = SteadyTime{} + std::chrono::hours(1)) : now_(start.time_since_epoch().count()) {}
  SteadyTime now() const override {
    return SteadyTime{SteadyTime::duration{now_.load()}};
  }
  std::int64_t wall_ms() const override {
    return std::chrono::duration_cast<Millis>(now().time_since_epoch()).count();
  }
  void advance(std::chrono::nanoseconds by) { now_ += SteadyTime::duration{by}.count(); }
  void set(SteadyTime t) { now_ = t.time_since_epoch().count(); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  SteadyTime deadline, const std::function<bool()>& ready) const override;
  // Threads inside wait_until right now: lets a test see that a thread has
  // gone back to waiting (and so has computed its next deadline).
  int waiters() const { return waiters_.load(); }

 private:
  std::atomic<SteadyTime::rep> now_;
  mutable std::atomic<int> waiters_{0};
};

}  // namespace platform
