// The capture file of the stream trace: its lines byte for byte, its
// numbering across threads and runs, and the one line it says on failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "client/k7_stream_trace/file_trace.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_stream_trace {
namespace {

using namespace std::chrono_literals;

// Collects what a trace reports as errors. The sink keeps a pointer to this object, so a Said must
// outlive the trace using it; the tests declare it first. The mutex is there because a trace may
// report from whichever thread meets the failure.
struct Said {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view l) {
      std::lock_guard lock(mutex);
      lines.emplace_back(l);
    };
  }
};

// Leaves write empty, so the trace uses its own writer on a real file, while errors go to `said`
// instead of standard error. The pid is non-zero because 0 would be replaced by the real one, and
// a nullopt path gives a trace that is off.
FileTraceSetup setup_at(std::optional<std::string> path, Said& said,
                        std::shared_ptr<const platform::Clock> clock = platform::system_clock(),
                        std::uint64_t pid = 4242) {
  FileTraceSetup s;
  s.path = [path] { return path; };
  s.clock = std::move(clock);
  s.pid = pid;
  s.error = said.sink();
  return s;
}

// Line feeds are dropped, and a last line without one would still be counted; tests that care
// about the final feed compare the raw bytes instead.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(StreamTraceFile, UnsetWritesNothingAndSaysNothing) {
  k7_testing::ScratchDir dir;
  Said said;
  FileTrace trace(setup_at(std::nullopt, said));
  trace.record_frame("client", "heartbeat");
  trace.record_busy("ui", "progress", "ses_1");
  // The records above have already settled the state as Off, so this reads the outcome and opens
  // nothing.
  EXPECT_FALSE(trace.active());
  EXPECT_TRUE(k7_testing::names_in(dir.path()).empty());
  EXPECT_TRUE(said.lines.empty());
}

// Eight threads race for the first attempt. One of them runs the open and reports its failure; the
// others wait for it and then find the trace off, so 800 records produce a single message.
TEST(StreamTraceFile, OpenFailureIsSaidOnceWhateverTheThreads) {
  k7_testing::ScratchDir dir;
  Said said;
  // Opening with O_CREAT makes a missing file but not a missing folder, so this path cannot be
  // opened.
  auto path = (dir.path() / "no-such-dir" / "st.jsonl").string();
  FileTrace trace(setup_at(path, said));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k) trace.record_frame("client", "heartbeat");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(said.lines, std::vector<std::string>{std::string(kOpenFailedText) + "\n"});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-dir"));
  // An empty path is no file either.
  Said said2;
  // An empty string is still a value, unlike nullopt, so it gets as far as open(), fails there and
  // is reported.
  FileTrace empty(setup_at(std::string(), said2));
  empty.record_frame("client", "heartbeat");
  EXPECT_EQ(said2.lines.size(), 1u);
}

// Guards the locking in write_record: 8 threads of 10,000 records must give 80,000 lines that each
// parse, with no number skipped, repeated or out of place.
TEST(StreamTraceFile, ThreadsShareOneGaplessSequenceOfWholeLines) {
  k7_testing::ScratchDir dir;
  Said said;
  auto path = dir.path() / "st.jsonl";
  {
    FileTrace trace(setup_at(path.string(), said));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        // The start time is a default one, so "ms" has no useful value here and is not checked.
        for (int k = 0; k < 10000; ++k) trace.record_page("engine", "page", static_cast<std::size_t>(i), platform::SteadyTime{});
      });
    for (auto& t : threads) t.join();
  }
  auto lines = lines_of(k7_testing::read_bytes(path));
  ASSERT_EQ(lines.size(), 80000u);
  std::uint64_t last_time = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto v = k7_json::parse_json(lines[i]);
    ASSERT_TRUE(v) << lines[i];
    // Numbering starts at 1, so the line at index 0 carries 1 and the last one 80,000.
    EXPECT_EQ(v->get("seq").as_unsigned(), i + 1);
    auto time = v->get("timeMs").as_unsigned().value_or(0);
    // Holds because the wall clock is read under the same lock that orders the lines; it does
    // assume that the system clock is not set back during the run.
    EXPECT_GE(time, last_time);
    last_time = time;
  }
  EXPECT_TRUE(said.lines.empty());
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask strips the file type bits and leaves the permissions, which must give nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Two traces, one after the other, stand for two runs of the program. The counter belongs to the
// object and restarts at 1, while the append mode keeps the earlier lines, so the pid is what
// tells the runs apart.
TEST(StreamTraceFile, SecondRunAppendsAndCountsAgain) {
  k7_testing::ScratchDir dir;
  Said said;
  auto path = (dir.path() / "st.jsonl").string();
  auto clock = std::make_shared<platform::FakeClock>();
  for (std::uint64_t pid : {11u, 12u}) {
    FileTrace run(setup_at(path, said, clock, pid));
    run.record_frame("client", "heartbeat");
    run.record_frame("client", "heartbeat");
  }
  // The fake clock is not advanced in this test, so the four lines share one time.
  std::string wall = std::to_string(clock->wall_ms());
  auto line = [&](int pid, int seq) {
    return R"({"stage":"client","kind":"heartbeat","timeMs":)" + wall + R"(,"pid":)" + std::to_string(pid) +
           R"(,"seq":)" + std::to_string(seq) + "}";
  };
  EXPECT_EQ(lines_of(k7_testing::read_bytes(path)),
            (std::vector<std::string>{line(11, 1), line(11, 2), line(12, 1), line(12, 2)}));
}

