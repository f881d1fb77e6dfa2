// The plan through the program's start-up: every check's text, the order of
// the checks, unreadable files, and the "native-main" marker that a valid
// plan writes first on standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_diagnostics/benchmark_plan.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_app {
namespace {

namespace fs = std::filesystem;
using k7_json::JsonRef;

// Standard output (file descriptor 1) captured into a file while alive.
class StdoutCapture {
 public:
  // Points descriptor 1 itself at the file, so it catches direct writes to the descriptor as well
  // as stdio's. The flush comes first, or text already buffered by stdio would land in the file
  // instead of the real output. O_TRUNC lets each start in a test reuse the same path and still
  // begin empty.
  explicit StdoutCapture(const fs::path& file) : file_(file) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~StdoutCapture() { restore(); }
  // Puts the real output back before reading, because that step also flushes stdio's remaining
  // text into the file. The destructor then finds nothing left to do.
  std::string take() {
    restore();
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // May run twice, from take() and from the destructor; the second call returns at once. The flush
  // must come before dup2, while descriptor 1 still leads to the file, or buffered text would
  // escape to the real output.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path file_;
  // The duplicate of the real standard output, owned by this object; -1 once it has been restored
  // and closed.
  int saved_ = -1;
};

// What one start left behind. The members window_road and run are set only by the hook in start(),
// so they keep their defaults when start-up ends before the window stage.
struct PlanRun {
  int code = 0;
  std::string out, err;
  bool window_road = false;
  std::optional<k7_diagnostics::Benchmark> run;
};

class BenchmarkPlanStart : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of its statement, so the bytes are in the file before
  // the path is returned.
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
    return dir_.path() / name;
  }

  // Runs run_app_main inside the test process with a fixed argument list, in which only the plan
  // path varies. Both output streams are collected: standard error through the stream in env,
  // standard output through descriptor 1.
  PlanRun start(const fs::path& plan) {
    write("pw", "secret\n");
    PlanRun r;
    std::ostringstream err;
    StartupEnv env;
    env.args = {"--benchmark", plan.string(), "--endpoint", "http://127.0.0.1:1", "--password-file",
                (dir_.path() / "pw").string(), "--directory", dir_.path().string()};
    // Every variable reads as unset, so the environment of the machine running the test cannot
    // change the result.
    env.getenv = [](const char*) -> const char* { return nullptr; };
    env.current_dir = [this]() -> std::optional<fs::path> { return dir_.path(); };
    env.err = &err;
    // Stands in for opening the window: it notes that start-up got this far and reports success.
    // The benchmark is moved out so that a test can examine it after run_app_main has returned.
    env.window_road = [&r](StartPlan& p, const StartupEnv&) -> std::expected<void, StartError> {
      r.window_road = true;
      r.run = std::move(p.benchmark);
      return {};
    };
    StdoutCapture capture(dir_.path() / "stdout");
    r.code = run_app_main(env);
    r.out = capture.take();
    r.err = err.str();
    return r;
  }
  PlanRun start_text(const std::string& text) { return start(write("plan.json", text)); }

  k7_testing::ScratchDir dir_{"k7-bench-plan"};
};

// A session object with `n` ids counted as `count`.
std::string session(const std::string& id, int n, int count) {
  // The id list and the stated count are independent, so a row can make them disagree:
  // session("ses_a", 4, 3) lists ses_a_m0 to ses_a_m3 but claims 3 source messages.
  std::string ids;
  for (int i = 0; i < n; ++i) ids += fmt::format("{}\"{}_m{}\"", i ? "," : "", id, i);
  return fmt::format(R"({{"id":"{}","messageIDs":[{}],"sourceMessages":{}}})", id, ids, count);
}
std::string two_sessions() { return "[" + session("ses_a", 3, 3) + "," + session("ses_b", 2, 2) + "]"; }
// The idle member brings its own leading comma, so an empty string leaves it out entirely and one
// string can carry the key twice.
std::string plan_with(const std::string& sessions, const std::string& idle_member) {
  return "{\"sessions\":" + sessions + idle_member + "}";
}

// The whole of standard error for a failed start: the prefix, the message in quotes and one
// newline.
std::string error_text(std::string_view text) { return "Error: " + k7_json::debug_quoted(text) + "\n"; }

