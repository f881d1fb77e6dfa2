// The traces' cost: a stream-trace record attempt while off, records per
// second while on (several threads), and the frame and memory traces' work
// per frame on a headless GUI.
//
//   build/bench/trace_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "client/k7_stream_trace/file_trace.hpp"
#include "desktop/k7_diagnostics/frame_trace.hpp"
#include "desktop/k7_diagnostics/memory_trace.hpp"
#include "gui/k7_gui/headless.hpp"

namespace {

std::string scratch_file(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))).string();
}

void BM_StreamTraceOff(benchmark::State& state) {
  k7_stream_trace::FileTrace trace(k7_stream_trace::FileTraceSetup{.path = [] { return std::optional<std::string>(); }});
  for (auto _ : state) trace.record_frame("client", "heartbeat");
}
BENCHMARK(BM_StreamTraceOff);

// Records per second over all threads (items_per_second).
void BM_StreamTraceOn(benchmark::State& state) {
  static std::shared_ptr<k7_stream_trace::FileTrace> trace;
  static std::string path = scratch_file("k7-trace-bench-stream");
  if (state.thread_index() == 0)
    trace = std::make_shared<k7_stream_trace::FileTrace>(
        k7_stream_trace::FileTraceSetup{.path = [] { return std::optional<std::string>(path); }});
  const platform::SteadyTime started = std::chrono::steady_clock::now();
  for (auto _ : state) trace->record_page("engine", "page", 240, started);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    trace.reset();
    std::filesystem::remove(path);
  }
}
BENCHMARK(BM_StreamTraceOn)->Threads(1)->Threads(4)->UseRealTime();

// One frame's note_input + record_frame in a recorded phase.
void BM_FrameTraceFrame(benchmark::State& state) {
  const bool raw = state.range(0) != 0;
  auto clock = std::make_shared<platform::FakeClock>();
  k7_diagnostics::FrameTraceSettings s;
  s.path = scratch_file("k7-trace-bench-frame");
  if (raw) s.raw_path = scratch_file("k7-trace-bench-raw");
  auto trace = k7_diagnostics::FrameTrace::create(s, clock);
  k7_gui::HeadlessDriver gui;
  clock->advance(std::chrono::seconds(6));
  std::vector<k7_gui::InputEvent> input;
  for (auto _ : state) {
    clock->advance(std::chrono::microseconds(50));  // 60,000 frames stay within the first phase (6 s to 9 s)
    input.clear();
    trace->note_input(gui.gui(), input);
    if (trace->wants_tag()) trace->set_tag(R"({"messages":0,"text":0,"parts":0,"activity":null,"events":0})");
    trace->record_frame(gui.gui(), 1.0);
    if (trace->phase() > 0) state.SkipWithError("phase ended");
  }
  std::filesystem::remove(s.path);
  if (s.raw_path) std::filesystem::remove(*s.raw_path);
}
BENCHMARK(BM_FrameTraceFrame)->Arg(0)->Arg(1)->Iterations(60000);

// Memory trace frames: the tracking and the cheap sample of a frame that
// writes no line (0), or a frame that writes a "sample" line (1).
void BM_MemoryTraceFrame(benchmark::State& state) {
  const bool line = state.range(0) != 0;
  auto clock = std::make_shared<platform::FakeClock>();
  k7_diagnostics::MemoryTraceSettings s;
  s.path = scratch_file("k7-trace-bench-memory");
  auto trace = k7_diagnostics::MemoryTrace::create(s, clock);
  k7_gui::HeadlessDriver gui;
  k7_diagnostics::SubmissionTracker tracker;
  for (auto _ : state) {
    if (line) clock->advance(std::chrono::seconds(2));
    const std::uint64_t in_flight = k7_diagnostics::MemoryTrace::track_submission(tracker, gui.gui());
    trace->sample_frame(gui.gui(), tracker, in_flight, [] {
      return std::string(R"({"session":"ses_1","messages":300,"textKB":120,"busy":false,"viewer":null,"terminals":1})");
    });
  }
  std::filesystem::remove(s.path);
}
BENCHMARK(BM_MemoryTraceFrame)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
