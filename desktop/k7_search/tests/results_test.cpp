// The result rows' snippets and the summary line.
#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_search/results.hpp"

namespace {

// Flattens a snippet into one string with highlighted pieces in brackets, so a single comparison
// checks the ellipsis, the text and the highlights.
std::string shown(const k7_search::Snippet& s) {
  std::string out = s.ellipsis ? "…" : "";
  for (const auto& p : s.pieces) out += p.highlight ? "[" + p.text + "]" : p.text;
  return out;
}

TEST(files_search_results, SnippetTable) {
  // The match starts at byte 100, which is 92 bytes after the 8-byte indent and so over the limit
  // of 48. The snippet starts at 100 - 24 = 76, leaving 24 of the x before it.
  const std::string long_line = std::string(8, ' ') + std::string(92, 'x') + "MATCH" + " tail";
  // Here 100 - 24 = 76 is the second byte of é, so the start moves back to 75 and the whole
  // character is kept.
  std::string wide = std::string(8, ' ') + std::string(67, 'y') + "é" + std::string(23, 'z') + "HIT!";  // é spans 75..77
  struct Row {
    const char* what;
    std::string text;
    std::vector<k7_engine::GrepSubmatch> subs;
    std::string expected;
  };
  const Row rows[] = {
      {"indent skipped", "    let a = 1;", {{8, 9}}, "let [a] = 1;"},
      {"two highlights", "abc abc", {{0, 3}, {4, 7}}, "[abc] [abc]"},
      {"overlap not highlighted", "abcdef", {{0, 4}, {2, 6}}, "[abcd]ef"},
      {"end before start, past the end", "abcdef", {{3, 1}, {4, 99}}, "abcdef"},
      {"inside a character", "é!", {{1, 2}}, "é!"},
      {"far submatch: 24 bytes before it", long_line, {{100, 105}}, "…" + std::string(24, 'x') + "[MATCH] tail"},
      {"moved back inside a character", wide, {{100, 104}}, "…" + std::string("é") + std::string(23, 'z') + "[HIT!]"},
  };
  for (const Row& r : rows) EXPECT_EQ(shown(k7_search::match_snippet(r.text, r.subs)), r.expected) << r.what;
}

TEST(files_search_results, SnippetsOfLongLinesAndBadBytesStayValidAndShort) {
  const std::string huge(10 << 20, 'q');
  // The submatch lies far into the 10 MiB line, so the size limit has to hold for a snippet that
  // starts in the middle as well.
  const auto s = k7_search::match_snippet(huge, std::vector<k7_engine::GrepSubmatch>{{5'000'000, 5'000'005}});
  std::size_t bytes = 0;
  for (const auto& p : s.pieces) bytes += p.text.size();
  EXPECT_LE(bytes, k7_search::kSnippetMaxBytes);
  const auto bad = k7_search::match_snippet("a\xff\xfe b", {});
  EXPECT_TRUE(k7_json::is_valid_utf8(shown(bad)));
  // Each of the two bad bytes gets its own U+FFFD; they are not merged into one.
  EXPECT_EQ(shown(bad), "a\xEF\xBF\xBD\xEF\xBF\xBD b");
}

TEST(files_search_results, SummaryTexts) {
  EXPECT_EQ(k7_search::search_summary(0, 0, false), "No results");
  EXPECT_EQ(k7_search::search_summary(1, 1, false), "1 result in 1 file");
  EXPECT_EQ(k7_search::search_summary(2, 1, false), "2 results in 1 file");
  EXPECT_EQ(k7_search::search_summary(500, 40, true), "500 results in 40 files · first 500 shown");
  // The two matches in "a" are neighbours and count as one run, which gives 3 files for 4 matches.
  std::vector<k7_engine::GrepMatch> m = {{"a", 1, "", {}}, {"a", 2, "", {}}, {"b", 1, "", {}}, {"c", 1, "", {}}};
  EXPECT_EQ(k7_search::distinct_files(m), 3u);
}

}  // namespace
