// Channel<T>: a closable, many-producer one-consumer queue, unbounded unless
// it is given a capacity.
//
//   auto [tx, rx] = platform::make_channel<Job>();
//   tx.send(job);                 // any thread, never blocks
//   while (auto job = rx.recv())  // blocks; nullopt once closed and empty
//     run(*job);
//
//   auto [wake_tx, wake_rx] = platform::make_channel<Wake>(1);  // capacity 1
//   wake_tx.try_send({});         // never blocks: Full when one is queued
//
// Ends and closing:
//   - `Sender<T>` is copyable; every copy counts. When the last copy is
//     destroyed (or each calls close()), the channel is closed for receiving:
//     the receiver still takes what is queued, then sees Closed.
//   - `Receiver<T>` is move-only. When it is destroyed (or close()d), every
//     later send fails and hands the value back; queued values are dropped.
// Order: values of one sender arrive in the order they were sent.
// Capacity: a bounded channel holds at most `capacity` values. `send` then
// waits for room; `try_send` never waits and fails with Full instead.
// Cost: send and receive are O(1) under one mutex; no allocation beyond the
// deque's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/clock.hpp"

namespace platform {

enum class RecvError { Empty, Timeout, Closed };
enum class SendError { Full, Closed };

// A failed try_send: why, and the value handed back.
template <class T>
struct TrySendError {
  SendError reason;
  T value;
};

namespace detail {
template <class T>
struct ChannelState {
  ChannelState(std::shared_ptr<const Clock> c, std::size_t cap) : clock(std::move(c)), capacity(cap) {}
  bool full_locked() const { return capacity != 0 && items.size() >= capacity; }
  std::mutex mutex;
  std::condition_variable cv;       // the receiver waits here for values
  std::condition_variable room_cv;  // bounded senders wait here for room
  std::deque<T> items;
  std::size_t senders = 1;      // live Sender copies
  bool receiver_alive = true;   // false once the Receiver is gone or closed
  std::shared_ptr<const Clock> clock;
  std::size_t capacity;         // 0: unbounded
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { close(); }

  // Queues `value`. Fails, giving the value back, when the receiver is gone
  // or this sender was closed. Unbounded: never blocks beyond the queue's
  // mutex. Bounded: waits while the channel is full (and the receiver lives).
  std::expected<void, T> send(T value) {
    if (!s_) return std::unexpected(std::move(value));
    {
      std::unique_lock lock(s_->mutex);
      s_->room_cv.wait(lock, [&] { return !s_->receiver_alive || !s_->full_locked(); });
      if (!s_->receiver_alive) return std::unexpected(std::move(value));
      s_->items.push_back(std::move(value));
    }
    s_->cv.notify_one();
    return {};
  }

  // Queues `value` without waiting. Fails, giving the value back, with Full
  // when a bounded channel holds its capacity, and with Closed when the
  // receiver is gone or this sender was closed.
  std::expected<void, TrySendError<T>> try_send(T value) {
    if (!s_) return std::unexpected(TrySendError<T>{SendError::Closed, std::move(value)});
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->receiver_alive) return std::unexpected(TrySendError<T>{SendError::Closed, std::move(value)});
      if (s_->full_locked()) return std::unexpected(TrySendError<T>{SendError::Full, std::move(value)});
      s_->items.push_back(std::move(value));
    }
    s_->cv.notify_one();
    return {};
  }

  // True while a receiver exists (it may go at any moment after).
  bool receiver_alive() const {
    if (!s_) return false;
    std::lock_guard lock(s_->mutex);
    return s_->receiver_alive;
  }

  // Drops this copy's share of the channel; later sends through it fail.
  void close() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard lock(s_->mutex);
      last = --s_->senders == 0;
    }
    if (last) s_->cv.notify_all();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Takes the front value without waiting: Empty when nothing is queued and
  // a sender lives, Closed when nothing is queued and none lives.
  std::expected<T, RecvError> try_recv() {
    if (!s_) return std::unexpected(RecvError::Closed);
    std::lock_guard lock(s_->mutex);
    return take_locked(RecvError::Empty);
  }

  // Waits for the front value; nullopt once every sender is gone and the
  // queue is empty.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mutex);
    s_->cv.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    auto r = take_locked(RecvError::Closed);
    if (!r) return std::nullopt;
    return std::move(*r);
  }

  // Waits until a value arrives or the channel's clock reaches `deadline`:
  // Timeout then, Closed when every sender is gone and the queue is empty.
  std::expected<T, RecvError> recv_until(SteadyTime deadline) {
    if (!s_) return std::unexpected(RecvError::Closed);
    std::unique_lock lock(s_->mutex);
    s_->clock->wait_until(s_->cv, lock, deadline,
                          [&] { return !s_->items.empty() || s_->senders == 0; });
    if (s_->items.empty() && s_->senders != 0) return std::unexpected(RecvError::Timeout);
    return take_locked(RecvError::Closed);
  }

  // Number of queued values (a snapshot).
  std::size_t size() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    return s_->items.size();
  }

  // The clock that times recv_until.
  const Clock& clock() const { return *s_->clock; }

  // Closes the channel from the receiving end: later sends fail and queued
  // values are dropped (destroyed outside the lock).
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      dropped.swap(s_->items);
    }
    s_->room_cv.notify_all();
    s_.reset();
  }

 private:
  std::expected<T, RecvError> take_locked(RecvError when_empty) {
    if (s_->items.empty()) {
      return std::unexpected(s_->senders == 0 ? RecvError::Closed : when_empty);
    }
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    if (s_->capacity != 0) s_->room_cv.notify_one();  // room for a waiting send
    return v;
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

// A new open, unbounded channel with one sender and its receiver;
// recv_until reads `clock` (the system clock when null).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::shared_ptr<const Clock> clock = nullptr) {
  auto s = std::make_shared<detail::ChannelState<T>>(clock ? std::move(clock) : system_clock(), 0);
  return {Sender<T>(s), Receiver<T>(s)};
}

// The same with a capacity: at most `capacity` values are queued at once
// (0 means unbounded).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity, std::shared_ptr<const Clock> clock = nullptr) {
  auto s = std::make_shared<detail::ChannelState<T>>(clock ? std::move(clock) : system_clock(), capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace platform
