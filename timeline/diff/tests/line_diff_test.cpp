#include "timeline/diff/line_diff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using diff::DiffLine;
using diff::kTraceBound;
using diff::line_diff;
using diff::line_diff_ops;
using diff::myers_diff;
using diff::MyersStats;
using diff::split_lines;

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

std::vector<std::string> repeat(std::vector<std::string> unit, int times) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

TEST(diff_line, SplitLines) {
  struct Row {
    std::string text;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a\n"}},
      {"a\r\nb", {"a\r\n", "b"}},
      {"\n\n", {"\n", "\n"}},
      {"a\rb\n", {"a\rb\n"}},
  };
  for (const auto& r : rows) {
    const auto got = split_lines(r.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), r.want) << r.text;
  }
}

// The search's exact scripts: the edge cases of the line diff and the
// examples worked by hand from its steps.
TEST(diff_line, MyersScripts) {
  struct Row {
    const char* what;
    std::vector<std::string> old_lines, new_lines;
    std::string script;
  };
  const Row rows[] = {
      {"both empty", {}, {}, ""},
      {"only insertions", {}, {"a\n", "b\n", "c\n"}, "+++"},
      {"only deletions", {"a\n", "b\n"}, {}, "--"},
      {"identical", {"a\n", "b\n", "a\n"}, {"a\n", "b\n", "a\n"}, "   "},
      {"tie goes to the deletion", {"A\n", "B\n", "C\n"}, {"A\n", "X\n", "C\n"}, " -+ "},
      {"no suffix trim", {"a\n", "b\n", "a\n"}, {"a\n"}, " --"},
      {"worked example",
       {"a\n", "b\n", "c\n", "a\n", "b\n", "b\n", "a\n"},
       {"c\n", "b\n", "a\n", "b\n", "a\n", "c\n"},
       "-- +  - +"},
      {"terminator matters", {"a\n", "b"}, {"a\n", "b\n"}, " -+"},
      {"crlf is part of the line", {"a\r\n", "b\n"}, {"a\n", "b\n"}, "-+ "},
      {"prefix shared, tails differ", {"x\n", "y\n", "z"}, {"x\n", "y\n", "zz"}, "  -+"},
  };
  for (const auto& r : rows) {
    std::vector<std::string_view> a(r.old_lines.begin(), r.old_lines.end());
    std::vector<std::string_view> b(r.new_lines.begin(), r.new_lines.end());
    MyersStats stats;
    EXPECT_EQ(myers_diff(a, b, kTraceBound, &stats), r.script) << r.what;
    EXPECT_FALSE(stats.fell_back) << r.what;
    // The text entry point takes its byte-scan shortcut; same script.
    EXPECT_EQ(line_diff_ops(join(r.old_lines), join(r.new_lines)), r.script) << r.what;
  }
}

TEST(diff_line, IdenticalInputsStopAtDistanceZero) {
  const std::string text = join(repeat({"x\n", "y\n"}, 500)) + "tail";
  MyersStats stats;
  EXPECT_EQ(line_diff_ops(text, text, kTraceBound, &stats), std::string(1001, ' '));
  EXPECT_EQ(stats.trace_entries, 1001u);  // the prefix slide only
}

// a, a, b repeated against a, b, b repeated: 1,500 repeats need a trace just
// below the bound, 2,000 repeats pass it and fall back.
TEST(diff_line, TraceBound) {
  struct Row {
    int times;
    bool fell_back;
  };
  for (const Row r : {Row{1500, false}, Row{2000, true}}) {
    const std::string old_text = join(repeat({"a\n", "a\n", "b\n"}, r.times));
    const std::string new_text = join(repeat({"a\n", "b\n", "b\n"}, r.times));
    MyersStats stats;
    const std::string script = line_diff_ops(old_text, new_text, kTraceBound, &stats);
    EXPECT_EQ(stats.fell_back, r.fell_back) << r.times;
    EXPECT_EQ(stats.trace_entries > kTraceBound, r.fell_back) << r.times;
    const auto n = static_cast<std::size_t>(r.times);
    EXPECT_EQ(std::count(script.begin(), script.end(), '-'), r.fell_back ? 3 * n - 2 : n);
    EXPECT_EQ(std::count(script.begin(), script.end(), '+'), r.fell_back ? 3 * n - 2 : n);
    if (r.fell_back) {
      EXPECT_EQ(script, " " + std::string(3 * n - 2, '-') + std::string(3 * n - 2, '+') + " ");
    }
  }
}

TEST(diff_line, DiffLinesNumberingAndFinalNewline) {
  const auto lines = line_diff("A\nB\nC\n", "A\nX\nC\n");
  ASSERT_EQ(lines.size(), 4u);
  struct Want {
    char kind;
    std::optional<std::uint64_t> old_number, new_number;
    std::string text;
  };
  const Want want[] = {{' ', 1, 1, "A\n"}, {'-', 2, {}, "B\n"}, {'+', {}, 2, "X\n"}, {' ', 3, 3, "C\n"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].kind, want[i].kind) << i;
    EXPECT_EQ(lines[i].old_number, want[i].old_number) << i;
    EXPECT_EQ(lines[i].new_number, want[i].new_number) << i;
    EXPECT_EQ(lines[i].text, want[i].text) << i;
    EXPECT_FALSE(lines[i].no_final_newline) << i;
    EXPECT_FALSE(lines[i].changed_range) << i;
    EXPECT_EQ(lines[i].hunk, 0u);
    EXPECT_TRUE(lines[i].job->empty());
    EXPECT_TRUE(lines[i].spans->empty());
  }

  // Only the final line feed changed: the last line shows as deleted and added.
  const auto eol = line_diff("a\nb", "a\nb\n");
  ASSERT_EQ(eol.size(), 3u);
  EXPECT_EQ(eol[1].kind, '-');
  EXPECT_TRUE(eol[1].no_final_newline);
  EXPECT_EQ(eol[2].kind, '+');
  EXPECT_FALSE(eol[2].no_final_newline);
}

TEST(diff_line, GivenScriptIsUsedAsGiven) {
  // A cached script that is not the search's own (and one that overruns the
  // lines) is followed byte by byte; context texts come from the new side.
  const auto lines = line_diff("a\nb\n", "a\nc\n", std::string_view("-+-+ "));
  std::string kinds, texts;
  for (const auto& l : lines) kinds += l.kind, texts += l.text + "|";
  EXPECT_EQ(kinds, "-+-+ ");
  EXPECT_EQ(texts, "a\n|a\n|b\n|c\n||");
  EXPECT_EQ(lines[4].old_number, 3u);
  EXPECT_TRUE(lines[4].no_final_newline);  // an empty text has no terminator
}

}  // namespace
