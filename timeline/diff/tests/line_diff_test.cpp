#include "timeline/diff/line_diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

std::string joined(const std::vector<std::string>& lines) {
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
    EXPECT_EQ(line_diff_ops(joined(r.old_lines), joined(r.new_lines)), r.script) << r.what;
  }
}

TEST(diff_line, IdenticalInputsStopAtDistanceZero) {
  const std::string text = joined(repeat({"x\n", "y\n"}, 500)) + "tail";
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
    const std::string old_text = joined(repeat({"a\n", "a\n", "b\n"}, r.times));
    const std::string new_text = joined(repeat({"a\n", "b\n", "b\n"}, r.times));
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

// line_diff_ops cuts the common prefix by bytes and, past the bound, falls
// back straight from the texts; line_diff reads lines with a cursor. Both
// must give exactly what myers_diff and diff_lines_from_ops give over the
// split lines, on texts of few distinct lines (many ties, lines with and
// without terminators, "\r\n") and bounds that cut the search anywhere.
TEST(diff_line, TextShortcutsMatchTheSearchOverSplitLines) {
  const char* pieces[] = {"a\n", "b\n", "a", "\n", "ab\n", "a\r\n", "b"};
  std::mt19937 rng(7);
  const auto text = [&](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += pieces[rng() % 7];
    return t;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string old_text = text(rng() % 12);
    std::string new_text = round % 3 == 0 ? old_text : text(rng() % 12);
    if (round % 3 == 1) new_text = old_text.substr(0, rng() % (old_text.size() + 1)) + new_text;
    const std::size_t bound = std::vector<std::size_t>{0, 1, 2, 4, 8, kTraceBound}[rng() % 6];
    const auto old_lines = split_lines(old_text), new_lines = split_lines(new_text);
    MyersStats want_stats, got_stats;
    const std::string want = myers_diff(old_lines, new_lines, bound, &want_stats);
    const std::string got = line_diff_ops(old_text, new_text, bound, &got_stats);
    ASSERT_EQ(got, want) << round << " [" << old_text << "] [" << new_text << "] " << bound;
    ASSERT_EQ(got_stats.fell_back, want_stats.fell_back) << round;
    ASSERT_EQ(got_stats.trace_entries, want_stats.trace_entries) << round;

    const auto lines = line_diff(old_text, new_text);
    const auto expected = diff::diff_lines_from_ops(line_diff_ops(old_text, new_text), old_lines, new_lines);
    ASSERT_EQ(lines.size(), expected.size()) << round;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i].kind, expected[i].kind);
      ASSERT_EQ(lines[i].text, expected[i].text);
      ASSERT_EQ(lines[i].old_number, expected[i].old_number);
      ASSERT_EQ(lines[i].new_number, expected[i].new_number);
      ASSERT_EQ(lines[i].no_final_newline, expected[i].no_final_newline);
    }
  }
}

