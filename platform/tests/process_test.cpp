// Starting outside programs: PATH look-up that skips empty and relative
// entries, arguments passed verbatim (no shell), exit codes and the output
// cap.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Tests the program look-up and the two ways of starting a program, run_and_capture and
// start_detached, mostly with ordinary system commands. scratch() gives the running test an
// emptied folder named after the process id and the test, so it must be called from inside a test.
// Where a start fails, run_and_capture's error text is compared whole.
fs::path scratch() {
  fs::path dir = fs::temp_directory_path() / ("k7-process-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void make_executable(const fs::path& p) {
  std::ofstream(p) << "#!/bin/sh\nexit 0\n";
  fs::permissions(p, fs::perms::owner_all);
}

TEST(PlatformProcess, FindProgramSkipsEmptyAndRelativePathEntries) {
  const fs::path dir = scratch();
  fs::create_directories(dir / "bin");
  make_executable(dir / "bin" / "tool");
  std::ofstream(dir / "bin" / "plain") << "not executable";
  // Relative entries ("bin", ".", "") would name the current folder's files.
  const fs::path old = fs::current_path();
  // From here "bin" really leads to an executable tool, so finding nothing proves that the entry
  // was skipped, not that the file was missing. The current folder belongs to the whole process,
  // so it is put back at the end.
  fs::current_path(dir);
  EXPECT_EQ(find_program("tool", "bin::.:"), std::nullopt);
  // Splits into two empty entries, the relative "bin" and one absolute folder; only the last may
  // give a result.
  const std::string path = "::bin:" + (dir / "bin").string();
  EXPECT_EQ(find_program("tool", path.c_str()), (dir / "bin" / "tool").string());
  EXPECT_EQ(find_program("plain", path.c_str()), std::nullopt);
  EXPECT_EQ(find_program("tool", nullptr), std::nullopt);
  EXPECT_EQ(find_program("", path.c_str()), std::nullopt);
  // A name with a slash is used as it is.
  EXPECT_EQ(find_program("./tool", path.c_str()), "./tool");
  fs::current_path(old);
}

TEST(PlatformProcess, ArgumentsArriveVerbatimAndOutputIsCaptured) {
  // printf joins its two arguments with "|". A shell on the way would have run the $(...) and
  // backquote parts and split at the semicolon.
  const std::vector<std::string> argv = {"printf", "%s|%s", "$(echo hi); * `x`", "a\nb \"c\""};
  auto done = run_and_capture(argv);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->exit_code, 0);
  EXPECT_EQ(done->output, "$(echo hi); * `x`|a\nb \"c\"");
  EXPECT_FALSE(done->truncated);
}

TEST(PlatformProcess, ExitCodesOutputCapAndStartFailures) {
  auto f = run_and_capture({"false"});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->exit_code, 1);

  // 100000 bytes are more than a Linux pipe holds by default (64 KiB), so the reader must go on
  // draining after the 100 bytes it keeps.
  auto big = run_and_capture({"head", "-c", "100000", "/dev/zero"}, 100);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->exit_code, 0);  // the child never blocks on a full pipe
  EXPECT_EQ(big->output.size(), 100u);
  EXPECT_TRUE(big->truncated);

  auto killed = run_and_capture({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(killed);
  // Death by a signal is reported as 128 plus its number, here 143.
  EXPECT_EQ(killed->exit_code, 128 + 15);

  auto missing = run_and_capture({"k7-no-such-program-here"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "k7-no-such-program-here not found on PATH");
  EXPECT_FALSE(run_and_capture({}));

  const fs::path dir = scratch();
  // The literal is in two pieces because E is a hex digit and would otherwise join the \x7F
  // escape. The file has the ELF mark but no valid header, so the kernel refuses to run it.
  std::ofstream(dir / "broken") << "\x7F" "ELF not really";
  fs::permissions(dir / "broken", fs::perms::owner_all);
  auto broken = run_and_capture({(dir / "broken").string()});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Could not start " + (dir / "broken").string() + ": Exec format error");

  EXPECT_TRUE(start_detached({"true"}));
  EXPECT_FALSE(start_detached({"k7-no-such-program-here"}));
}

}  // namespace
}  // namespace platform
