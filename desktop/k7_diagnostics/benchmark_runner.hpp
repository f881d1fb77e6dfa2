// The benchmark runner: one step per frame on the UI thread. From the home
// screen it opens the plan's first session, the second, the first again,
// waits each time until the window shows it completely and stably, idles on
// it for the plan's time, then shuts the engine worker down and closes the
// window, writing a marker at every step.
//
//   AppBenchmarkHost host(app, ctx);   // what the runner reads and does
//   run.tick(host);                    // once per frame not discarded
//
// The runner reaches the application only through `BenchmarkHost`, so tests
// drive it with fake facts and a fake clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "desktop/k7_diagnostics/benchmark_plan.hpp"

namespace k7_diagnostics {

// What the runner needs to know of one frame.
struct FrameFacts {
  ObservationFacts observed;
  bool request_error = false;  // the last engine request failed
  bool catalog_error = false;
  bool sessions_loading = false;
  bool catalog_loading = false;
  bool history_load_empty = true;  // no session history load in flight
};

class BenchmarkHost {
 public:
  enum class Update : std::uint8_t { None, Taken, Closed };

  virtual ~BenchmarkHost() = default;
  virtual FrameFacts facts() = 0;
  // The App's messages carry exactly `ids` (a plan's "messageIDs"), in order.
  virtual bool messages_match(k7_json::JsonRef ids) = 0;
  // Every plan session is in the App's session list.
  virtual bool sessions_listed(k7_json::JsonRef sessions) = 0;
  virtual void open_session(std::string_view id) = 0;
  // Sends Shutdown on the command channel; a failed send is ignored.
  virtual void send_shutdown() = 0;
  // Takes at most one update off the update channel, unapplied.
  virtual Update take_update() = 0;
  virtual void close_window() = 0;
  virtual void repaint_after(std::chrono::milliseconds delay) = 0;
  virtual void repaint_now() = 0;
  // A repaint request callable from any thread (the idle timer's).
  virtual std::function<void()> repaint_from_any_thread() = 0;
  // Starts `body` on a thread of its own, never joined; false when no
  // thread could be started.
  virtual bool start_thread(std::function<void()> body);
};

// The constants of the run.
inline constexpr std::int64_t kReadinessLimitSeconds = 59;  // fails past 59 whole seconds
inline constexpr std::chrono::milliseconds kStabilityTime{250};
inline constexpr float kContentTolerance = 1.0f;
inline constexpr float kScrollTolerance = 0.5f;
inline constexpr std::chrono::milliseconds kReadinessRepaint{16};
inline constexpr std::chrono::milliseconds kShutdownRepaint{20};
inline constexpr std::int64_t kShutdownLimitSeconds = 4;  // fails past 4 whole seconds
inline constexpr std::uint64_t kIdleOverrunToleranceNs = 1'000'000'000;

inline constexpr std::string_view kReadinessFailedText = "readiness timeout or Engine error";
inline constexpr std::string_view kIdleFailedText = "idle destination changed or Engine disconnected";
inline constexpr std::string_view kShutdownFailedText = "worker shutdown timeout";

// In the foreground: reported focused, and not reported minimized or
// occluded.
bool in_foreground(const ObservationFacts& facts);

// The idle timer thread's body: sleeps on `clock` until `deadline`, sets
// `timer_wake` unless it is set, and asks for a repaint.
void repaint_after_deadline_thread(const std::shared_ptr<OnceInstant>& timer_wake,
                                   const std::shared_ptr<const platform::Clock>& clock, BenchInstant deadline,
                                   const std::function<void()>& repaint);

}  // namespace k7_diagnostics
