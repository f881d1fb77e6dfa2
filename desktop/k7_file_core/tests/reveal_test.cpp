// Revealing a path and opening it in its default application: the command
// built, the one-argument rule, failures logged.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "desktop/k7_file_core/reveal.hpp"
#include "platform/log.hpp"

namespace {

using Argv = std::vector<std::string>;

TEST(Reveal, CommandOpensTheFolderHoldingTheAbsolutePath) {
  struct Case {
    const char* path;
    const char* cwd;
    Argv want;
  };
  // The path is made absolute and normalised, and its parent is opened: "./x/../y.txt" in /w
  // becomes /w/y.txt, so /w. A trailing slash does not make the folder itself the target. "-rf" is
  // resolved to a file in /w, so it never reaches the command as an option.
  const Case cases[] = {
      {"/p/My Docs/a b.txt", "/elsewhere", {"xdg-open", "/p/My Docs"}},
      {"docs/guide.md", "/home/u/proj", {"xdg-open", "/home/u/proj/docs"}},
      {"./x/../y.txt", "/w", {"xdg-open", "/w"}},
      {"/p/folder/", "/", {"xdg-open", "/p"}},
      {"/top.txt", "/", {"xdg-open", "/"}},
      {"-rf", "/w", {"xdg-open", "/w"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(k7_file_core::reveal_argv(c.path, c.cwd), c.want);
  }
  // Relative paths join the process's own folder.
  auto argv = k7_file_core::reveal_in_explorer("some/file.txt");
  ASSERT_TRUE(argv) << argv.error();
  // Element 0 is the program, element 1 the folder.
  EXPECT_EQ((*argv)[1], (std::filesystem::current_path() / "some").string());
}

TEST(Reveal, JobLogsAFailingOrRefusingOpener) {
  struct Case {
    std::expected<platform::ProcessOutput, std::string> result;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // Success logs nothing; a non-zero exit status and a program that could not be started each log
  // one line.
  const Case cases[] = {
      {platform::ProcessOutput{0, "", false}, {}},
      {platform::ProcessOutput{4, "", false}, {{"k7_files", "cannot reveal /p/a.txt: exit status 4"}}},
      {std::unexpected(std::string("program not found: xdg-open")),
       {{"k7_files", "cannot reveal /p/a.txt: program not found: xdg-open"}}},
  };
  for (const Case& c : cases) {
    platform::RecordingLogSink sink;
    Argv seen;
    // The runner is passed in, so no opener is really started; it records the command and gives
    // back the case's result.
    k7_file_core::reveal_job("/p/a.txt", [&](const Argv& argv) {
      seen = argv;
      return c.result;
    });
    EXPECT_EQ(seen, (Argv{"xdg-open", "/p"}));
    EXPECT_EQ(sink.lines(), c.want);
  }
}

TEST(Reveal, SpawnRunsTheJobOnItsOwnThread) {
  std::promise<Argv> ran;
  auto seen = ran.get_future();
  k7_file_core::spawn_reveal_in_explorer("/p/q/r.txt", [&](const Argv& argv) {
    ran.set_value(argv);
    return std::expected<platform::ProcessOutput, std::string>(platform::ProcessOutput{});
  });
  // get() below would wait forever if the job never ran; the assertion ends the test first.
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(seen.get(), (Argv{"xdg-open", "/p/q"}));
}

TEST(DefaultApp, PathArrivesAsOneAbsoluteArgument) {
  Argv seen;
  auto start = [&](const Argv& argv) -> std::expected<void, std::string> {
    seen = argv;
    return {};
  };
  ASSERT_TRUE(k7_file_core::open_in_default_app("/p/a&b %PATH% (1).txt", start));
  // Spaces, "&" and "%PATH%" pass through unquoted and unexpanded, as one element of the argument
  // list.
  EXPECT_EQ(seen, (Argv{"xdg-open", "/p/a&b %PATH% (1).txt"}));
  EXPECT_EQ(k7_file_core::default_app_argv("a&b ^|x.txt", "/w d"), (Argv{"xdg-open", "/w d/a&b ^|x.txt"}));

  platform::RecordingLogSink sink;
  auto failing = [](const Argv&) -> std::expected<void, std::string> { return std::unexpected(std::string("nope")); };
  // A failed start is both returned to the caller and logged.
  EXPECT_FALSE(k7_file_core::open_in_default_app("/p/x.pdf", failing));
  EXPECT_EQ(sink.lines(), (std::vector<std::pair<std::string, std::string>>{{"k7_file_view", "cannot open /p/x.pdf: nope"}}));
}

}  // namespace