// Each row makes one record in a fresh file and compares the whole file with the expected text, so
// key order, number format and the final line feed are all fixed by it.
TEST(StreamTraceFile, EachOperationWritesItsPayload) {
  auto event = k7_json::parse_json(
      R"({"id":"evt_1","type":"message.part.delta","data":{"sessionID":"ses_1","assistantMessageID":"msg_2"}})");
  // The numeric id must come out as null rather than as 7 or "7".
  auto partial = k7_json::parse_json(R"({"id":7,"type":"session.idle","data":{"sessionID":"ses_1"}})");
  // Here the id is missing and "data" is an array, so three of the keys are null.
  auto no_data = k7_json::parse_json(R"({"type":"server.connected","data":[1]})");
  ASSERT_TRUE(event && partial && no_data);
  auto clock = std::make_shared<platform::FakeClock>();
  // Since the fake clock stands still, a start of t0 - 12ms is measured as exactly 12.0 and the
  // durations can be compared as text.
  const platform::SteadyTime t0 = clock->now();
  struct Row {
    std::string name;
    std::function<void(FileTrace&)> record;
    std::string payload;  // the line up to the common keys
    std::string stage, kind;
  };
  std::vector<Row> rows = {
      {"received", [&](FileTrace& t) { t.record_event("received", *event, 3); },
       R"("generation":3,"eventID":"evt_1","eventType":"message.part.delta","sessionID":"ses_1","assistantMessageID":"msg_2",)",
       "client", "received"},
      {"applied without ids", [&](FileTrace& t) { t.record_event("applied", *partial, 0); },
       R"("generation":0,"eventID":null,"eventType":"session.idle","sessionID":"ses_1","assistantMessageID":null,)",
       "client", "applied"},
      {"data not an object", [&](FileTrace& t) { t.record_event("received", *no_data, 1); },
       R"("generation":1,"eventID":null,"eventType":"server.connected","sessionID":null,"assistantMessageID":null,)",
       "client", "received"},
      {"heartbeat", [&](FileTrace& t) { t.record_frame("client", "heartbeat"); }, "", "client", "heartbeat"},
      {"page", [&](FileTrace& t) { t.record_page("engine", "page", 240, t0 - 12ms); }, R"("rows":240,"ms":12.0,)",
       "engine", "page"},
      {"page fraction", [&](FileTrace& t) { t.record_page("engine", "page", 100, t0 - 3250us); },
       R"("rows":100,"ms":3.25,)", "engine", "page"},
      {"load", [&](FileTrace& t) { t.record_resnapshot("engine", "load", 300, t0 - 1500ms); },
       R"("rows":300,"parseEmitMs":1500.0,)", "engine", "load"},
      {"open", [&](FileTrace& t) { t.record_load("engine", "open", "ses_\"q\"", 20ms, t0 - 50ms); },
       R"("sessionID":"ses_\"q\"","connectMs":20.0,"loadMs":30.0,)", "engine", "open"},
      {"part delta", [&](FileTrace& t) { t.record_part_delta("ui", "progress", "ses_1", "msg_2", "h\xc3\xa9llo"); },
       R"("reason":"PartDelta","sessionID":"ses_1","assistantMessageID":"msg_2","chars":5,)", "ui", "progress"},
      {"content", [&](FileTrace& t) { t.record_content("ui", "progress", "ses_1", "msg_2"); },
       R"("reason":"Content","sessionID":"ses_1","assistantMessageID":"msg_2",)", "ui", "progress"},
      {"message", [&](FileTrace& t) { t.record_message("ui", "progress", "ses_1", "msg_3"); },
       R"("reason":"Message","sessionID":"ses_1","assistantMessageID":"msg_3",)", "ui", "progress"},
      {"busy", [&](FileTrace& t) { t.record_busy("ui", "progress", "ses_1"); }, R"("reason":"Busy","sessionID":"ses_1",)",
       "ui", "progress"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder and a new trace for each row keep "seq" at 1.
    k7_testing::ScratchDir dir;
    Said said;
    auto path = dir.path() / "st.jsonl";
    {
      FileTrace trace(setup_at(path.string(), said, clock, 9));
      row.record(trace);
    }
    // The payload text brings its own trailing comma, or is empty for a heartbeat, so it joins the
    // common keys directly.
    std::string expected = "{" + row.payload + R"("stage":")" + row.stage + R"(","kind":")" + row.kind +
                           R"(","timeMs":)" + std::to_string(clock->wall_ms()) + R"(,"pid":9,"seq":1})" + "\n";
    EXPECT_EQ(k7_testing::read_bytes(path), expected);
  }
}

