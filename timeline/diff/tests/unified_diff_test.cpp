/*
 * Checks the patch parser and the two functions built on it with tables of small patches. The
 * first test flattens each parse into one string through describe, so numbering, gaps, hunk
 * indexes and refusals can be compared at a glance. The second rebuilds the old and new texts and
 * counts the changes, and expects both functions to accept and refuse the same patches.
 */
#include "timeline/diff/unified_diff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// A parse as one compact text: per line "<kind><old>,<new>[^gap][!]" with "_"
// for an absent number, "!" for no_final_newline; "FAIL" for no parse.
std::string describe(const std::optional<diff::ParsedDiff>& parsed) {
  if (!parsed) return "FAIL";
  std::string out = parsed->partial ? "partial:" : "whole:";
  // The text of a line is not part of the result, so two parses that differ only in text read the
  // same here.
  for (const auto& l : parsed->lines) {
    out += ' ';
    out += l.kind;
    out += l.old_number ? std::to_string(*l.old_number) : "_";
    out += ',';
    out += l.new_number ? std::to_string(*l.new_number) : "_";
    if (l.skipped_before) out += "^" + std::to_string(l.skipped_before);
    // Hunks count from 0, so "#" first appears on the lines of the second hunk.
    if (l.hunk) out += "#" + std::to_string(l.hunk);
    if (l.no_final_newline) out += '!';
  }
  return out;
}

