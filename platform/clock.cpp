/*
 * The real clock sleeps on the condition variable, while the fake one polls it, because moving
 * fake time notifies nobody.
 */
#include "platform/clock.hpp"

namespace platform {

std::int64_t SystemClock::wall_ms() const {
  return std::chrono::duration_cast<Millis>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool SystemClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             SteadyTime deadline, const std::function<bool()>& ready) const {
  return cv.wait_until(lock, deadline, ready);
}

std::shared_ptr<const Clock> system_clock() {
  static const std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

bool FakeClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           SteadyTime deadline, const std::function<bool()>& ready) const {
  // Counts this thread as waiting until the scope ends, even if `ready` throws.
  struct Count {
    std::atomic<int>& n;
    explicit Count(std::atomic<int>& c) : n(c) { ++n; }
    ~Count() { --n; }
  } count(waiters_);
  while (!ready()) {
    // Checked after `ready()`, so a condition already met wins over a deadline already passed.
    if (now() >= deadline) return false;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace platform