// The search written out plainly, one trace entry per step, no bound: what
// myers_diff must give below the bound whatever it stores internally.
std::string reference_myers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto n = static_cast<std::int64_t>(a.size()), m = static_cast<std::int64_t>(b.size());
  struct Entry {
    std::int64_t parent;
    char op;
  };
  std::vector<Entry> trace;
  std::int64_t last = -1;
  std::int64_t j = 0;
  for (; j < n && j < m && a[j] == b[j]; ++j) trace.push_back({last, ' '}), last = static_cast<std::int64_t>(trace.size()) - 1;
  const std::int64_t dmax = n + m;
  struct Slot {
    bool filled = false;
    std::int64_t x = 0, entry = -1;
  };
  std::vector<Slot> frontier(static_cast<std::size_t>(2 * dmax + 3));
  Slot* slot = frontier.data() + dmax + 1;
  slot[0] = {true, j - 1, last};
  std::int64_t final_entry = last;
  bool done = j >= n && j >= m;
  std::int64_t kmin = -dmax, kmax = dmax;
  for (std::int64_t d = 1; d <= dmax && !done; ++d) {
    const std::int64_t lo = std::max(-d, kmin), hi = std::min(d, kmax);
    for (std::int64_t k = lo; k <= hi; k += 2) {
      const Slot left = slot[k - 1];
      slot[k - 1].filled = false;
      const Slot right = slot[k + 1];
      const bool ins = right.filled && right.x - k < m, del = left.filled && left.x + 1 < n;
      if (!ins && !del) {
        slot[k].filled = false;
        continue;
      }
      const bool take_del = del && (!ins || left.x >= right.x);
      std::int64_t x = take_del ? left.x + 1 : right.x;
      trace.push_back({take_del ? left.entry : right.entry, take_del ? '-' : '+'});
      std::int64_t e = static_cast<std::int64_t>(trace.size()) - 1;
      std::int64_t y = x - k;
      while (x + 1 < n && y + 1 < m && a[x + 1] == b[y + 1]) {
        trace.push_back({e, ' '});
        e = static_cast<std::int64_t>(trace.size()) - 1;
        ++x, ++y;
      }
      if (x + 1 >= n) {
        if (y + 1 >= m) {
          final_entry = e;
          done = true;
          break;
        }
        kmax = std::min(kmax, k - 1);
      } else if (y + 1 >= m) {
        kmin = std::max(kmin, k + 1);
      }
      slot[k] = {true, x, e};
    }
  }
  std::string script;
  for (std::int64_t e = final_entry; e >= 0; e = trace[static_cast<std::size_t>(e)].parent)
    script.push_back(trace[static_cast<std::size_t>(e)].op);
  return {script.rbegin(), script.rend()};
}

// Inputs of a few, a few hundred and over 65,536 distinct lines (the search
// stores ids one, two or four bytes wide), with scattered edits and repeated
// lines for ties.
TEST(diff_line, MatchesThePlainSearchAtEveryIdWidth) {
  std::mt19937 rng(3);
  struct Row {
    std::size_t lines, distinct, edits;
  };
  for (const Row r : {Row{3000, 5, 40}, Row{3000, 400, 40}, Row{70000, 70000, 30}, Row{4000, 300, 300}}) {
    for (int round = 0; round < 3; ++round) {
      std::vector<std::string> old_lines;
      for (std::size_t i = 0; i < r.lines; ++i) {
        const std::size_t v = r.distinct == r.lines ? i : rng() % r.distinct;
        old_lines.push_back("line " + std::to_string(v) + "\n");
      }
      std::vector<std::string> new_lines = old_lines;
      for (std::size_t e = 0; e < r.edits && !new_lines.empty(); ++e) {
        const std::size_t at = rng() % new_lines.size();
        const std::string fresh = "line " + std::to_string(rng() % (r.distinct + 10)) + "\n";
        switch (rng() % 3) {
          case 0: new_lines[at] = fresh; break;
          case 1: new_lines.insert(new_lines.begin() + static_cast<std::ptrdiff_t>(at), fresh); break;
          default: new_lines.erase(new_lines.begin() + static_cast<std::ptrdiff_t>(at));
        }
      }
      const std::string want = reference_myers(old_lines, new_lines);
      MyersStats stats;
      ASSERT_EQ(line_diff_ops(joined(old_lines), joined(new_lines), kTraceBound, &stats), want)
          << r.lines << " " << r.distinct << " " << round;
      ASSERT_FALSE(stats.fell_back);
      const std::string old_text = joined(old_lines), new_text = joined(new_lines);
      ASSERT_EQ(myers_diff(split_lines(old_text), split_lines(new_text)), want);
    }
  }
}

// The highlighted job and the spans cost a pointer each until filled; a copy
// owns its own.
TEST(diff_line, LineRecordStaysSmall) {
  static_assert(sizeof(DiffLine) <= 128);
  std::uint64_t old_counter = 0, new_counter = 0;
  DiffLine line = DiffLine::create(' ', "x\n", old_counter, new_counter);
  EXPECT_TRUE(line.spans->empty());
  line.spans.edit().push_back({0, 1, 3});
  const DiffLine copy = line;
  line.spans.edit().clear();
  ASSERT_EQ(copy.spans->size(), 1u);
  EXPECT_EQ(copy.spans->front().style, 3u);
  EXPECT_TRUE(line.spans->empty());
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
