/*
 * Runs the k7-diff command line in process and compares its exit code, stdout and stderr with
 * expected text. A test builds an argument list, often from paths the fixture has just written,
 * and passes it to run, which supplies standard input from a string and hands back the captured
 * streams. The fixture's scratch directory is made before a test and deleted after it, so input
 * files have to be written inside the test that reads them. Exit code 0 goes with output or help,
 * 1 with a refused patch, and 2 with usage errors and unreadable input.
 */
#include "timeline/bin/diff_cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

struct Run {
  int code;
  std::string out, err;
};

// The default input is an empty stream, so a "-" argument without text meets end of input at once
// instead of waiting on a terminal.
Run run(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = k7_diff_cli::run_diff_cli(args, in, out, err);
  return {code, out.str(), err.str()};
}

class diff_cli : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time apart. Tests within one process
  // run in turn and reuse the same path, which works because TearDown removes it in between.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("k7-diff-cli-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& text) {
    const auto path = (dir_ / name).string();
    // The unnamed stream dies at the end of this statement, which flushes and closes the file
    // before its path is handed out. Binary mode keeps the bytes as given. A repeated name
    // overwrites the earlier file.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(diff_cli, TwoFiles) {
  const auto r = run({file("old", "x = 1;\nkeep\n\xFF"), file("new", "x = 2;\nkeep\n")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // Ranges are offsets with the end excluded: in "x = 1;" the digit sits at 4, hence [4,5]. A line
  // found on one side has null as its other number. The third old line is the lone byte FF, which
  // is not valid UTF-8 and comes out as U+FFFD (EF BF BD).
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
  // Without the "diff --git" header the same hunk is still accepted, but the leading line reports
  // partial as true.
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
    // An empty prefix matches any text, so the second half is what makes an empty out_start demand
    // an empty stdout. With out_start "" and output "x", starts_with holds but true == false fails
    // the check.
    EXPECT_TRUE(got.out.starts_with(r.out_start) && (r.out_start.empty() == got.out.empty())) << got.out;
    EXPECT_TRUE(got.err.starts_with(r.err_start) && (r.err_start.empty() == got.err.empty())) << got.err;
    // Usage errors and help show the whole usage, exit codes included.
    if (r.code != 1 && !r.err_start.starts_with("k7-diff: cannot read")) {
      // Help prints to stdout and usage errors to stderr, so searching the joined text covers both
      // kinds of row.
      EXPECT_NE((got.out + got.err).find("Exit codes: 0 done;"), std::string::npos);
    }
  }
  // One "-" is fine; it is the pair that is refused above. The two sides differ here ("a" against
  // "a" and "b"), so a difference does not change the exit code.
  EXPECT_EQ(run({some, "-"}, "a\nb\n").code, 0);
  // The loop compares prefixes; this repeats the first row to pin the whole of stderr. Its patch
  // breaks off in the second file's header, and the valid first file does not save it.
  EXPECT_EQ(run(rows[0].args, rows[0].input).err, "not a unified diff this parser accepts\n");
}

