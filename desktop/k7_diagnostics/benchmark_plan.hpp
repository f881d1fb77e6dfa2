// The benchmark run's plan, its run record, the marker lines it writes and
// the observation most markers carry.
//
//   auto run = BenchmarkPlan::load("plan.json", origin);   // writes "native-main"
//   if (!run) fail("Error: " + quoted(run.error()));
//   write_benchmark_marker(*run, "home-ready", benchmark_observation(*run, facts));
//
// A plan is a JSON object: "sessions", two objects each with a non-empty
// "id", a non-empty "messageIDs" array of strings and "sourceMessages" equal
// to its length, and "idleMs" from 1000 to 30000; other keys are kept and
// echoed in the plan record. Markers are compact JSON lines on standard
// output (or the record's sink), one write each.
//
// UI thread only, except `timer_wake` and `completed`, which the idle timer
// thread and the process entry share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_json/json.hpp"
#include "gui/k7_gui/context.hpp"
#include "platform/clock.hpp"

namespace k7_diagnostics {

using BenchInstant = std::chrono::steady_clock::time_point;
class BenchmarkHost;

// The plan checks' texts.
inline constexpr std::string_view kPlanSessionsRequiredText = "plan.sessions required";
inline constexpr std::string_view kPlanSessionsText =
    "plan requires two distinct sessions with complete ordered messageIDs and sourceMessages";
inline constexpr std::string_view kPlanIdleText = "idleMs must be 1000..30000";
// The largest plan file read.
inline constexpr std::size_t kMaxPlanBytes = std::size_t{16} << 20;

inline constexpr std::string_view kMarkerSchema = "quillmarsh.k7-performance.v1";
inline constexpr std::string_view kMarkerClockText = "nanoseconds since native main, CLOCK_MONOTONIC";
inline constexpr std::string_view kReadinessText = "accepted CPU UI layout, not GPU/compositor presentation";
inline constexpr std::string_view kSwitchPolicyText = "production open_session; reload full history, no retained tab cache";
inline constexpr std::string_view kRowCountSemanticsText =
    "rendered layout range, including overscan; not viewport intersections";
// The window's requested inner size in points in a benchmark run.
inline constexpr std::uint64_t kBenchmarkViewportWidth = 1280;
inline constexpr std::uint64_t kBenchmarkViewportHeight = 800;

// An instant that is set at most once, shared between the idle timer thread
// (the writer) and the UI thread.
class OnceInstant {
 public:
  // Sets the instant unless it is already set; true when this call set it.
  bool set(BenchInstant t);
  std::optional<BenchInstant> get() const;

 private:
  static constexpr std::int64_t kUnset = INT64_MIN;
  std::atomic<std::int64_t> ticks_{kUnset};
};

// Where the run's shutdown stands.
struct ShutdownState {
  enum class Kind : std::uint8_t { Running, ShuttingDown, Done };
  Kind kind = Kind::Running;
  BenchInstant since{};  // ShuttingDown: when Shutdown was sent
};

// Writes one whole marker line (the line feed included).
using MarkerSink = std::function<void(std::string_view line)>;
// The sink of a real run: one write(2) of the line to standard output
// (repeated only for a partial write); failures are ignored.
void write_line_to_stdout(std::string_view line);

// A benchmark run, held by the App for the whole run.
struct Benchmark {
  k7_json::JsonValue plan;                            // the validated document as read
  std::optional<k7_json::JsonValue> last_observation;  // of the previous readiness check
  BenchInstant origin{};                              // the process start
  BenchInstant observation_changed_at{};
  std::optional<BenchInstant> idle_started_at;
  ShutdownState shutdown;
  std::shared_ptr<OnceInstant> timer_wake = std::make_shared<OnceInstant>();
  // Read by the process entry after the window has closed.
  std::shared_ptr<std::atomic<bool>> completed = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t stage = 0;
  std::uint64_t frames = 0;
  std::uint64_t idle_start_frames = 0;
  bool foreground_lost = false;

  // Not part of the record's meaning: the clock every instant is read from
  // and the marker sink (tests replace both).
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
  MarkerSink sink = write_line_to_stdout;

  // The runner's steps (benchmark_runner.hpp).
  void tick(BenchmarkHost& host);
  void begin_shutdown(BenchmarkHost& host);
  void start_idle_timer(BenchmarkHost& host);

  BenchInstant now() const { return clock->now(); }
  // Plan session `k` (0 or 1) and its fields; the plan was validated.
  k7_json::JsonRef session(std::size_t k) const;
  std::string_view session_id(std::size_t k) const;
  std::uint64_t idle_ms() const;
};

// What the observation reads of the App, the GUI and the window, gathered
// by the caller at call time.
struct ObservationFacts {
  std::optional<std::string> session_id;  // the opened session
  std::uint64_t loaded_messages = 0;
  k7_gui::Vec2 viewport{0, 0};  // the content area in points
  float dpi = 1.0f;             // pixels per point
  std::optional<bool> focused, minimized, occluded;
  std::uint64_t visible_rows = 0;  // the timeline's last rendered range, overscan included
  std::uint64_t visible_end = 0;   // one past its last row
  std::uint64_t parsed_messages = 0;
  float scroll = 0.0f;         // the scroll area's offset after the last frame
  float layout_scroll = 0.0f;  // the offset the layout used
  double content_height = 0.0;
  float bottom_space = 0.0f;
  float viewport_height = 0.0f;  // the timeline's
  k7_gui::Rect timeline_rect{0, 0, 0, 0};
  bool feed_connected = false;
  std::optional<bool> busy;  // unknown: none
};

// "bottomDistance": max(0, content height + bottom space - viewport height)
// - scroll, in single precision (the content height narrowed first).
float bottom_distance(const ObservationFacts& facts);

struct BenchmarkPlan {
  // Reads and checks the plan at `path` (at most 16 MiB, a regular file,
  // UTF-8 JSON), builds the run record with the clock origin `origin`, and
  // writes the "native-main" marker. The first failed check decides the
  // error; nothing is written then.
  static std::expected<Benchmark, std::string> load(std::string_view path, BenchInstant origin);
  // The same on a text already read, with the record's clock and sink given.
  static std::expected<Benchmark, std::string> load_text(std::string_view text, BenchInstant origin,
                                                         std::shared_ptr<const platform::Clock> clock,
                                                         MarkerSink sink);
  // The checks alone (steps 3-6), on a parsed document.
  static std::expected<void, std::string> check(k7_json::JsonRef plan);
};

// The plan record, the "native-main" marker's observation.
k7_json::JsonValue plan_record(const Benchmark& run, std::uint64_t pid);

// The marker line's text (line feed included), "elapsedNs" read now.
std::string benchmark_marker_line(const Benchmark& run, std::string_view event, k7_json::JsonRef observation);
// Builds the marker line and hands it to the record's sink.
void write_benchmark_marker(const Benchmark& run, std::string_view event, k7_json::JsonRef observation);

// The observation object, keys in their fixed order.
k7_json::JsonValue benchmark_observation(const Benchmark& run, const ObservationFacts& facts);

// Nanoseconds from `from` to `to`, 0 when `to` is earlier.
std::uint64_t elapsed_ns(BenchInstant from, BenchInstant to);

}  // namespace k7_diagnostics
