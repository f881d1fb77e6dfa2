// The AWS sign-in against the fake "aws": arguments, lines, endings,
// cancellation, and the program search.
#include "client/k7_aws/aws_login.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>

#include "testing/scratch_dir.hpp"

namespace k7_aws {
namespace {

using namespace std::chrono_literals;

// Sets up a private folder whose "aws" is a link to the fake program, and steers that program
// through environment variables the child inherits. These variables are process-wide, so a later
// FakeAws overwrites the mode and exit code of an earlier one. `dir` must stay the first member
// because `bin` and `log` are built from it.
struct FakeAws {
  k7_testing::ScratchDir dir{"k7-fake-aws"};
  std::filesystem::path bin = dir / "bin";
  std::filesystem::path log = dir / "argv.log";
  FakeAws(const char* mode, const char* exit_code = "0") {
    std::filesystem::create_directory(bin);
    std::filesystem::create_symlink(K7_FAKE_AWS, bin / "aws");
    ::setenv("K7_FAKE_AWS_LOG", log.c_str(), 1);
    ::setenv("K7_FAKE_AWS_MODE", mode, 1);
    ::setenv("K7_FAKE_AWS_EXIT", exit_code, 1);
  }
  std::expected<AwsSsoLogin, std::string> start(std::string_view profile, RepaintCallback repaint = {}) {
    // Searching `bin` alone keeps an AWS CLI installed on the machine out of the tests.
    return start_aws_sso_login(profile, std::move(repaint), {bin});
  }
};

// Polls until the login finished (at most `limit`); the time it took.
std::chrono::milliseconds finish(AwsSsoLogin& login, std::chrono::milliseconds limit = 10s) {
  const auto start = std::chrono::steady_clock::now();
  // Reaching the limit is not reported as a failure here, so callers have to check running() or
  // the result afterwards.
  while (login.running() && std::chrono::steady_clock::now() - start < limit) {
    login.poll_events();
    // The second check skips the sleep once the end has arrived, which keeps the measured time
    // close to the real one.
    if (login.running()) std::this_thread::sleep_for(2ms);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

std::vector<std::string> lines_of(const AwsSsoLogin& login) { return {login.lines().begin(), login.lines().end()}; }

TEST(AwsProfileName, Validity) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The escapes are UTF-8: C3 A9 is an accented letter and passes, C2 A0 and E2 80 83 are
  // non-ASCII spaces, and C2 85 and C2 9F are control characters above ASCII. Literals are split
  // before "b" because b is a hex digit and would join the escape. The NUL case passes its length,
  // or the string would end after "a".
  const Case cases[] = {
      {"dev", true},          {"my-profile_2", true}, {"d\xC3\xA9v", true},  {"", false},
      {"-dev", false},        {"de v", false},        {"a\tb", false},        {"a\xC2\xA0" "b", false},
      {"a\xE2\x80\x83" "b", false}, {"a\xC2\x85" "b", false}, {std::string("a\0b", 3), false}, {"a\x7F" "b", false},
      {"a\x1B" "b", false},   {"a\xC2\x9F" "b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_profile_name(c.name), c.valid) << c.name;
}

TEST(AwsProgramSearch, CandidatesInOrderAndRelativeEntriesSkipped) {
  // The list splits into "/a", "relative", "" and "/b"; the two in the middle are dropped and the
  // order of the others is kept.
  EXPECT_EQ(find_aws_cli("/a:relative::/b", "/home/u"),
            (std::vector<std::filesystem::path>{"/a", "/b", "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin",
                                                "/home/u/.local/bin"}));
  EXPECT_EQ(find_aws_cli(nullptr, nullptr),
            (std::vector<std::filesystem::path>{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}));
  k7_testing::ScratchDir dir("k7-aws-search");
  for (const char* d : {"one", "two", "three"}) std::filesystem::create_directory(dir / d);
  k7_testing::write_bytes(dir / "two" / "aws", "#!/bin/sh\n");
  k7_testing::write_bytes(dir / "three" / "aws", "#!/bin/sh\n");
  std::filesystem::create_directory(dir / "one" / "aws");  // a folder is not the program
  // Covers a missing folder, then a directory named "aws", then two real files, of which the
  // earlier must win.
  EXPECT_EQ(find_aws_exe({dir / "missing", dir / "one", dir / "two", dir / "three"}), dir / "two" / "aws");
  EXPECT_EQ(find_aws_exe({dir / "one"}), std::nullopt);
}

TEST(AwsSsoLogin, StartErrorsStartNothing) {
  FakeAws fake("lines");
  // The blank name becomes empty after trimming; the others fail on the dash, on white space or on
  // a control character.
  for (const char* bad : {"", "   ", "-dev", "de v", "a\xC2\xA0" "b", "x\x01"}) {
    auto login = fake.start(bad);
    ASSERT_FALSE(login) << bad;
    EXPECT_EQ(login.error(), kBadProfileText);
  }
  // The fake records its arguments in this file, so its absence shows that no child was launched.
  EXPECT_FALSE(std::filesystem::exists(fake.log));
  auto none = start_aws_sso_login("dev", {}, {fake.dir / "empty"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kCliNotFoundText);
  // The search accepts this because it is a regular file, so the error has to come from the spawn
  // step.
  k7_testing::write_bytes(fake.dir / "aws", "not a program");  // a file that cannot run
  auto broken = start_aws_sso_login("dev", {}, {fake.dir.path()});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Could not start the AWS CLI (")) << broken.error();
  EXPECT_TRUE(broken.error().ends_with(")"));
}

TEST(AwsSsoLogin, LinesAndEndings) {
  struct Case {
    const char* mode;
    const char* exit_code;
    std::vector<std::string> lines;  // sorted: the two pipes interleave
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"lines", "0",
       {"Attempting to open your default browser.", "If the browser does not open, visit:",
        "https://device.sso.example/?code=ABCD", "https://device.sso.example/start"},
       std::nullopt},
      {"lines", "255",
       {"Attempting to open your default browser.", "If the browser does not open, visit:",
        "https://device.sso.example/?code=ABCD", "https://device.sso.example/start"},
       "aws sso login exited with status 255"},
      {"", "0", {}, std::nullopt},
      {"", "3", {}, "aws sso login exited with status 3"},
      // A line that is not UTF-8 is kept (its byte replaced) and the rest read.
      {"bad-utf8", "0", {"after", "bad \xEF\xBF\xBD byte"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new scratch folder per case means the argument log checked at the end holds one run.
    FakeAws fake(c.mode, c.exit_code);
    std::atomic<int> repaints{0};
    auto login = fake.start("  dev  ", [&] { repaints.fetch_add(1); });
    ASSERT_TRUE(login) << login.error();
    // The padded name is trimmed before it is stored and before it is passed to the program.
    EXPECT_EQ(login->profile(), "dev");
    finish(*login);
    ASSERT_FALSE(login->running()) << c.mode;
    auto lines = lines_of(*login);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, c.lines) << c.mode;
    EXPECT_EQ(login->succeeded(), !c.error) << c.mode;
    if (c.error) {
      ASSERT_NE(login->error(), nullptr);
      EXPECT_EQ(**login->error(), *c.error);
    }
    EXPECT_EQ(repaints.load(), static_cast<int>(c.lines.size()) + 1) << c.mode;  // each line and the end
    EXPECT_EQ(k7_testing::read_bytes(fake.log), "sso login --profile dev\n") << c.mode;
  }
}

TEST(AwsSsoLogin, SuccessIsReportedOnce) {
  FakeAws fake("");
  auto login = fake.start("dev");
  ASSERT_TRUE(login);
  int successes = 0;
  // Allows about 4 seconds: 2000 rounds of 2 ms.
  for (int i = 0; i < 2000 && login->running(); ++i) {
    // The bool adds 0 or 1, so a success reported twice would show as 2.
    successes += login->poll_events();
    std::this_thread::sleep_for(2ms);
  }
  successes += login->poll_events();
  EXPECT_EQ(successes, 1);
  EXPECT_FALSE(login->poll_events());
}

// A replayed login (scenes, benches) takes its events in like a real one and
// keeps running without a Finished; cancelling it is harmless.
TEST(AwsSsoLogin, ReplayedEventsAreTakenInLikeAChilds) {
  std::vector<k7_aws::LoginEvent> events;
  // Index 0 builds a LoginLine from the text.
  events.emplace_back(std::in_place_index<0>, "a");
  events.emplace_back(std::in_place_index<0>, "https://b.example");
  // `events` is copied into the call, so the same list can be extended and replayed again below.
  auto running = k7_aws::replayed_login("dev", events);
  EXPECT_FALSE(running.poll_events());
  EXPECT_EQ(running.lines(), (std::deque<std::string>{"a", "https://b.example"}));
  EXPECT_TRUE(running.running());
  // A replayed login has no child slot; cancel returns at once and produces no final event.
  running.cancel();
  EXPECT_TRUE(running.running());
  // Index 1 without arguments is a LoginFinished with no error, which means success.
  events.emplace_back(std::in_place_index<1>);
  auto done = k7_aws::replayed_login("dev", events);
  EXPECT_TRUE(done.poll_events());
  EXPECT_TRUE(done.succeeded());
  EXPECT_FALSE(done.poll_events());
}

TEST(AwsSsoLogin, CancelWhileHanging) {
  FakeAws fake("hang");
  auto login = fake.start("dev");
  ASSERT_TRUE(login);
  // Waiting for the first line makes sure the cancel hits a child that is really running.
  while (login->lines().empty()) {  // the child is up
    login->poll_events();
    std::this_thread::sleep_for(2ms);
  }
  login->cancel();
  // The waiter notices the empty slot within about 100 ms. Even if the readers used their whole
  // 500 ms grace and a last 20 ms poll, the sum of some 620 ms stays below the limit of one
  // second.
  const auto took = finish(*login);
  ASSERT_NE(login->error(), nullptr);
  EXPECT_EQ(**login->error(), kCancelledText);
  EXPECT_LT(took, 1s);  // the waiter polls every 100 ms (generous for a loaded machine)
  login->cancel();      // twice: nothing more
  EXPECT_EQ(**login->error(), kCancelledText);
  // Such a login has neither a child nor queued events, so cancelling and polling must leave its
  // error as it was.
  AwsSsoLogin failed = failed_login("dev", "boom");
  failed.cancel();
  EXPECT_FALSE(failed.poll_events());
  EXPECT_EQ(**failed.error(), "boom");
  EXPECT_EQ(failed.profile(), "dev");
}

TEST(AwsSsoLogin, DroppingTheHandleKillsTheChild) {
  FakeAws fake("hang");
  {
    auto login = fake.start("dev");
    ASSERT_TRUE(login);
    // The child must be up before the scope ends, since the destructor's kill is what is being
    // tested.
    while (login->lines().empty()) {
      login->poll_events();
      std::this_thread::sleep_for(2ms);
    }
  }
  // The child is reaped by the drop: no process named by the fake remains
  // among our children (waitpid finds none).
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(AwsSsoLogin, AGrandchildHoldingThePipesDoesNotHangIt) {
  FakeAws fake("grandchild");
  auto login = fake.start("dev");
  ASSERT_TRUE(login);
  const auto took = finish(*login);
  // Success depends on the direct child's exit status, not on the pipes reaching their end.
  EXPECT_TRUE(login->succeeded());
  // A complete line is sent as soon as its newline is read, so it arrives although the pipe stays
  // open.
  EXPECT_EQ(lines_of(*login), std::vector<std::string>{"browser opened"});
  EXPECT_LT(took, 5s);  // 100 ms polls and a 500 ms grace, not the grandchild's 30 s
}

TEST(AwsSsoLogin, HugeOutputIsBounded) {
  {
    FakeAws fake("many");
    ::setenv("K7_FAKE_AWS_COUNT", "5000", 1);
    auto login = fake.start("dev");
    ASSERT_TRUE(login);
    finish(*login, 30s);
    ASSERT_TRUE(login->succeeded());
    ASSERT_EQ(login->lines().size(), kMaxLines);  // the newest kept
    EXPECT_EQ(login->lines().front(), "line 4000");
    EXPECT_EQ(login->lines().back(), "line 4999");
  }
  {
    // Checks the length limit: the long line is reduced to its first 65,536 bytes, and "end"
    // arriving as its own line shows that dropping stops at the newline.
    FakeAws fake("long");
    ::setenv("K7_FAKE_AWS_COUNT", "3000000", 1);
    auto login = fake.start("dev");
    ASSERT_TRUE(login);
    finish(*login, 30s);
    ASSERT_TRUE(login->succeeded());
    ASSERT_EQ(login->lines().size(), 2u);
    EXPECT_EQ(login->lines()[0], std::string(kMaxLineBytes, 'x'));
    EXPECT_EQ(login->lines()[1], "end");
  }
}

}  // namespace
}  // namespace k7_aws
