// The stream trace that writes its capture file: one compact JSON object per
// line, its payload keys first, then "stage", "kind", "timeMs", "pid" and
// "seq". The file is opened lazily, at the first record attempt of any
// thread, for appending (created 0600 when missing, never truncated), and
// stays open until the process ends; each line goes to it in one write.
//
//   auto trace = k7_stream_trace::process_trace();   // QUILLMARSH_STREAM_TRACE
//   options.trace = trace;
//
// An unset path leaves the trace off without a word. A path that cannot be
// opened says kOpenFailedText once on standard error; the first failed write
// says kWriteFailedText once; both leave the trace off for good.
//
// Thread safety: every record may come from any thread; one mutex orders the
// lines, so "seq" is gapless and increasing in file order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/k7_stream_trace/stream_trace.hpp"

namespace k7_stream_trace {

inline constexpr std::string_view kStreamTraceVariable = "QUILLMARSH_STREAM_TRACE";
inline constexpr std::string_view kOpenFailedText = "Stream trace open failed; this capture is incomplete";
inline constexpr std::string_view kWriteFailedText = "Stream trace write failed; this capture is incomplete";

// Where a file trace finds its path and its outside world; the defaults are
// the process's own (environment, clocks, pid, the file and standard error).
struct FileTraceSetup {
  // The capture file's path; nullopt leaves the trace off.
  std::function<std::optional<std::string>()> path;
  // Monotonic time for durations, wall milliseconds for "timeMs".
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
  std::uint64_t pid = 0;  // 0: getpid()
  // Writes one whole line to the open file; false is a write error.
  std::function<bool(int fd, std::string_view line)> write;
  // Writes one line (line feed included) to standard error.
  std::function<void(std::string_view line)> error;
};

class FileTrace final : public StreamTrace {
 public:
  explicit FileTrace(FileTraceSetup setup);
  ~FileTrace() override;
  FileTrace(const FileTrace&) = delete;
  FileTrace& operator=(const FileTrace&) = delete;

  void record_page(std::string_view stage, std::string_view kind, std::size_t rows,
                   platform::SteadyTime started) override;
  void record_event(std::string_view kind, k7_json::JsonRef event, std::uint64_t generation) override;
  void record_frame(std::string_view stage, std::string_view kind) override;
  void record_resnapshot(std::string_view stage, std::string_view kind, std::size_t rows,
                         platform::SteadyTime reads_done) override;
  void record_load(std::string_view stage, std::string_view kind, std::string_view session_id,
                   std::chrono::duration<double, std::milli> connect, platform::SteadyTime started) override;
  void record_part_delta(std::string_view stage, std::string_view kind, std::string_view session_id,
                         std::string_view message_id, std::string_view delta) override;
  void record_content(std::string_view stage, std::string_view kind, std::string_view session_id,
                      std::string_view message_id) override;
  void record_message(std::string_view stage, std::string_view kind, std::string_view session_id,
                      std::string_view message_id) override;
  void record_busy(std::string_view stage, std::string_view kind, std::string_view session_id) override;

  // Opens the file when no record attempt has yet; true while writing.
  bool active();

 private:
  enum State : int { Unopened = 0, Off = 1, On = 2 };
  // The trace's state, opening it on the first call. Cost while off: one
  // atomic load.
  bool ready() {
    int s = state_.load(std::memory_order_acquire);
    if (s == Unopened) [[unlikely]] s = open_once();
    return s == On;
  }
  int open_once();
  // Takes the lock, numbers the record, lets `payload` write its keys into
  // the line, closes it with the five common keys and writes it.
  template <class Payload>
  void write_record(std::string_view stage, std::string_view kind, Payload&& payload);
  double ms_since(platform::SteadyTime t) const;

  FileTraceSetup setup_;
  std::atomic<int> state_{Unopened};
  std::once_flag once_;
  std::mutex mutex_;
  int fd_ = -1;
  std::uint64_t seq_ = 0;
  bool failed_ = false;
  std::string line_;  // reused under the mutex
};

// The process's trace, configured from QUILLMARSH_STREAM_TRACE at its first
// record attempt. Never null; the same object for the whole process.
std::shared_ptr<FileTrace> process_trace();

// The trace the desktop program's UI records go to: the process trace,
// unless a test has put another in its place with ScopedUiTrace.
StreamTrace& ui_trace();

// Tests: routes the UI records to `trace` while it lives.
class ScopedUiTrace {
 public:
  explicit ScopedUiTrace(std::shared_ptr<StreamTrace> trace);
  ~ScopedUiTrace();
  ScopedUiTrace(const ScopedUiTrace&) = delete;
  ScopedUiTrace& operator=(const ScopedUiTrace&) = delete;

 private:
  std::shared_ptr<StreamTrace> trace_;
  StreamTrace* previous_;
};

// Unicode scalar values of UTF-8 `text` (each byte that starts no sequence
// of a valid form counts as one).
std::uint64_t scalar_count(std::string_view text);

// A monotonic duration in milliseconds as the trace writes it:
// (whole seconds + nanoseconds / 1e9) × 1000.
double trace_ms(std::chrono::nanoseconds d);

}  // namespace k7_stream_trace
