/*
 * Checks how the changed lines of a diff are paired and marked. Hand-written runs go through
 * pair_changed_lines, and the output order and each line's byte range, turned into text by
 * range_text, are compared with a table. Random lists then use pair_changed_lines as the reference
 * that PairingStream must match. The remaining tests pin smaller steps on their own: word tokens,
 * collecting and sorting a run, dropping white space, and clipping highlight spans to a line.
 */
#include "timeline/diff/pairing.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using diff::ByteRange;
using diff::DiffLine;
using highlight::HighlightSpan;

DiffLine make(char kind, std::string text, std::uint64_t hunk = 0) {
  DiffLine l;
  l.kind = kind;
  l.text = std::move(text);
  l.hunk = hunk;
  return l;
}

std::string range_text(const std::optional<ByteRange>& r) {
  // The end is exclusive, and "none" keeps an absent range apart from an empty one such as [3,3).
  return r ? "[" + std::to_string(r->start) + "," + std::to_string(r->end) + ")" : "none";
}

// Rows: a run (or lines with context) in, the order out and each line's range.
TEST(diff_pairing, PairChangedLines) {
  struct Out {
    std::string text;
    std::string range;
  };
  struct Row {
    const char* what;
    std::vector<DiffLine> in;
    std::vector<Out> want;
  };
  const std::string thousand_units(500, ' ');
  std::string emoji500;
  // The string is 2000 bytes but exactly 1000 units. The limit counts units without the line end,
  // while ranges count bytes, so a change in the last emoji reads [1996,2000).
  for (int i = 0; i < 500; ++i) emoji500 += "\xF0\x9F\x98\x80";  // 2 UTF-16 units each
  // A range runs from the first differing token to the last, in whole tokens: "10" against "11" in
  // "let count = 10;" gives [12,14), though one digit differs. For "f(a)" against "f(a, b)" the
  // shared "f(a" and ")" leave nothing to mark on the deleted side and [3,6) on the added one.
  const std::vector<Row> rows = {
      {"offset 2 wins: third deletion pairs with the addition",
       {make('-', "alpha = 1;\n"), make('-', "beta(7);\n"), make('-', "gamma_total = 3;\n"),
        make('+', "gamma_total = 4;\n")},
       {{"alpha = 1;\n", "none"}, {"beta(7);\n", "none"}, {"gamma_total = 3;\n", "[14,15)"},
        {"gamma_total = 4;\n", "[14,15)"}}},
      {"offset 0 kept when nothing beats it by half a line",
       {make('-', "x1\n"), make('-', "y2\n"), make('-', "z3\n"), make('+', "x9\n")},
       {{"x1\n", "[0,2)"}, {"y2\n", "none"}, {"z3\n", "none"}, {"x9\n", "[0,2)"}}},
      {"offset 1 on the addition side moves the first addition to the front",
       {make('+', "// note\n"), make('-', "foo(bar);\n"), make('+', "foo(baz);\n"), make('+', "return;\n")},
       {{"// note\n", "none"}, {"foo(bar);\n", "[4,7)"}, {"foo(baz);\n", "[4,7)"}, {"return;\n", "none"}}},
      {"more deletions, offset 1: trailing unpaired deletion goes to the end",
       {make('-', "unrelated stuff\n"), make('-', "let count = 10;\n"), make('-', "tail()\n"),
        make('+', "let count = 11;\n"), make('+', "tail2()\n")},
       {{"unrelated stuff\n", "none"}, {"let count = 10;\n", "[12,14)"}, {"tail()\n", "[0,4)"},
        {"let count = 11;\n", "[12,14)"}, {"tail2()\n", "[0,5)"}}},
      {"white space only change scores as equal",
       {make('-', "zzz qqq\n"), make('-', "if (a) {\n"), make('+', "if  (a)\t{\r\n")},
       {{"zzz qqq\n", "none"}, {"if (a) {\n", "[2,7)"}, {"if  (a)\t{\r\n", "[2,8)"}}},
      {"first and last token changed: marked whole",
       {make('-', "a b c\n"), make('+', "d b e\n")},
       {{"a b c\n", "[0,5)"}, {"d b e\n", "[0,5)"}}},
      {"only an insertion inside: the deleted side stays unmarked",
       {make('-', "f(a)\n"), make('+', "f(a, b)\n")},
       {{"f(a)\n", "none"}, {"f(a, b)\n", "[3,6)"}}},
      {"1000 units get marks",
       {make('-', emoji500 + "\n"), make('+', emoji500.substr(4) + "x\n")},
       {{emoji500 + "\n", "[1996,2000)"}, {emoji500.substr(4) + "x\n", "[1996,1997)"}}},
      {"1001 units get none",
       {make('-', emoji500 + "a\n"), make('+', "b\n")},
       {{emoji500 + "a\n", "none"}, {"b\n", "none"}}},
      {"all deletions: sorted through, no marks",
       {make('-', "a\n"), make('-', "b\n")},
       {{"a\n", "none"}, {"b\n", "none"}}},
      {"interleaved run sorted deletions first, context stays",
       {make(' ', "k\n"), make('+', "n1\n"), make('-', "o1\n"), make(' ', "k2\n")},
       {{"k\n", "none"}, {"o1\n", "[0,2)"}, {"n1\n", "[0,2)"}, {"k2\n", "none"}}},
      {"hunks that touch form two runs",
       {make('-', "a = 1\n", 0), make('+', "a = 2\n", 1)},
       {{"a = 1\n", "none"}, {"a = 2\n", "none"}}},
      {"invalid UTF-8 is tokenised byte by byte",
       {make('-', "x\xFF\xFEy\n"), make('+', "x\xFFy\n")},
       {{"x\xFF\xFEy\n", "[2,3)"}, {"x\xFFy\n", "none"}}},
  };
  for (const auto& r : rows) {
    const auto got = diff::pair_changed_lines(r.in);
    // Has to stop the test on a mismatch, because the loop indexes want by positions in got.
    ASSERT_EQ(got.size(), r.want.size()) << r.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, r.want[i].text) << r.what << " line " << i;
      EXPECT_EQ(range_text(got[i].changed_range), r.want[i].range) << r.what << " line " << i;
    }
  }
}

