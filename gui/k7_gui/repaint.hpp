// k7_gui::RepaintScheduler: "repaint now" and "repaint after D" from any
// thread, each tagged with its source for the traces. The only thread-safe
// part of the GUI layer.
//
// The loop that owns the window (or the headless driver) asks
// `wait_timeout(now)` how long it may sleep, sleeps until then or until the
// waker fires (SDL_PushEvent in the window), and calls `begin_frame(now)`
// when a frame starts. Rules:
//   - a request made during a frame's layout (`in_layout` set between
//     begin_frame and end_frame on the UI thread) is for the next frame,
//     whenever that frame comes: the next begin_frame takes it even before
//     its deadline (the layout asks again when it still needs it);
//   - a request made between frames or on another thread stands until a
//     frame starts at or after its deadline, so an early input frame never
//     drops a worker's delayed request;
//   - delays that are negative or NaN mean now; delays are capped at 24 h;
//   - after `close()` every request is ignored and the waker is never called
//     again (detached threads may hold the shared handle longer than the
//     window lives).
// The waker is called under the scheduler's lock, only when a request comes
// earlier than the deadline the sleeping loop was told about, so a burst of
// requests costs one wake-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace k7_gui {

// Seconds on the scheduler's clock (steady; injected in tests).
using Clock = std::function<double()>;

inline constexpr double kMaxRepaintDelay = 24.0 * 3600.0;

struct RepaintCause {
  std::string label;
  std::string file;  // source file of the request
  std::uint32_t line = 0;
  double deadline = 0.0;
};

class RepaintScheduler {
 public:
  // `clock` gives the current time in seconds; `waker` wakes the loop (may be
  // empty). Both must be callable from any thread.
  RepaintScheduler(Clock clock, std::function<void()> waker);

  // Any thread.
  void request_now(std::string_view label, std::source_location where = std::source_location::current());
  void request_after(double seconds, std::string_view label,
                     std::source_location where = std::source_location::current());

  // Any thread. Stops all further requests and wake-ups; idempotent.
  void close();
  bool closed() const;

  // --- UI thread (the loop) ---
  // Seconds the loop may sleep from `now`: 0 when a request is due,
  // +infinity when none is pending. Arms the waker for earlier requests.
  double wait_timeout(double now);
  // A frame starts at `now`: takes the due requests (and those of the last
  // layout) as this frame's causes and enters the layout.
  void begin_frame(double now);
  // The layout is over: later requests are "between frames" again.
  void end_frame();
  // What started the current frame (at most kKeptCauses kept) and how many.
  const std::vector<RepaintCause>& frame_causes() const { return causes_; }
  std::size_t frame_cause_count() const { return cause_count_; }
  // Requests still pending (for tests and traces).
  std::size_t pending() const;

  static constexpr std::size_t kKeptCauses = 32;

 private:
  struct Pending {
    double deadline;
    bool from_layout;
    RepaintCause cause;
  };
  void add(double deadline, std::string_view label, const std::source_location& where);

  Clock clock_;
  std::function<void()> waker_;
  mutable std::mutex mutex_;
  std::vector<Pending> heap_;  // min-heap on deadline
  double armed_deadline_ = std::numeric_limits<double>::infinity();
  bool closed_ = false;
  bool in_layout_ = false;
  std::thread::id ui_thread_{};
  std::vector<RepaintCause> causes_;
  std::size_t cause_count_ = 0;
};

// The shared handle that workers and the engine's repaint sink hold.
using RepaintHandle = std::shared_ptr<RepaintScheduler>;

// A plain callable seam for code outside the GUI layer (the engine's repaint
// sink): calls request_now on the scheduler while it is open.
std::function<void(std::string_view)> repaint_sink(RepaintHandle handle);

}  // namespace k7_gui
