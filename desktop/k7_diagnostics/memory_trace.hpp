// The memory trace and the GPU submission tracker.
//
// The tracker runs in every window frame, trace or not: it counts the
// frames submitted to the GPU and the ones the GPU finished, and when more
// than 8 are in flight it holds the UI thread (up to 250 ms) on the oldest.
//
// The trace (QUILLMARSH_MEMORY_TRACE) writes JSON lines: "start", then a
// "sample" about every 2 s, a "gpu-backlog" when the backlog first reaches
// 16, 64, 256, 1024 or 4096, and a "footprint-jump" when the footprint grows
// by 64 MiB. A sampler thread reads the footprint once a second through the
// footprint tool, only when that tool exists (checked once); otherwise the
// footprint stays 0.
//
//   auto in_flight = MemoryTrace::track_submission(app.submissions, ctx);
//   if (trace) trace->sample_frame(ctx, app.submissions, in_flight, context_json);
//
// UI thread only, except the two footprint cells the sampler writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/k7_diagnostics/trace_file.hpp"
#include "gui/k7_gui/context.hpp"
#include "platform/clock.hpp"

namespace k7_diagnostics {

struct SubmissionTracker {
  // Finished submissions (the shared cell counts completions).
  std::shared_ptr<std::atomic<std::uint64_t>> completed = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t submitted = 0;
  std::uint64_t guard_waits = 0;
  // submitted − completed, 0 when completed is larger.
  std::uint64_t in_flight() const;
};

struct MemoryTraceSettings {
  std::string path;
  std::optional<std::string> open_path;  // a file the viewer opens after 3 s
  std::string footprint_tool = "/usr/bin/footprint";
  std::uint64_t pid = 0;  // 0: this process
};

class MemoryTrace {
 public:
  static constexpr std::uint64_t kBacklogThresholds[5] = {16, 64, 256, 1024, 4096};
  static constexpr std::uint64_t kJumpBytes = std::uint64_t{64} << 20;

  // From QUILLMARSH_MEMORY_TRACE and _OPEN; none when unset or the file
  // cannot be created.
  static std::optional<MemoryTrace> from_env();
  static std::optional<MemoryTrace> create(const MemoryTraceSettings& settings,
                                           std::shared_ptr<const platform::Clock> clock = platform::system_clock());

  // Counts this frame's submission and the finished ones; the guard waits
  // when more than 8 are in flight. 0 and no change without GPU state.
  static std::uint64_t track_submission(SubmissionTracker& tracker, k7_gui::GuiContext& ctx);
  // The per-frame step of a rendered pass; `context` builds the "context"
  // object (called only on frames that write a line).
  void sample_frame(k7_gui::GuiContext& ctx, const SubmissionTracker& tracker, std::uint64_t in_flight,
                    const std::function<std::string()>& context);
  // Writes one line: the common keys, then `extra`'s members (an object's
  // compact text; anything else adds nothing).
  void write_event(std::string_view event, std::string_view extra);

  // The file to open in the viewer, once, on the first call at or after 3
  // whole seconds from the start.
  std::optional<std::string> take_due_open_path();

  // The footprint cells the sampler thread writes (bytes).
  const std::shared_ptr<std::atomic<std::uint64_t>>& footprint() const { return footprint_; }
  const std::shared_ptr<std::atomic<std::uint64_t>>& peak_footprint() const { return peak_footprint_; }

 private:
  MemoryTrace(TraceFile file, std::shared_ptr<const platform::Clock> clock) : file_(std::move(file)), clock_(std::move(clock)) {}

  std::optional<std::string> open_path_;
  platform::SteadyTime started_{}, window_started_{};
  std::shared_ptr<std::atomic<std::uint64_t>> footprint_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> peak_footprint_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  TraceFile file_;
  std::shared_ptr<const platform::Clock> clock_;
  std::size_t next_threshold_ = 0;
  std::uint64_t window_frames_ = 0;
  std::uint64_t footprint_baseline_ = 0;
  std::uint64_t peak_in_flight_ = 0;
  std::uint64_t window_peak_in_flight_ = 0;
};

// The footprint in bytes from the footprint tool's output: the number and
// unit (B, KB, MB, GB) after the first "Footprint: "; saturates at the
// 64-bit maximum, a negative number gives 0; none when unreadable.
std::optional<std::uint64_t> parse_footprint(std::string_view output);
// Runs `tool` -p pid and parses at most 64 KiB of its output.
std::optional<std::uint64_t> read_process_footprint(const std::string& tool, std::uint64_t pid);
// The sampler thread's body: reads the footprint every second until either
// cell is gone.
void memory_footprint_sampler(std::weak_ptr<std::atomic<std::uint64_t>> footprint,
                              std::weak_ptr<std::atomic<std::uint64_t>> peak, std::string tool, std::uint64_t pid);
// "windowFps": frames per second rounded half away from zero.
double window_fps(std::uint64_t frames, double seconds);

}  // namespace k7_diagnostics