TEST_F(BenchmarkPlanStart, EveryFailedCheckNamesItsRuleAndWritesNothing) {
  const std::string sessions_text(k7_diagnostics::kPlanSessionsText);
  const std::string idle_text(k7_diagnostics::kPlanIdleText);
  const std::string required(k7_diagnostics::kPlanSessionsRequiredText);
  const std::string good_idle = ",\"idleMs\":1000";
  struct Row {
    std::string plan, error;
  };
  // Session rows cover a wrong container type, one or three sessions instead of two, a repeated
  // id, 4 ids against a count of 3, an empty id list, and members of the wrong type. In the idle
  // rows, 999 and 30001 lie just outside the accepted range, while 1500.0 and 1e3 lie inside it by
  // value and fail for not being written as plain integers.
  const std::vector<Row> rows = {
      {"{\"idleMs\":1000}", required},
      {R"({"sessions":{},"idleMs":1000})", required},
      {R"({"sessions":"two","idleMs":1000})", required},
      {plan_with("[" + session("ses_a", 1, 1) + "]", good_idle), sessions_text},
      {plan_with("[" + session("ses_a", 1, 1) + "," + session("ses_b", 1, 1) + "," + session("ses_c", 1, 1) + "]",
                 good_idle),
       sessions_text},
      {plan_with("[" + session("ses_a", 1, 1) + "," + session("ses_a", 2, 2) + "]", good_idle), sessions_text},
      {plan_with("[" + session("ses_a", 4, 3) + "," + session("ses_b", 1, 1) + "]", good_idle), sessions_text},
      {plan_with(R"([{"id":"ses_a","messageIDs":[],"sourceMessages":0},)" + session("ses_b", 1, 1) + "]", good_idle),
       sessions_text},
      {plan_with(R"([{"id":"ses_a","messageIDs":["m",7],"sourceMessages":2},)" + session("ses_b", 1, 1) + "]",
                 good_idle),
       sessions_text},
      {plan_with(R"([{"id":"","messageIDs":["m"],"sourceMessages":1},)" + session("ses_b", 1, 1) + "]", good_idle),
       sessions_text},
      {plan_with(R"([{"id":"ses_a","messageIDs":["m"],"sourceMessages":1.0},)" + session("ses_b", 1, 1) + "]",
                 good_idle),
       sessions_text},
      {plan_with(R"([7,)" + session("ses_b", 1, 1) + "]", good_idle), sessions_text},
      {plan_with(two_sessions(), ",\"idleMs\":999"), idle_text},
      {plan_with(two_sessions(), ",\"idleMs\":30001"), idle_text},
      {plan_with(two_sessions(), ",\"idleMs\":-5"), idle_text},
      {plan_with(two_sessions(), ",\"idleMs\":1500.0"), idle_text},
      {plan_with(two_sessions(), ",\"idleMs\":1e3"), idle_text},
      {plan_with(two_sessions(), ",\"idleMs\":\"1000\""), idle_text},
      {plan_with(two_sessions(), ""), idle_text},
      // The sessions are checked before the idle time.
      {plan_with("[" + session("ses_a", 1, 1) + "]", ",\"idleMs\":5"), sessions_text},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plan);
    const PlanRun r = start_text(row.plan);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, error_text(row.error));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.window_road);
  }
}

