// k7-highlight's command line: help, usage errors and files it cannot read.
#include "timeline/bin/highlight_cli.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

TEST(HighlightCli, HelpUsageAndUnreadableFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("k7-highlight-cli-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "a.py").string(), missing = (dir / "missing").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before a row
  // reads it.
  std::ofstream(file) << "x = 1\n";
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string out_start, err;  // err: exact unless it is the usage (then a prefix)
  };
  // This is the start of the usage text, not all of it, which is why rows that hold it are
  // compared as prefixes.
  const std::string usage = "usage: k7-highlight LANG FILE";
  const Row rows[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"py", file, "--help"}, 0, usage, ""},
      {{"py", file}, 0, "0 1 ", ""},
      {{"--bogus"}, 2, "", "k7-highlight: unknown option --bogus\n" + usage},
      {{"py", "-x"}, 2, "", "k7-highlight: unknown option -x\n" + usage},
      {{"--list", "py"}, 2, "", usage},
      {{"py"}, 2, "", usage},
      {{"py", missing}, 2, "", "k7-highlight: cannot read " + missing + "\n"},
      // A directory opens like a file and fails on the first read.
      {{"py", dir.string()}, 2, "", "k7-highlight: cannot read " + dir.string() + "\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(k7_highlight_cli::run(r.args, in, out, err), r.code);
    // == binds tighter than &&, so this reads as a prefix match plus a check that both texts are
    // empty or neither is.
    EXPECT_TRUE(out.str().starts_with(r.out_start) && r.out_start.empty() == out.str().empty()) << out.str();
    // Rows with an empty err take the exact branch, so a successful run must leave stderr empty.
    if (r.err.ends_with(usage)) {
      EXPECT_TRUE(err.str().starts_with(r.err)) << err.str();
      EXPECT_NE(err.str().find("Exit codes:"), std::string::npos) << "the whole usage";
    } else {
      EXPECT_EQ(err.str(), r.err);
    }
  }
  // The checks above are EXPECTs, which do not end the test, so a mismatch still reaches this
  // clean-up.
  std::filesystem::remove_all(dir);
}

}  // namespace