TEST(StreamTraceFile, WriteFailureIsSaidOnceAndEndsTheCapture) {
  k7_testing::ScratchDir dir;
  Said said;
  auto path = dir.path() / "st.jsonl";
  auto setup = setup_at(path.string(), said);
  std::atomic<int> calls{0};
  std::atomic<bool> broken{false};
  // Replaces the trace's writer with one that can be made to fail and counts how often it is
  // reached.
  setup.write = [&](int fd, std::string_view line) {
    ++calls;
    if (broken) return false;
    return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  };
  FileTrace trace(std::move(setup));
  trace.record_frame("client", "heartbeat");
  broken = true;
  trace.record_frame("client", "heartbeat");
  broken = false;  // the disk recovers: still nothing more
  trace.record_frame("client", "heartbeat");
  trace.record_busy("ui", "progress", "ses_1");
  // One good write and one failed one; the two later records stop at the failed_ test before the
  // writer is called.
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(lines_of(k7_testing::read_bytes(path)).size(), 1u);
  EXPECT_EQ(said.lines, std::vector<std::string>{std::string(kWriteFailedText) + "\n"});
}

// Checks both halves of the override: the record made inside the scope lands in the test's file,
// and afterwards ui_trace() is a different object again.
TEST(StreamTraceFile, UiRecordsGoWhereTheTestPutsThem) {
  k7_testing::ScratchDir dir;
  Said said;
  auto path = dir.path() / "st.jsonl";
  auto trace = std::make_shared<FileTrace>(setup_at(path.string(), said));
  {
    ScopedUiTrace scoped(trace);
    ui_trace().record_busy("ui", "progress", "ses_1");
  }
  EXPECT_EQ(lines_of(k7_testing::read_bytes(path)).size(), 1u);
  // Asking for the process trace only creates the object; its file would be opened at a record
  // attempt, and none is made here.
  EXPECT_NE(&ui_trace(), trace.get());
}

TEST(StreamTraceFile, MillisecondsFromSecondsAndNanoseconds) {
  EXPECT_EQ(trace_ms(12ms), 12.0);
  EXPECT_EQ(trace_ms(3250us), 3.25);
  // One second and one nanosecond use both terms of the split. The expected value repeats the same
  // steps because another order of arithmetic could round differently under an exact comparison.
  EXPECT_EQ(trace_ms(std::chrono::nanoseconds(1'000'000'001)), (1.0 + 1.0 / 1e9) * 1000.0);
  EXPECT_EQ(trace_ms(0ns), 0.0);
}

}  // namespace
}  // namespace k7_stream_trace
