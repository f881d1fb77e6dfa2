// The notice form on a real X display: a window titled "Quillmarsh" shows,
// nothing is logged and no script runs.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "testing/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(LauncherNoticeWindow, BoxTitledQuillmarshShowsAndNothingRuns) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "run under an X server (xvfb-run -a ctest -L window)";
  auto xwininfo = platform::find_program("xwininfo", std::getenv("PATH"));
  ASSERT_TRUE(xwininfo) << "xwininfo (x11-utils) is needed";
  k7_testing::ScratchDir scratch("k7-launcher-window");
  fs::create_directories(scratch / "install");
  fs::copy_file(K7_LAUNCHER_PROGRAM, scratch / "install/quillmarsh_launcher");

  platform::ProcessSpec launch;
  launch.program = (scratch / "install/quillmarsh_launcher").string();
  launch.args = {"--notice", "info", "hello"};
  launch.env_set = {{"XDG_DATA_HOME", (scratch / "xdg").string()}};
  launch.stdout_stream = platform::StdStream::null();
  launch.new_session = true;  // the box's helper goes with the launcher's group
  auto launcher = platform::spawn(launch);
  ASSERT_TRUE(launcher);
  bool shown = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!shown && std::chrono::steady_clock::now() < until) {
    auto tree = platform::run_and_capture({*xwininfo, "-root", "-tree"});
    shown = tree && tree->output.find("\"Quillmarsh\"") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(shown);
  auto running = launcher->try_wait();
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, std::nullopt);  // waits for the box to be dismissed
  ::kill(-launcher->pid(), SIGKILL);
  EXPECT_EQ(launcher->wait(), 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(scratch / "xdg"));  // nothing logged anywhere
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"install"});
}

}  // namespace
