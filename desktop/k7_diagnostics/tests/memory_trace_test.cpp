// The memory trace on a fake clock and the submission tracker on fake GPU
// fences: its lines, windows, backlog and footprint events, and the
// footprint tool's output.
#include <gtest/gtest.h>

#include <sstream>

#include "client/k7_json/json.hpp"
#include "desktop/k7_diagnostics/memory_trace.hpp"
#include "gui/k7_gui/headless.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_diagnostics {
namespace {

using namespace std::chrono_literals;

// Reads the whole file anew on each call, so a test can look at the lines between frames. A line
// that does not parse fails the test and is left out of the result.
std::vector<k7_json::JsonValue> json_lines(const std::filesystem::path& p) {
  std::vector<k7_json::JsonValue> out;
  std::istringstream in(k7_testing::read_bytes(p));
  for (std::string l; std::getline(in, l);) {
    auto v = k7_json::parse_json(l);
    EXPECT_TRUE(v) << l;
    if (v) out.push_back(std::move(*v));
  }
  return out;
}

// Returns the keys in the order members() yields them, so the tests can compare key order as well
// as presence.
std::vector<std::string> keys_of(k7_json::JsonRef v) {
  std::vector<std::string> out;
  for (const auto& m : v.members()) out.emplace_back(m.key);
  return out;
}

// Stands in for the GPU: completions are whatever the test sets. A wait is only recorded and
// returns at once, so it neither slows the test nor shrinks the backlog.
class FakeFences final : public k7_gui::GpuSubmissions {
 public:
  std::uint64_t finish_next = 0;  // completions the next poll reports
  std::vector<double> waits;
  // The exchange clears the number, so each completion is reported only once, as the tracker adds
  // up what it gets.
  std::uint64_t take_completed() override { return std::exchange(finish_next, 0); }
  void wait_oldest(double seconds) override { waits.push_back(seconds); }
};

struct MemoryRig {
  k7_testing::ScratchDir dir;
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  k7_gui::HeadlessDriver gui;
  std::optional<MemoryTrace> trace;
  SubmissionTracker tracker;
  FakeFences fences;

  MemoryRig() {
    MemoryTraceSettings s;
    s.path = (dir / "m.jsonl").string();
    s.open_path = "/p/picture.png";
    // No file exists at this path, so no sampler thread starts and the footprint cells change only
    // when a test stores into them.
    s.footprint_tool = (dir / "no-tool").string();
    s.pid = 77;
    trace = MemoryTrace::create(s, clock);
    gui.gui().set_gpu_submissions(&fences);
  }
  // By default a frame submits one and finishes one, which keeps the backlog at 0; passing 0 for
  // finished makes it grow by one per frame.
  void frame(std::chrono::nanoseconds step, std::uint64_t finished = 1) {
    clock->advance(step);
    // Must be set before track_submission, which collects the completions in the same call.
    fences.finish_next = finished;
    const std::uint64_t in_flight = MemoryTrace::track_submission(tracker, gui.gui());
    trace->sample_frame(gui.gui(), tracker, in_flight, [] { return std::string(R"({"session":null})"); });
  }
  std::vector<k7_json::JsonValue> lines() { return json_lines(dir / "m.jsonl"); }
};

TEST(MemoryTrace, StartThenASampleEveryTwoSeconds) {
  MemoryRig rig;
  ASSERT_TRUE(rig.trace);
  // 119 frames over exactly 2.0 s: 59.5 rounds to 60.0.
  for (int i = 0; i < 118; ++i) rig.frame(std::chrono::nanoseconds(2'000'000'000 / 119));
  rig.frame(2s - std::chrono::nanoseconds(2'000'000'000 / 119) * 118);
  auto lines = rig.lines();
  // The start line written by create, then one sample.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(keys_of(lines[0]), (std::vector<std::string>{"event", "elapsedMs", "footprintMB", "peakFootprintMB",
                                                          "peakInFlight", "pid"}));
  EXPECT_EQ(lines[0].get("pid").as_unsigned(), 77u);
  EXPECT_EQ(lines[0].get("elapsedMs").as_unsigned(), 0u);
  EXPECT_EQ(lines[1].get("event").as_string(), "sample");
  EXPECT_EQ(keys_of(lines[1]),
            (std::vector<std::string>{"event", "elapsedMs", "footprintMB", "peakFootprintMB", "peakInFlight", "context",
                                      "textures", "textureMB", "windowFrames", "windowFps", "windowPeakInFlight",
                                      "inFlight", "guardWaits", "visible"}));
  EXPECT_EQ(lines[1].get("windowFrames").as_unsigned(), 119u);
  // Compares the text rather than the number, which also fixes the written form with its decimal
  // place.
  EXPECT_EQ(k7_json::to_json_text(lines[1].get("windowFps")), "60.0");
  EXPECT_EQ(lines[1].get("elapsedMs").as_unsigned(), 2000u);
  EXPECT_EQ(lines[1].get("context"), *k7_json::parse_json(R"({"session":null})"));
  EXPECT_EQ(lines[1].get("visible"), *k7_json::parse_json("[null,null,null]"));
  // The window starts again: 1.9 s more writes nothing.
  for (int i = 0; i < 19; ++i) rig.frame(100ms);
  EXPECT_EQ(rig.lines().size(), 2u);
}

TEST(MemoryTrace, BacklogThresholdsOncePerRun) {
  MemoryRig rig;
  // A stalled GPU: nothing finishes, one more in flight each frame.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;  // in flight, threshold
  // The 70 frames take only 70 ms, so no window ends and the only lines after the start are
  // backlog events.
  for (int i = 0; i < 70; ++i) rig.frame(1ms, 0);
  for (const auto& l : rig.lines())
    if (l.get("event").as_string() == "gpu-backlog")
      seen.emplace_back(*l.get("inFlight").as_unsigned(), *l.get("threshold").as_unsigned());
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{16, 16}, {64, 64}}));
  // Every frame past 8 in flight waited 250 ms on the oldest fence.
  EXPECT_EQ(rig.tracker.guard_waits, 62u);
  ASSERT_FALSE(rig.fences.waits.empty());
  EXPECT_EQ(rig.fences.waits.front(), 0.25);
}