// Lines pushed one at a time through PairingStream come out exactly as
// pair_changed_lines gives them: same order, same marks, runs split at
// context lines and at hunk changes.
TEST(diff_pairing, StreamMatchesWholeList) {
  const char* texts[] = {"int a = 1;\n", "int a = 2;\n", "return a;\n", "}\n", "\n", "int b = 1;\n"};
  // The fixed seed lets a failing round be repeated with the same build. Another compiler may
  // build other lists, since C++ leaves open which of the two rng calls in the make() arguments
  // runs first.
  std::mt19937 rng(11);
  for (int round = 0; round < 500; ++round) {
    std::vector<DiffLine> lines;
    std::uint64_t hunk = 0;
    // n is drawn once and can be 0, which covers a stream finished without any push.
    for (std::size_t i = 0, n = rng() % 20; i < n; ++i) {
      if (rng() % 8 == 0) ++hunk;
      lines.push_back(make(" -+"[rng() % 3], texts[rng() % 6], hunk));
    }
    // Computed before the push loop, which moves the lines away.
    const auto want = diff::pair_changed_lines(lines);
    std::vector<DiffLine> got;
    diff::PairingStream stream([&got](DiffLine& l) { got.push_back(std::move(l)); });
    for (auto& l : lines) stream.push(std::move(l));
    // A list can end inside a run, with no later line to show that the run is complete, so got is
    // compared only after this call.
    stream.finish();
    ASSERT_EQ(got.size(), want.size()) << round;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].kind, want[i].kind) << round << " " << i;
      ASSERT_EQ(got[i].text, want[i].text) << round << " " << i;
      ASSERT_EQ(got[i].hunk, want[i].hunk) << round << " " << i;
      ASSERT_EQ(range_text(got[i].changed_range), range_text(want[i].changed_range)) << round << " " << i;
    }
  }
}

