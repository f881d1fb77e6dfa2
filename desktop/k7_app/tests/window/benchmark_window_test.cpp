// A whole benchmark run in the real window against the fake engine's
// benchmark scenario: the markers on standard output, in order, and the exit
// status; with standard output closed the run still goes on and its status
// still follows the run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_app {
namespace {

using namespace testing_support;

struct BenchWindowRun {
  int code = -1;
  std::string out, err;
};

// Runs the window road with the repository's plan; standard output goes to
// `out_fd` for the run.
BenchWindowRun run_benchmark_window(const fs::path& dir, const std::string& endpoint, int out_fd) {
  write_file(dir / "pw", "bench-pw\n");
  fs::create_directories(dir / "project");
  StartupEnv env;
  env.args = {"--benchmark", std::string(K7_SOURCE_DIR) + "/testing/benchmark/plan.json",
              "--endpoint", endpoint, "--password-file", (dir / "pw").string(),
              "--directory", (dir / "project").string()};
  std::ostringstream err;
  env.err = &err;
  env.getenv = [](const char* name) -> const char* {
    return std::string_view(name) == "QUILLMARSH_PRESENT_MODE" ? "immediate" : nullptr;
  };
  env.max_frames = 20'000;  // a guard: a run draws a few hundred
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(out_fd, STDOUT_FILENO);
  BenchWindowRun r;
  r.code = run_app_main(env);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  r.err = err.str();
  return r;
}

std::vector<std::string> marker_events(const std::string& out) {
  std::vector<std::string> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto marker = k7_json::parse_json(line);
    if (!marker) {
      ADD_FAILURE() << "not a marker: " << line;
      continue;
    }
    events.emplace_back(marker->find("event")->as_string().value_or("?"));
  }
  return events;
}

class BenchmarkWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    k7_fake_engine::FakeEngineOptions options;
    options.password = "bench-pw";
    options.scenario = k7_fake_engine::benchmark_scenario();
    fake_ = std::make_unique<k7_fake_engine::FakeEngine>(options);
    ASSERT_TRUE(fake_->start());
  }
  void TearDown() override { fake_->stop(); }
  std::unique_ptr<k7_fake_engine::FakeEngine> fake_;
};

TEST_F(BenchmarkWindow, ElevenMarkersAndASuccessfulExit) {
  const fs::path dir = scratch_dir();
  const fs::path out_file = dir / "markers.jsonl";
  const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const BenchWindowRun r = run_benchmark_window(dir, fake_->origin(), fd);
  ::close(fd);
  const std::string out = read_file(out_file);
  EXPECT_EQ(r.code, 0) << r.err << out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(marker_events(out),
            (std::vector<std::string>{"native-main", "home-ready", "open-start", "session-ready", "open-start",
                                      "session-ready", "open-start", "session-ready", "idle-start", "finish",
                                      "shutdown-complete"}))
      << out;
  const std::size_t finish_at = out.find("\"event\":\"finish\"");
  ASSERT_NE(finish_at, std::string::npos);
  // Without a window manager the focus may stay unconfirmed: "diagnostic",
  // still a success.
  EXPECT_NE(out.find("\"qualification\":", finish_at), std::string::npos);
}

TEST_F(BenchmarkWindow, AClosedStandardOutputDoesNotStopTheRun) {
  const fs::path dir = scratch_dir();
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);  // nobody reads: every marker write fails
  const BenchWindowRun r = run_benchmark_window(dir, fake_->origin(), pipe_fds[1]);
  ::close(pipe_fds[1]);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace k7_app
