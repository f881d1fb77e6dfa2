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
  };
  const std::string missing = (dir_ / "missing").string();
  const Row rows[] = {
      {{"--patch", "-"}, "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\ndiff --git a/g b/g\n--- a/g\n",
       1, "not a unified diff this parser accepts\n"},
      {{"--patch", "-"}, "", 1, "not a unified diff this parser accepts\n"},
      {{}, "", 2, "Usage: k7-diff"},
      {{"only-one"}, "", 2, "Usage: k7-diff"},
      {{"--patch"}, "", 2, "Usage: k7-diff"},
      {{"--frobnicate", "x"}, "", 2, "Usage: k7-diff"},
      {{missing, missing}, "", 2, "k7-diff: cannot read"},
      {{"--patch", missing}, "", 2, "k7-diff: cannot read"},
      // A folder is no file to read: a clear error, not a crash.
      {{dir_.string(), missing}, "", 2, "k7-diff: cannot read " + dir_.string()},
      {{"--patch", dir_.string()}, "", 2, "k7-diff: cannot read " + dir_.string()},
  };
  for (const auto& r : rows) {
    const auto got = run(r.args, r.input);
    EXPECT_EQ(got.code, r.code) << r.err_start;
    EXPECT_EQ(got.out, "") << r.err_start;
    EXPECT_TRUE(got.err.starts_with(r.err_start)) << got.err;
  }
  EXPECT_EQ(run(rows[0].args, rows[0].input).err, "not a unified diff this parser accepts\n");
}

}  // namespace