TEST_F(BenchmarkPlanStart, UnreadableAndHostilePlanFilesFailBeforeAnyOutput) {
  // A plain blocking open for reading waits for a writer, and this fifo has none. The row
  // therefore also requires the refusal to come without such a wait.
  ASSERT_EQ(::mkfifo((dir_.path() / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir_.path() / "folder");
  {
    // Larger than the cap, without writing it: a sparse file.
    std::ofstream(dir_.path() / "huge.json", std::ios::binary) << "{";
    // One byte over 16 MiB: 16,777,217 bytes.
    fs::resize_file(dir_.path() / "huge.json", (std::size_t{16} << 20) + 1);
  }
  // In UTF-8 the byte E9 starts a three-byte sequence, and the quote after it cannot continue one.
  write("latin1.json", "{\"sessions\":\"caf\xe9\"}");
  // Brackets at offsets 0 to 127 open the 128 permitted levels; the one at offset 128 would open
  // level 129, which is the byte the error names.
  write("deep.json", std::string(10'000, '[') + std::string(10'000, ']'));
  // The text is 12 bytes long, so the reported offset 12 is its end.
  write("broken.json", "{\"sessions\":");
  // If the first idleMs counted, this plan would be valid; the idle error shows that the 5
  // replaced the 1000.
  write("repeated.json", plan_with(two_sessions(), ",\"idleMs\":1000,\"idleMs\":5"));
  const struct {
    const char* name;
    std::string error;
  } rows[] = {
      {"missing.json", "No such file or directory"},
      {"folder", "Is a directory"},
      {"fifo", "not a regular file"},
      {"huge.json", "File too large"},
      {"latin1.json", "stream did not contain valid UTF-8"},
      {"deep.json", "Invalid JSON at byte 128: nesting deeper than 128 levels"},
      {"broken.json", "Invalid JSON at byte 12: unexpected end of text"},
      // Repeated keys: the last one counts, as everywhere in the program.
      {"repeated.json", std::string(k7_diagnostics::kPlanIdleText)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PlanRun r = start(dir_.path() / row.name);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, error_text(row.error));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.window_road);
  }
}

TEST_F(BenchmarkPlanStart, ValidPlansWriteTheNativeMainMarkerAndKeepUnknownKeys) {
  // Both ends of the idle range are accepted.
  for (const char* idle : {"1000", "30000"}) {
    SCOPED_TRACE(idle);
    const std::string text = "{\"note\":{\"by\":\"harness\"},\"sessions\":" + two_sessions() + ",\"idleMs\":" + idle +
                             ",\"extra\":[1,2]}";
    const PlanRun r = start_text(text);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(r.window_road);
    ASSERT_TRUE(r.run);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // Together with the newline at the end, a count of one means the output is exactly one
    // complete line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    auto marker = k7_json::parse_json(r.out);
    ASSERT_TRUE(marker) << marker.error();
    std::vector<std::string> keys;
    for (const auto& m : marker->members()) keys.emplace_back(m.key);
    // Compared as a list, so the order of the keys is fixed as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "event", "elapsedNs", "stage", "frames", "observation"}));
    EXPECT_EQ(marker->find("schema")->as_string(), "quillmarsh.k7-performance.v1");
    EXPECT_EQ(marker->find("event")->as_string(), "native-main");
    EXPECT_TRUE(marker->find("elapsedNs")->as_unsigned());
    EXPECT_EQ(marker->find("stage")->as_unsigned(), 0u);
    EXPECT_EQ(marker->find("frames")->as_unsigned(), 0u);
    const JsonRef record = *marker->find("observation");
    keys.clear();
    for (const auto& m : record.members()) keys.emplace_back(m.key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"pid", "plan", "clock", "viewportRequested", "readiness", "switchPolicy"}));
    // The start runs in this process, so the marker carries the test's own process id.
    EXPECT_EQ(record.find("pid")->as_unsigned(), static_cast<std::uint64_t>(::getpid()));
    EXPECT_TRUE(*record.find("plan") == *k7_json::parse_json(text)) << "the plan as read, unknown keys included";
    EXPECT_EQ(k7_json::to_json_text(*record.find("plan")), k7_json::to_json_text(*k7_json::parse_json(text)));
    EXPECT_EQ(record.find("clock")->as_string(), "nanoseconds since native main, CLOCK_MONOTONIC");
    EXPECT_EQ(k7_json::to_json_text(*record.find("viewportRequested")), "[1280,800]");
    EXPECT_EQ(record.find("readiness")->as_string(), "accepted CPU UI layout, not GPU/compositor presentation");
    EXPECT_EQ(record.find("switchPolicy")->as_string(),
              "production open_session; reload full history, no retained tab cache");
    // The run record starts as the plan left it.
    EXPECT_EQ(r.run->stage, 0u);
    EXPECT_EQ(r.run->frames, 0u);
    EXPECT_FALSE(r.run->completed->load());
    EXPECT_FALSE(r.run->timer_wake->get());
    // Session indices count from 0, so 1 is the second session of the plan.
    EXPECT_EQ(r.run->session_id(1), "ses_b");
  }
}

TEST_F(BenchmarkPlanStart, TheAgentRoadRefusesABenchmark) {
  write("pw", "secret\n");
  // The plan is valid by itself, which leaves the clash of the two options as the only error to
  // report.
  const fs::path plan = write("plan.json", plan_with(two_sessions(), ",\"idleMs\":1000"));
  std::ostringstream err;
  StartupEnv env;
  env.args = {"--benchmark", plan.string(), "--agent", "script.json"};
  env.getenv = [](const char*) -> const char* { return nullptr; };
  env.current_dir = [this]() -> std::optional<fs::path> { return dir_.path(); };
  env.err = &err;
  StdoutCapture capture(dir_.path() / "stdout");
  EXPECT_EQ(run_app_main(env), 1);
  // The captured text is dropped; the call is here to put the real standard output back.
  capture.take();
  EXPECT_EQ(err.str(), error_text("--agent and --benchmark are exclusive"));
}

}  // namespace
}  // namespace k7_app