TEST(diff_pairing, WordTokens) {
  struct Row {
    std::string text;
    std::vector<std::string> want;
  };
  // Letters, digits and "_" join into one token, and so does a stretch of white space, including a
  // no-break space. A malformed or cut-off sequence gives one token per byte, so no input byte is
  // lost.
  const Row rows[] = {
      {"x = 10;", {"x", " ", "=", " ", "10", ";"}},
      {"caf\xC3\xA9_1\t \xC2\xA0z", {"caf\xC3\xA9_1", "\t \xC2\xA0", "z"}},
      {"a\r", {"a", "\r"}},
      {"\xE2\x82\xAC\xE2\x82\xAC", {"\xE2\x82\xAC", "\xE2\x82\xAC"}},  // other characters one by one
      {"a\xFF\xE2\x82", {"a", "\xFF", "\xE2", "\x82"}},
      {"\xEF\xBB\xBFx", {"\xEF\xBB\xBF", "x"}},
  };
  for (const auto& r : rows) {
    const auto got = diff::word_tokens(r.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), r.want) << r.text;
  }
}

TEST(diff_routines, CollectAndSort) {
  std::vector<DiffLine> lines = {make('-', "a\n"), make(' ', "c\n")};
  std::size_t pos = 0;
  auto run = diff::collect_changed_run(lines, pos);
  EXPECT_EQ(run.size(), 1u);
  EXPECT_EQ(pos, 1u);  // the context line stays for the caller

  // The last entry is an addition too, so nothing but its hunk number can end the run.
  std::vector<DiffLine> mixed = {make('+', "a"), make('-', "b"), make('+', "c"), make('-', "d"),
                                 make('+', "e", 1)};
  pos = 0;
  run = diff::collect_changed_run(mixed, pos);
  EXPECT_EQ(pos, 4u);  // the change of hunk ends the run
  diff::sort_diff_lines(run);
  std::string order;
  for (const auto& l : run) order += std::string(1, l.kind) + l.text + " ";
  // The order within each kind must survive the sort: b before d, a before c.
  EXPECT_EQ(order, "-b -d +a +c ");
}

TEST(diff_routines, DiffLineTokens) {
  struct Row {
    std::string text;
    std::u16string want;
  };
  // White space is dropped anywhere in the line, including U+00A0 and U+FEFF, but U+0085 is kept,
  // unlike in the blank-line test of unified_diff.cpp. An invalid byte becomes U+FFFD. Literals
  // are split before "b" because it is a hex digit and would be read as part of the escape.
  const Row rows[] = {
      {"  foo( x )\n", u"foo(x)"},
      {"a\xC2\xA0" "b", u"ab"},
      {"a\xEF\xBB\xBF" "b", u"ab"},
      {"a\xC2\x85" "b", u"a\u0085b"},
      {" \t\r\n", u""},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFF" "b", u"a\uFFFDb"},
  };
  for (const auto& r : rows) {
    const std::vector<DiffLine> run = {make('-', r.text)};
    EXPECT_EQ(diff::diff_line_tokens(run).at(0), r.want) << r.text;
  }
}

TEST(diff_routines, ClipLineSpans) {
  const std::vector<HighlightSpan> spans = {{0, 12, 1}, {12, 15, 2}, {18, 30, 3}, {20, 25, 4}};
  // Offsets become relative to the line start at 10: {18,30} is cut to 18..20 and becomes {8,10}.
  // {20,25} starts at the exclusive end and is dropped.
  const std::vector<HighlightSpan> want = {{0, 2, 1}, {2, 5, 2}, {8, 10, 3}};
  EXPECT_EQ(diff::clip_line_spans(spans, 10, 20), want);
  // A span that ends exactly at the line start gives nothing for that line.
  const std::vector<HighlightSpan> touching = {{5, 10, 1}, {10, 11, 2}};
  const std::vector<HighlightSpan> want_touching = {{0, 1, 2}};
  EXPECT_EQ(diff::clip_line_spans(touching, 10, 20), want_touching);
}

}  // namespace
