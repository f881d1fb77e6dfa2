/*
 * Moves a benchmark run forward by one step on each tick, reading the application's state and
 * acting on it through the host. Until the idle start is set, ticks check readiness and open the
 * next session; afterwards they watch the idle period. Success and failure both lead to shutdown,
 * where ticks only poll for the closed channel or a timeout before closing the window. The
 * progress lives in the Benchmark record, and the timer thread shares only the wake instant and
 * the clock with it.
 */
#include "desktop/k7_diagnostics/benchmark_runner.hpp"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace k7_diagnostics {

using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

// The cast drops the fraction, so 59.9 seconds count as 59. A "more than 59" test therefore first
// holds at 60 full seconds.
std::int64_t whole_seconds(BenchInstant from, BenchInstant to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

JsonValue failure(std::string_view reason, const JsonValue& state) {
  return JsonValue::object({{"reason", JsonValue::of_string(reason)}, {"state", state}});
}

// An unknown busy state does not count as idle.
bool known_idle(const ObservationFacts& f) { return f.busy.has_value() && !*f.busy; }

bool opened_is(const ObservationFacts& f, std::string_view id) { return f.session_id && *f.session_id == id; }

// Stage s >= 1 shows plan session k completely, at the end, at rest.
bool session_shown(const Benchmark& run, BenchmarkHost& host, const FrameFacts& f, std::size_t k) {
  const ObservationFacts& o = f.observed;
  if (!opened_is(o, run.session_id(k)) || !f.history_load_empty || !o.feed_connected || !known_idle(o)) return false;
  const auto ids = run.session(k).find("messageIDs");
  if (!ids || !host.messages_match(*ids)) return false;
  // The rendered range must reach the last message without starting at the first. With 50 loaded,
  // an end of 50 and 12 rows pass, but 50 rows fail, so a session whose rows are all rendered at
  // once never becomes ready. An empty one fails too.
  if (o.visible_end != o.loaded_messages || o.visible_rows >= o.visible_end) return false;
  const k7_gui::Rect r = o.timeline_rect;
  // Written as negated comparisons so that a NaN size is rejected along with zero and negative
  // ones.
  if (!(r.right - r.left > 0.0f) || !(r.bottom - r.top > 0.0f)) return false;
  // The offset must agree with the one the layout used, and both differences may be up to half a
  // point in either direction.
  return std::fabs(o.scroll - o.layout_scroll) <= kScrollTolerance && std::fabs(bottom_distance(o)) <= kScrollTolerance;
}

bool stage_ready(const Benchmark& run, BenchmarkHost& host, const FrameFacts& f) {
  if (run.stage == 0) {
    const auto sessions = run.plan.find("sessions");
    // Home counts as ready only with no session open, both loads finished and the plan's sessions
    // listed.
    return !f.sessions_loading && !f.catalog_loading && !f.observed.session_id && sessions &&
           host.sessions_listed(*sessions);
  }
  return session_shown(run, host, f, static_cast<std::size_t>((run.stage - 1) % 2));
}

// Each axis is compared separately, so widths from 1279 to 1281 and heights from 799 to 801 pass.
bool content_as_requested(const ObservationFacts& o) {
  return std::fabs(o.viewport.x - static_cast<float>(kBenchmarkViewportWidth)) <= kContentTolerance &&
         std::fabs(o.viewport.y - static_cast<float>(kBenchmarkViewportHeight)) <= kContentTolerance;
}

void readiness_step(Benchmark& run, BenchmarkHost& host, const FrameFacts& f) {
  const JsonValue observation = benchmark_observation(run, f.observed);
  const BenchInstant now = run.now();
  // The limit runs from the process start over all stages together; opening another session does
  // not renew it. It is tested first, so a late or failed frame cannot still complete a stage.
  if (whole_seconds(run.origin, now) > kReadinessLimitSeconds || f.request_error || f.catalog_error) {
    write_benchmark_marker(run, "failed", failure(kReadinessFailedText, observation));
    run.begin_shutdown(host);
    return;
  }
  // The first check of a stage is never stable, as there is no earlier observation to compare
  // with.
  const bool stable = stage_ready(run, host, f) && content_as_requested(f.observed) && run.last_observation &&
                      *run.last_observation == observation;
  // A frame that is not ready restarts the wait even if its observation is unchanged.
  if (!stable) {
    run.last_observation = observation;
    run.observation_changed_at = now;
    host.repaint_after(kReadinessRepaint);
    return;
  }
  // If the last unstable frame was at 1000 ms, identical ready frames at 1016 and 1240 ms only ask
  // for another look, and one at 1250 ms or later completes the stage.
  if (now - run.observation_changed_at < kStabilityTime) {
    host.repaint_after(kReadinessRepaint);
    return;
  }
  write_benchmark_marker(run, run.stage == 0 ? "home-ready" : "session-ready", observation);
  if (run.stage == 3) {
    // Sets the idle start, which sends every later running tick to idle_step instead of here.
    run.start_idle_timer(host);
    run.foreground_lost = !in_foreground(f.observed);
    // This tick is already counted in frames, so the summary's callback count covers only the
    // ticks after it.
    run.idle_start_frames = run.frames;
    write_benchmark_marker(run, "idle-start", observation);
    return;
  }
  // Taken before the increment: stages 0, 1 and 2 open plan sessions 0, 1 and 0. The new stage
  // then maps back to the same session through (stage - 1) % 2.
  const std::size_t k = static_cast<std::size_t>(run.stage % 2);
  ++run.stage;
  const std::string id(run.session_id(k));
  // Written before the open call, so the time spent in that call falls after the marker's
  // timestamp.
  write_benchmark_marker(run, "open-start", JsonValue::object({{"sessionID", JsonValue::of_string(id)}}));
  host.open_session(id);
  // Forgets the previous screen, so the new stage needs an observation of its own before it can be
  // stable.
  run.last_observation.reset();
  host.repaint_now();
}

JsonValue idle_summary(const Benchmark& run, const JsonValue& state, BenchInstant now) {
  const BenchInstant started = *run.idle_started_at;
  // For "idleMs" 5000 this is 5,000,000,000 ns. An elapsed time of 5.2 seconds leaves an overrun
  // of 200,000,000 ns, which is within the tolerance and adds no reason.
  const std::uint64_t requested = run.idle_ms() * 1'000'000;
  const std::uint64_t elapsed = elapsed_ns(started, now);
  const std::uint64_t overrun = elapsed > requested ? elapsed - requested : 0;
  const auto wake = run.timer_wake->get();
  std::vector<JsonValue> reasons;
  if (overrun > kIdleOverrunToleranceNs) reasons.push_back(JsonValue::of_string("idle-deadline-overrun"));
  if (run.foreground_lost) reasons.push_back(JsonValue::of_string("foreground-lost-or-unconfirmed"));
  // Has to be read before the reasons are moved into the result below.
  const bool qualified = reasons.empty();
  return JsonValue::object({
      {"state", state},
      {"idleUiCallbacks", JsonValue::of_unsigned(run.frames - run.idle_start_frames)},
      {"idleElapsedNs", JsonValue::of_unsigned(elapsed)},
      {"idleRequestedNs", JsonValue::of_unsigned(requested)},
      {"idleDeadlineElapsedNs",
       JsonValue::of_unsigned(elapsed_ns(run.origin, started + std::chrono::milliseconds(run.idle_ms())))},
      {"idleTimerWakeElapsedNs", wake ? JsonValue::of_unsigned(elapsed_ns(run.origin, *wake)) : JsonValue::null()},
      {"idleDeadlineOverrunNs", JsonValue::of_unsigned(overrun)},
      {"idleOverrunToleranceNs", JsonValue::of_unsigned(kIdleOverrunToleranceNs)},
      {"qualification", JsonValue::of_string(qualified ? "qualified" : "diagnostic")},
      {"diagnosticReasons", JsonValue::array(std::move(reasons))},
  });
}

void idle_step(Benchmark& run, BenchmarkHost& host, const FrameFacts& f) {
  const ObservationFacts& o = f.observed;
  // Once set, the flag is not cleared when the window comes back to the front, so a brief loss
  // still marks the result as diagnostic.
  if (!in_foreground(o)) run.foreground_lost = true;
  const auto ids = run.session(0).find("messageIDs");
  const bool shown = !f.request_error && o.feed_connected && known_idle(o) && opened_is(o, run.session_id(0)) && ids &&
                     host.messages_match(*ids);
  // Tested before the deadline, so the frame that would finish the run must still show the right
  // session.
  if (!shown) {
    write_benchmark_marker(run, "failed", failure(kIdleFailedText, benchmark_observation(run, o)));
    run.begin_shutdown(host);
    return;
  }
  // No repaint is asked for while idling: frames come from other requests
  // and the idle timer.
  if (run.now() - *run.idle_started_at < std::chrono::milliseconds(run.idle_ms())) return;
  const JsonValue state = benchmark_observation(run, o);
  write_benchmark_marker(run, "finish", idle_summary(run, state, run.now()));
  // Only a finished idle period sets this; a shutdown timeout in tick can still take it back.
  run.completed->exchange(true);
  run.begin_shutdown(host);
}

}  // namespace

