// RepaintSink: how background threads (the engine's, the team chat's) ask
// the user interface for a repaint.
//
// The user interface creates one sink over its repaint function and hands a
// shared pointer to the threads it starts. Those threads are detached and may
// outlive the interface, so before tearing down what the function touches
// the interface calls mark_gone(): it waits for a request in progress to end
// and makes every later request a no-op.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class RepaintSink {
 public:
  // `request(delay)`: repaint after `delay` (zero: at once). Called from any
  // thread; must not block.
  explicit RepaintSink(std::function<void(std::chrono::milliseconds)> request)
      : request_(std::move(request)) {}

  void request(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    if (request_) request_(delay);
  }

  // After this returns, no request reaches the function again.
  void mark_gone() {
    std::lock_guard lock(mutex_);
    request_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::function<void(std::chrono::milliseconds)> request_;
};

}  // namespace platform