TEST(MemoryTrace, BacklogJumpReportsTheHighestThresholdReached) {
  MemoryRig rig;
  // Setting the counter directly avoids running hundreds of frames; track_submission adds the last
  // one.
  rig.tracker.submitted = 299;  // the next frame makes 300 in flight
  rig.frame(2s, 0);             // and ends the window in the same frame
  auto lines = rig.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].get("event").as_string(), "gpu-backlog");
  // One event for the highest threshold passed; 16 and 64 are used up without lines of their own.
  EXPECT_EQ(lines[1].get("threshold").as_unsigned(), 256u);
  EXPECT_EQ(lines[2].get("event").as_string(), "sample");
  // The sample of the same frame carries the threshold too, since both lines are built from the
  // same text.
  EXPECT_EQ(lines[2].get("threshold").as_unsigned(), 256u);
  // The frame below adds one more: 300 + 700 + 1 = 1001.
  rig.tracker.submitted += 700;  // 1001 in flight: below 1024, nothing
  rig.frame(1ms, 0);
  EXPECT_EQ(rig.lines().size(), 3u);
  // 1001 + 30 + 1 = 1032, which passes 1024.
  rig.tracker.submitted += 30;
  rig.frame(1ms, 0);
  EXPECT_EQ(rig.lines().back().get("threshold").as_unsigned(), 1024u);
}

TEST(MemoryTrace, FootprintJumpMovesTheBaseline) {
  MemoryRig rig;
  // The first non-zero reading only sets the baseline, so the frame after it writes nothing.
  rig.trace->footprint()->store(std::uint64_t{200} << 20);
  rig.frame(1ms);
  // The limit is 200 + 64 = 264 MiB, so 270 is a jump and becomes the new baseline.
  rig.trace->footprint()->store(std::uint64_t{270} << 20);
  // With no sampler running, the peak has to be set by hand.
  rig.trace->peak_footprint()->store(std::uint64_t{270} << 20);
  rig.frame(1ms);
  // Measured from 270 the growth is only 30 MiB, so no line follows. Had the baseline stayed at
  // 200, this would be a second jump.
  rig.trace->footprint()->store(std::uint64_t{300} << 20);
  rig.frame(1ms);
  auto lines = rig.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].get("event").as_string(), "footprint-jump");
  EXPECT_EQ(lines[1].get("sinceLastMB").as_unsigned(), 70u);
  EXPECT_EQ(lines[1].get("footprintMB").as_unsigned(), 270u);
  EXPECT_EQ(lines[1].get("peakFootprintMB").as_unsigned(), 270u);
}