bool BenchmarkHost::start_thread(std::function<void()> body) {
  try {
    // A detached thread can outlive the caller, so the body must own or share whatever it uses.
    // The std::thread constructor throws when no thread can be started.
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool in_foreground(const ObservationFacts& f) {
  // Unknown values are treated differently: an unknown focus fails, while unknown minimized or
  // occluded states pass.
  return f.focused == true && f.minimized != true && f.occluded != true;
}

void repaint_after_deadline_thread(const std::shared_ptr<OnceInstant>& timer_wake,
                                   const std::shared_ptr<const platform::Clock>& clock, BenchInstant deadline,
                                   const std::function<void()>& repaint) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  // The predicate never holds, so waking early is no reason to stop waiting. A deadline already
  // reached skips the wait.
  if (clock->now() < deadline) clock->wait_until(cv, lock, deadline, [] { return false; });
  // Stored before the repaint request, so the frame it causes can already report the wake time.
  timer_wake->set(clock->now());
  if (repaint) repaint();
}

// Starts the time limit that tick enforces. Callers write their closing marker first.
void Benchmark::begin_shutdown(BenchmarkHost& host) {
  host.send_shutdown();
  shutdown = ShutdownState{ShutdownState::Kind::ShuttingDown, now()};
  host.repaint_after(kShutdownRepaint);
}

void Benchmark::start_idle_timer(BenchmarkHost& host) {
  const BenchInstant started = now();
  const auto idle = std::chrono::milliseconds(idle_ms());
  idle_started_at = started;
  // The lambda copies the shared pointers and the deadline instead of capturing the record, and
  // the repaint function is fetched here, on the calling thread. The deadline uses the same start
  // that idle_step measures from.
  const bool running = host.start_thread(
      [wake = timer_wake, clock = clock, deadline = started + idle, repaint = host.repaint_from_any_thread()] {
        repaint_after_deadline_thread(wake, clock, deadline, repaint);
      });
  // Without the thread the scheduler's delayed request wakes the finish;
  // the timer never wakes, so its elapsed time stays null.
  if (!running) host.repaint_after(idle);
}

void Benchmark::tick(BenchmarkHost& host) {
  // Counted before anything else, so markers written in this tick include it; shutdown ticks count
  // as well.
  ++frames;
  switch (shutdown.kind) {
    case ShutdownState::Kind::Done:
      host.close_window();
      return;
    case ShutdownState::Kind::ShuttingDown:
      // Takes one update per tick and discards it unless it reports the closed channel. Closing is
      // tested before the time limit, so a late close still counts as complete.
      if (host.take_update() == BenchmarkHost::Update::Closed) {
        shutdown.kind = ShutdownState::Kind::Done;
        write_benchmark_marker(*this, "shutdown-complete", JsonValue::object({}));
        host.close_window();
      } else if (whole_seconds(shutdown.since, now()) <= kShutdownLimitSeconds) {
        host.repaint_after(kShutdownRepaint);
      } else {
        shutdown.kind = ShutdownState::Kind::Done;
        // Withdraws the success of a run that finished idling but whose worker did not stop in
        // time.
        completed->exchange(false);
        write_benchmark_marker(*this, "failed",
                               JsonValue::object({{"reason", JsonValue::of_string(kShutdownFailedText)}}));
        host.close_window();
      }
      return;
    case ShutdownState::Kind::Running:
      break;
  }
  const FrameFacts f = host.facts();
  if (!idle_started_at) {
    readiness_step(*this, host, f);
  } else {
    idle_step(*this, host, f);
  }
}

}  // namespace k7_diagnostics