TEST_F(diff_cli, ChangesOfToolCalls) {
  const std::string calls = file(
      "calls.json",
      R"([{"tool":"edit","status":"completed","input":{"path":"/p/src/a.rs","oldString":"a\n","newString":"b\n"}}])");
  const auto grouped = run({"--root", "/p", "--changes", calls});
  EXPECT_EQ(grouped.code, 0) << grouped.err;
  // The root "/p" is cut from shown_directory, giving "/src/", while path stays whole. The edit's
  // oldString and newString become old_text and new_text, and replacing one line by one counts as
  // 1.0 addition and 1.0 deletion.
  EXPECT_EQ(grouped.out,
            R"([{"additions":1.0,"deletions":1.0,"path":"/p/src/a.rs","shown_directory":"/src/","file_name":"a.rs",)"
            R"("status":"modified","patch":"","old_text":"a\n","new_text":"b\n","edits":[],"kind":"diff",)"
            R"("initially_open":false}])"
            "\n");
  const auto single = run({"--changes", "-", "--single"}, R"([{"tool":"write","input":{"path":"n.md","content":"x"}}])");
  EXPECT_EQ(single.code, 0) << single.err;
  // A write call carries content but no earlier text, so it comes out as kind "text" where the
  // edit above is "diff".
  EXPECT_NE(single.out.find(R"("kind":"text")"), std::string::npos) << single.out;

  struct Row {
    std::vector<std::string> args;
    std::string input;
    std::string err_start;
  };
  const Row rows[] = {
      {{"--changes", "-"}, "[1,", "k7-diff: -: Invalid JSON at byte 3"},
      {{"--changes", "-"}, "{}", "k7-diff: -: expected an array of tool calls"},
      {{"--changes", "-", "--single"}, "[]", "k7-diff: --single takes exactly one call, not 0"},
      {{"--changes"}, "", "k7-diff: --changes needs a value\nUsage: k7-diff"},
      {{"--changes", "-", "--fast"}, "", "k7-diff: unknown option --fast\nUsage: k7-diff"},
      {{"--changes", "-", "--view"}, "", "k7-diff: --changes and --view do not go together\nUsage: k7-diff"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    const auto got = run(r.args, r.input);
    // Bad JSON and a wrong number of calls exit with 2 like the usage errors, unlike a refused
    // patch, which exits with 1.
    EXPECT_EQ(got.code, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(got.err.starts_with(r.err_start)) << got.err;
  }
}

TEST_F(diff_cli, ViewOfAChange) {
  const std::string old_file = file("old.rs", "let a = 1;\nkeep\n"), new_file = file("new.rs", "let b = 1;\nkeep\n");
  const auto dark = run({"--view", old_file, new_file});
  ASSERT_EQ(dark.code, 0) << dark.err;
  const auto first_line = dark.out.substr(0, dark.out.find('\n'));
  // The header precedes the rows. Its one segment spans rows 0 to 3, end excluded: the deleted
  // line, the added line and the kept one. number_digits is 3 even for these two-line files.
  EXPECT_EQ(first_line,
            R"({"language":"rust","number_digits":3,"per_hunk":false,"text_view":false,)"
            R"("segments":[{"start":0,"end":3,"skipped":0,"hidden":false}]})");
  // The deleted line: its fields as before, then pieces and spans; only the
  // changed word carries the mark.
  EXPECT_NE(dark.out.find(R"("changed_range":[4,5],"text":"let a = 1;\n","hunk":0,"skipped_before":0,)"
                          R"("no_final_newline":false,"kind":"-","pieces":[{"text":"let","color":"#)"),
            std::string::npos)
      << dark.out;
  EXPECT_NE(dark.out.find(R"({"text":"a","color":)"), std::string::npos);
  // One header line plus three rows make four newlines.
  EXPECT_EQ(std::count(dark.out.begin(), dark.out.end(), '\n'), 4);
  std::size_t changed = 0;
  // Stepping one past the start of a match stops find from returning it again. The two marks
  // expected are "a" on the deleted line and "b" on the added one.
  for (std::size_t at = 0; (at = dark.out.find(R"("changed":true)", at)) != std::string::npos; ++at) ++changed;
  EXPECT_EQ(changed, 2u);

  // The theme reaches the colours; the path picks the language.
  const auto light = run({"--theme", "light", "--view", old_file, new_file});
  EXPECT_EQ(light.code, 0);
  EXPECT_NE(light.out, dark.out);
  // Both files end in .rs, yet --path overrides their names, and an unknown extension falls back
  // to "text".
  EXPECT_TRUE(run({"--view", "--path", "x.unknownext", old_file, new_file}).out.starts_with(R"({"language":"text")"));

  const auto text = run({"--view", "--text", "-", "--path", "plan.md"}, "# Plan\n");
  EXPECT_TRUE(text.out.starts_with(R"({"language":"markdown","number_digits":3,"per_hunk":false,"text_view":true,)"))
      << text.out;
  const auto hunks = run({"--view", "--patch", "-"}, "@@ -10,1 +10,1 @@\n-a\n+b\n");
  EXPECT_TRUE(hunks.out.starts_with(R"({"language":"text","number_digits":3,"per_hunk":true,"text_view":false,)"
                                    R"("segments":[{"start":0,"end":0,"skipped":9,"hidden":true},)"))
      << hunks.out;

  const auto refused = run({"--view", "--patch", "-"}, "not a patch\n");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "not a unified diff this parser accepts\n");
  // In order: an unknown theme, one file where two are needed, --text mixed with a file pair,
  // standard input used twice, and --path without a value.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--view", "--theme", "blue", old_file, new_file},
                                                                {"--view", old_file},
                                                                {"--view", "--text", "-", old_file, new_file},
                                                                {"--view", "-", "-"},
                                                                {"--view", "--path"}}) {
    const auto got = run(args);
    EXPECT_EQ(got.code, 2) << ::testing::PrintToString(args);
    EXPECT_NE(got.err.find("Usage: k7-diff"), std::string::npos);
  }
  const auto missing = run({"--view", "--text", (dir_ / "missing").string()});
  EXPECT_EQ(missing.code, 2);
  // The exact match also proves that no usage text follows when a file cannot be read.
  EXPECT_EQ(missing.err, "k7-diff: cannot read " + (dir_ / "missing").string() + "\n");
}

}  // namespace