TEST(diff_patch, ParseTable) {
  struct Row {
    const char* what;
    std::string patch;
    std::string want;
  };
  const Row rows[] = {
      {"no hunk line", "--- a\n+++ b\n-x\n", "FAIL"},
      {"first hunk line does not match", "@@ -1,2 +1,2 @@\n", "FAIL"},
      {"garbled hunk header", "@@ -a +1 @@\n-x\n", "FAIL"},
      {"header with a comma and no count", "@@ -1, +1 @@\n-x\n+y\n", "FAIL"},
      {"absent counts are 1", "@@ -3 +3 @@\n-a\n+b\n", "partial: -3,_^2 +_,3"},
      {"new file under diff --git", "diff --git a/f b/f\nnew file mode 100644\n@@ -0,0 +1,2 @@\n+a\n+b\n",
       "whole: +_,1 +_,2"},
      {"new file without header", "@@ -0,0 +1,2 @@\n+a\n+b\n", "partial: +_,1 +_,2"},
      {"two hunks: gap on the second's first line",
       "diff --git a/f b/f\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n@@ -10,2 +10,3 @@\n x\n+y\n z\n",
       "partial:  1,1 -2,_ +_,2  10,10^7#1 +_,11#1  11,12#1"},
      {"hunk in the middle of a file", "diff --git a/f b/f\n@@ -5,1 +5,1 @@\n-a\n+b\n",
       "partial: -5,_^4 +_,5"},
      {"body shorter than its header", "@@ -1,3 +1,3 @@\n a\n b\n", "FAIL"},
      {"extra context line after the hunk", "@@ -1 +1 @@\n a\n b\n", "FAIL"},
      {"blank context-looking line after the hunk is skipped", "@@ -1 +1 @@\n a\n \t\r\n\n", "partial:  1,1"},
      {"multi-file patch",
       "diff --git a/f b/f\n--- a/f\t\n+++ b/f\t\n@@ -1 +1 @@\n-a\n+b\n"
       "diff --git a/g b/g\n--- a/g\n+++ b/g\n@@ -1 +1 @@\n-c\n+d\n",
       "FAIL"},
      {"too many old lines", "@@ -1,1 +1,2 @@\n a\n-b\n+c\n", "FAIL"},
      {"blank line inside a hunk", "@@ -1,2 +1,2 @@\n a\n\n b\n", "FAIL"},
      {"unknown first byte inside a hunk", "@@ -1 +1 @@\n*a\n", "FAIL"},
      {"marker after the last addition", "diff --git a/f b/f\n@@ -1 +1 @@\n-a\n+b\n\\ No newline at end of file\n",
       "whole: -1,_ +_,1!"},
      {"marker before any line does nothing", "@@ -0,0 +0,0 @@\n\\ x\n", "partial:"},
      {"count of 2^64", "@@ -1,18446744073709551616 +1 @@\n a\n", "FAIL"},
      {"start of 2^64", "@@ -18446744073709551616 +1 @@\n a\n", "FAIL"},
      {"start - 1 + count overflows", "@@ -18446744073709551615,2 +1,2 @@\n a\n b\n", "FAIL"},
      {"largest numbers that fit", "@@ -18446744073709551615 +18446744073709551614,2 @@\n a\n+b\n",
       "partial:  18446744073709551615,18446744073709551614^18446744073709551613 +_,18446744073709551615"},
      {"engine-style header",
       "Index: src/f.rs\n===================================================================\n"
       "--- src/f.rs\t\n+++ src/f.rs\t\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n",
       "whole:  1,1 -2,_ +_,2"},
      {"engine-style header with CRLF", "--- f\t\r\n+++ f\t\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n",
       "whole: -1,_ +_,1"},
      {"GNU diff -u header is not a file header",
       "--- a.txt\t2024-01-01 10:00:00.000000000 +0000\n+++ b.txt\t2024-01-01 10:00:01.000000000 +0000\n"
       "@@ -1 +1 @@\n-a\n+b\n",
       "partial: -1,_ +_,1"},
      {"single-file git diff",
       "diff --git a/x.c b/x.c\nindex 3b18e51..a1b2c3d 100644\n--- a/x.c\n+++ b/x.c\n@@ -1,3 +1,3 @@\n a\n-b\n+c\n d\n",
       "whole:  1,1 -2,_ +_,2  3,3"},
      {"bytes pass through", std::string("@@ -1 +1 @@\n-\xFF\0\r x\n+y", 21), "partial: -1,_ +_,1"},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the others.
  for (const auto& r : rows) EXPECT_EQ(describe(diff::parse_unified_diff(r.patch)), r.want) << r.what;
}

TEST(diff_patch, TextsAndCounts) {
  struct Row {
    const char* what;
    std::string patch;
    bool ok;
    std::string old_text, new_text;
    std::uint64_t additions, deletions;
  };
  // Where ok is false the remaining columns are not compared. A marker acts on the sides its
  // preceding line belongs to: after "+c" the old text keeps its final newline, after " c" both
  // texts lose it. In the last row "-- " comes after a complete hunk and starts with "-", so the
  // patch is refused.
  const Row rows[] = {
      {"marker after an addition strips the new text only",
       "diff --git a/f b/f\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n\\ No newline at end of file\n", true, "a\nb\n",
       "a\nc", 1, 1},
      {"marker after context strips both", "diff --git a/f b/f\n@@ -1,2 +1,2 @@\n-a\n+b\n c\n\\ No newline\n", true,
       "a\nc", "b\nc", 1, 1},
      {"CRLF lines and the marker lose the whole CRLF",
       "diff --git a/f b/f\r\n@@ -1,2 +1,2 @@\r\n a\r\n-b\r\n+c\r\n\\ No newline at end of file\r\n", true,
       "a\r\nb\r\n", "a\r\nc", 1, 1},
      {"new file", "diff --git a/f b/f\n@@ -0,0 +1,2 @@\n+a\n+b\n", true, "", "a\nb\n", 2, 0},
      {"partial patch", "@@ -1 +1 @@\n-a\n+b\n", false, "", "", 0, 0},
      {"refused patch", "@@ -1 +1 @@\n", false, "", "", 0, 0},
      {"trailing lines after the hunk are ignored",
       "diff --git a/f b/f\n@@ -1 +1 @@\n-a\n+b\n\n-- \n2.39.2\n", false, "", "", 0, 0},
  };
  for (const auto& r : rows) {
    const auto texts = diff::texts_from_patch(r.patch);
    const auto counts = diff::patch_counts(r.patch);
    // These two must be ASSERTs, since the code below dereferences both results.
    ASSERT_EQ(texts.has_value(), r.ok) << r.what;
    ASSERT_EQ(counts.has_value(), r.ok) << r.what;
    if (!r.ok) continue;
    EXPECT_EQ(texts->old_text, r.old_text) << r.what;
    EXPECT_EQ(texts->new_text, r.new_text) << r.what;
    EXPECT_EQ(counts->additions, r.additions) << r.what;
    EXPECT_EQ(counts->deletions, r.deletions) << r.what;
  }
  // The parsed last line and the rebuilt text agree on a CRLF marker.
  const auto parsed = diff::parse_unified_diff(rows[2].patch);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->lines.back().text, "c");
}

}  // namespace