TEST(MemoryTrace, OpenPathIsTakenOnceAfterThreeWholeSeconds) {
  MemoryRig rig;
  // Truncated to whole seconds this is 2, one millisecond short of being due.
  rig.clock->advance(2999ms);
  EXPECT_FALSE(rig.trace->take_due_open_path());
  rig.clock->advance(1ms);
  EXPECT_EQ(rig.trace->take_due_open_path(), "/p/picture.png");
  EXPECT_FALSE(rig.trace->take_due_open_path());
}

TEST(MemoryTrace, TrackerWithoutGpuStateCountsNothing) {
  // This driver is given no fences, so the tracker must return 0 and leave its counters untouched.
  k7_gui::HeadlessDriver gui;
  SubmissionTracker tracker;
  EXPECT_EQ(MemoryTrace::track_submission(tracker, gui.gui()), 0u);
  EXPECT_EQ(tracker.submitted, 0u);
  tracker.submitted = 3;
  // More completions than submissions must read as 0, not wrap around.
  tracker.completed->store(5);
  EXPECT_EQ(tracker.in_flight(), 0u);
}

TEST(MemoryTrace, FootprintOutputs) {
  struct Row {
    std::string output;
    std::optional<std::uint64_t> bytes;
  };
  // A result of 0 differs from none: -4 MB is readable and becomes 0, while an unknown unit such
  // as TB is refused. 1.5 GB is 1.5 × 2^30 bytes, written here as 3 × 2^29. Where the marker
  // occurs twice, the first one counts.
  const std::vector<Row> rows = {
      {"pid 5\nFootprint: 512 B\n", 512},
      {"Footprint: 3 KB", 3072},
      {"x Footprint: 12 MB (peak 20 MB)", std::uint64_t{12} << 20},
      {"Footprint: 1.5 GB", std::uint64_t{3} << 29},
      {"Footprint: 2 GB\nFootprint: 1 B", std::uint64_t{2} << 30},
      {"Footprint: -4 MB", 0},
      {"Footprint: 1e30 GB", UINT64_MAX},
      {"Footprint: 12 TB", std::nullopt},
      {"Footprint: twelve MB", std::nullopt},
      {"Footprint: 12", std::nullopt},
      {"Footprint: nan MB", std::nullopt},
      {"footprint: 12 MB", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_footprint(row.output), row.bytes) << row.output;
}

TEST(MemoryTrace, FakeToolIsReadWithACap) {
  k7_testing::ScratchDir dir;
  const auto tool = dir / "footprint";
  // The tool is called with -p and then the pid, so $2 is the pid. That line comes first to show
  // that the marker need not open the output.
  k7_testing::write_bytes(tool, "#!/bin/sh\necho \"pid $2\"\necho 'Footprint: 7 MB'\n");
  // The script needs its execute bit to be started as a program.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  EXPECT_EQ(read_process_footprint(tool.string(), 12), std::uint64_t{7} << 20);
  // A tool that floods its output: only the first 64 KiB are read.
  const auto flood = dir / "flood";
  // A million x characters come before the marker, which puts it far beyond the 65,536 bytes kept,
  // so nothing can be parsed.
  k7_testing::write_bytes(flood, "#!/bin/sh\nhead -c 1000000 /dev/zero | tr '\\0' x\necho 'Footprint: 7 MB'\n");
  std::filesystem::permissions(flood, std::filesystem::perms::owner_all);
  EXPECT_EQ(read_process_footprint(flood.string(), 12), std::nullopt);
  EXPECT_EQ(read_process_footprint((dir / "missing").string(), 12), std::nullopt);
}

TEST(MemoryTrace, UnwritablePathIsNoTrace) {
  k7_testing::ScratchDir dir;
  MemoryTraceSettings s;
  s.path = (dir / "missing" / "m.jsonl").string();
  // create opens the file before anything else, so a failure here returns before any sampler
  // thread could start.
  EXPECT_FALSE(MemoryTrace::create(s));
}

}  // namespace
}  // namespace k7_diagnostics
