// TokenChannel: a bounded count of outstanding tokens, for flow control
// between a producer that must not run ahead (the event-feed reader) and its
// consumer (the engine worker).
//
//   auto tokens = platform::TokenChannel::create(256);
//   reader: if (!tokens->acquire()) stop;   // blocks while 256 are out
//   worker: tokens->release();              // never blocks
//   worker end: tokens->close();            // wakes every blocked acquire
//
// A mutex and condition variable rather than std::counting_semaphore, which
// cannot be closed. Thread safety: every member from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace platform {

class TokenChannel {
 public:
  static std::shared_ptr<TokenChannel> create(std::size_t capacity) {
    return std::shared_ptr<TokenChannel>(new TokenChannel(capacity));
  }

  // Places one token, waiting while `capacity` are outstanding. False when the
  // channel is (or becomes, while waiting) closed: no token was placed.
  bool acquire() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || outstanding_ < capacity_; });
    if (closed_) return false;
    ++outstanding_;
    return true;
  }

  // As acquire(), but also gives up (false, no token placed) once
  // `cancelled()` is true. `cancelled` is checked on entry and whenever the
  // waiter wakes: whoever sets what it reads must call wake() afterwards.
  template <class Cancelled>
  bool acquire(const Cancelled& cancelled) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || outstanding_ < capacity_ || cancelled(); });
    if (closed_ || cancelled()) return false;
    ++outstanding_;
    return true;
  }

  // Wakes every waiting acquire() so that it re-checks its cancel condition.
  void wake() {
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
  }

  // Takes one token back without waiting; does nothing when none is out.
  void release() {
    {
      std::lock_guard lock(mutex_);
      if (outstanding_ == 0) return;
      --outstanding_;
    }
    cv_.notify_one();
  }

  // Closes the channel for good and wakes every waiting acquire().
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::size_t outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_;
  }
  std::size_t capacity() const { return capacity_; }

 private:
  explicit TokenChannel(std::size_t capacity) : capacity_(capacity) {}
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  const std::size_t capacity_;
  std::size_t outstanding_ = 0;
  bool closed_ = false;
};

}  // namespace platform
