#include "timeline/bin/diff_cli.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

struct Run {
  int code;
  std::string out, err;
};

Run run(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = k7_diff_cli::run_diff_cli(args, in, out, err);
  return {code, out.str(), err.str()};
}

class diff_cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("k7-diff-cli-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& text) {
    const auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(diff_cli, TwoFiles) {
  const auto r = run({file("old", "x = 1;\nkeep\n\xFF"), file("new", "x = 2;\nkeep\n")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\"old_number\":1,\"new_number\":null,\"changed_range\":[4,5],\"text\":\"x = 1;\\n\",\"hunk\":0,"
            "\"skipped_before\":0,\"no_final_newline\":false,\"kind\":\"-\"}\n"
            "{\"old_number\":null,\"new_number\":1,\"changed_range\":[4,5],\"text\":\"x = 2;\\n\",\"hunk\":0,"
            "\"skipped_before\":0,\"no_final_newline\":false,\"kind\":\"+\"}\n"
            "{\"old_number\":2,\"new_number\":2,\"changed_range\":null,\"text\":\"keep\\n\",\"hunk\":0,"
            "\"skipped_before\":0,\"no_final_newline\":false,\"kind\":\" \"}\n"
            "{\"old_number\":3,\"new_number\":null,\"changed_range\":null,\"text\":\"\xEF\xBF\xBD\",\"hunk\":0,"
            "\"skipped_before\":0,\"no_final_newline\":true,\"kind\":\"-\"}\n");
}

TEST_F(diff_cli, PatchAndErrors) {
  const std::string patch = "diff --git a/f b/f\n@@ -1 +1 @@\n-a\n+b\n";
  const auto from_stdin = run({"--patch", "-"}, patch);
  EXPECT_EQ(from_stdin.code, 0);
  EXPECT_TRUE(from_stdin.out.starts_with("{\"partial\":false}\n{\"old_number\":1,")) << from_stdin.out;
  EXPECT_EQ(run({"--patch", file("p", patch)}).out, from_stdin.out);
  EXPECT_TRUE(run({"--patch", "-"}, "@@ -1 +1 @@\n-a\n+b\n").out.starts_with("{\"partial\":true}\n"));

  struct Row {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string err_start;
    std::string out_start;  // empty: nothing on stdout
  };
  const std::string missing = (dir_ / "missing").string(), some = file("some", "a\n"), dir = dir_.string();
  const Row rows[] = {
      {{"--patch", "-"}, "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\ndiff --git a/g b/g\n--- a/g\n",
       1, "not a unified diff this parser accepts\n"},
      {{"--patch", "-"}, "", 1, "not a unified diff this parser accepts\n"},
      {{}, "", 2, "Usage: k7-diff"},
      {{"only-one"}, "", 2, "Usage: k7-diff"},
      {{"--patch"}, "", 2, "Usage: k7-diff"},
      {{"--frobnicate", "x"}, "", 2, "k7-diff: unknown option --frobnicate\nUsage: k7-diff"},
      {{some, "-x"}, "", 2, "k7-diff: unknown option -x\nUsage: k7-diff"},
      {{"--patch", "--x"}, "", 2, "k7-diff: unknown option --x\nUsage: k7-diff"},
      {{"-", "-"}, "a\n", 2, "k7-diff: standard input can stand for OLD or NEW, not both\nUsage: k7-diff"},
      {{missing, missing}, "", 2, "k7-diff: cannot read " + missing + "\n"},
      {{"--patch", missing}, "", 2, "k7-diff: cannot read " + missing + "\n"},
      // A directory opens like a file and fails on the first read.
      {{some, dir}, "", 2, "k7-diff: cannot read " + dir + "\n"},
      {{dir, some}, "", 2, "k7-diff: cannot read " + dir + "\n"},
      {{"--patch", dir}, "", 2, "k7-diff: cannot read " + dir + "\n"},
      // Help wins wherever it stands; the whole usage goes to stdout.
      {{"--help"}, "", 0, "", "Usage: k7-diff OLD NEW"},
      {{"-h"}, "", 0, "", "Usage: k7-diff OLD NEW"},
      {{"--patch", "-", "--help"}, "", 0, "", "Usage: k7-diff OLD NEW"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    const auto got = run(r.args, r.input);
    EXPECT_EQ(got.code, r.code);
    EXPECT_TRUE(got.out.starts_with(r.out_start) && (r.out_start.empty() == got.out.empty())) << got.out;
    EXPECT_TRUE(got.err.starts_with(r.err_start) && (r.err_start.empty() == got.err.empty())) << got.err;
    // Usage errors and help show the whole usage, exit codes included.
    if (r.code != 1 && !r.err_start.starts_with("k7-diff: cannot read")) {
      EXPECT_NE((got.out + got.err).find("Exit codes: 0 done;"), std::string::npos);
    }
  }
  EXPECT_EQ(run({some, "-"}, "a\nb\n").code, 0);
  EXPECT_EQ(run(rows[0].args, rows[0].input).err, "not a unified diff this parser accepts\n");
}

}  // namespace
