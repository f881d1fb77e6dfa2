#include "client/k7_engine/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k7_engine {
namespace {

struct Row {
  std::string input;     // a JSON text
  std::string expected;  // to_json text of the result, or the exact failure text
};

template <class Decode>
void check_rows(const std::vector<Row>& rows, Decode decode) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    auto value = k7_json::parse_json(row.input);
    ASSERT_TRUE(value.has_value()) << value.error();
    auto decoded = decode(*value);
    const std::string got = decoded ? k7_json::to_json_text(to_json(*decoded)) : decoded.error();
    EXPECT_EQ(got, row.expected);
  }
}

TEST(Search, FindEntries) {
  check_rows(
      {
          {R"([])", "[]"},
          {R"([{"path":"src/","type":"directory"},{"path":"src\\","type":"file"},{"path":"a.txt"}])",
           R"([{"path":"src","is_directory":true},{"path":"src","is_directory":false},)"
           R"({"path":"a.txt","is_directory":false}])"},
          // every trailing slash and backslash, in any mix; inner ones stay
          {R"([{"path":"a/b\\/\\//","type":"directory"}])", R"([{"path":"a/b","is_directory":true}])"},
          // a path of slashes only, or empty, is left out and the rest kept
          {R"([{"path":"/"},{"path":"x"},{"path":"\\/"},{"path":""}])", R"([{"path":"x","is_directory":false}])"},
          // only the exact string "directory" marks a folder
          {R"([{"path":"d","type":"Directory"},{"path":"e","type":["directory"]},{"path":"f","type":null}])",
           R"([{"path":"d","is_directory":false},{"path":"e","is_directory":false},)"
           R"({"path":"f","is_directory":false}])"},
          // one bad element fails the whole list, also after good ones
          {R"([{"path":"ok"},{"type":"directory"}])", "Engine JSON missing string path"},
          {R"([{"path":"ok"},{"path":7}])", "Engine JSON missing string path"},
          {R"([{"path":"ok"},"p"])", "Engine JSON missing string path"},
      },
      [](const k7_json::JsonValue& v) { return decode_find_entries(v); });
}

TEST(Search, GrepMatch) {
  const std::string entry = R"("entry":{"path":"src/a.cc"},"line":12)";
  check_rows(
      {
          {"{\"text\":\"hello\\r\\n\"," + entry + "}",
           R"({"path":"src/a.cc","line":12,"text":"hello","submatches":[]})"},
          // trailing CR/LF in any mix; a line break inside stays
          {"{\"text\":\"a\\nb\\n\\r\\n\\r\"," + entry + "}",
           R"({"path":"src/a.cc","line":12,"text":"a\nb","submatches":[]})"},
          {"{\"text\":\"\\r\\n\"," + entry + "}", R"({"path":"src/a.cc","line":12,"text":"","submatches":[]})"},
          // required members, in reading order
          {R"({"entry":{"path":"p"},"line":1})", "Engine JSON missing string text"},
          {R"({"text":"t","line":1})", "Engine JSON missing string path"},
          {R"({"text":"t","entry":"p","line":1})", "Engine JSON missing string path"},
          {R"({"text":"t","entry":{"path":null},"line":1})", "Engine JSON missing string path"},
          {R"({"text":"t","entry":{"path":"p"}})", "Engine grep match missing line"},
          {R"({"text":"t","entry":{"path":"p"},"line":12.0})", "Engine grep match missing line"},
          {R"({"text":"t","entry":{"path":"p"},"line":-1})", "Engine grep match missing line"},
          {R"({"text":"t","entry":{"path":"p"},"line":-0})", "Engine grep match missing line"},
          {R"({"text":"t","entry":{"path":"p"},"line":"12"})", "Engine grep match missing line"},
          {R"({"text":"t","line":"x"})", "Engine JSON missing string path"},
          {R"({"text":"t","entry":{"path":"p"},"line":18446744073709551615})",
           R"({"path":"p","line":18446744073709551615,"text":"t","submatches":[]})"},
      },
      [](const k7_json::JsonValue& v) { return decode_grep_match(v); });
}

TEST(Search, GrepSubmatchesKeepOnlyValidRanges) {
  // "aé€b\r\n": a(0) é(1..3) €(3..6) b(6) -> trimmed length 7
  const std::string head = R"({"text":"a\u00e9\u20acb\r\n","entry":{"path":"p"},"line":1,"submatches":)";
  const std::string tail = R"(,"text":"aé€b","submatches":)";
  const auto row = [&](const std::string& subs, const std::string& kept) {
    return Row{head + subs + "}", R"({"path":"p","line":1)" + tail + kept + "}"};
  };
  check_rows(
      {
          row("[]", "[]"),
          // the whole trimmed text, and ranges on character boundaries
          row(R"([{"start":0,"end":7},{"start":1,"end":3},{"start":3,"end":6},{"start":6,"end":7}])",
              R"([{"start":0,"end":7},{"start":1,"end":3},{"start":3,"end":6},{"start":6,"end":7}])"),
          // empty, reversed, past the trimmed end (into the removed CR/LF)
          row(R"([{"start":2,"end":2},{"start":3,"end":1},{"start":0,"end":8},{"start":6,"end":9}])", "[]"),
          // an offset inside a multi-byte character
          row(R"([{"start":0,"end":2},{"start":2,"end":3},{"start":4,"end":6},{"start":1,"end":5}])", "[]"),
          // offsets that are not unsigned integer literals
          row(R"([{"start":0.0,"end":1},{"start":0,"end":1.0},{"start":-1,"end":1},{"start":"0","end":1},)"
              R"({"end":1},{"start":0},null,[0,1],{"start":0,"end":1}])",
              R"([{"start":0,"end":1}])"),
          // huge offsets are dropped, not wrapped
          row(R"([{"start":0,"end":18446744073709551615},{"start":18446744073709551615,"end":1}])", "[]"),
          // order kept, duplicates kept
          row(R"([{"start":6,"end":7},{"start":0,"end":1},{"start":6,"end":7}])",
              R"([{"start":6,"end":7},{"start":0,"end":1},{"start":6,"end":7}])"),
          // not an array: no submatches
          row(R"({"start":0,"end":1})", "[]"),
      },
      [](const k7_json::JsonValue& v) { return decode_grep_match(v); });
}

// An answer of `n` valid matches, optionally followed by one bad element.
std::string grep_answer(std::size_t n, const char* extra = nullptr) {
  std::string out = R"({"data":[)";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += R"({"text":"m)" + std::to_string(i) + R"(","entry":{"path":"f"},"line":)" + std::to_string(i) + "}";
  }
  if (extra) out += std::string(n ? "," : "") + extra;
  return out + "]}";
}

TEST(Search, GrepResponseCutsAtTheLimit) {
  struct Case {
    std::string answer;
    std::size_t matches;
    bool truncated;
  };
  const std::vector<Case> cases{
      {grep_answer(0), 0, false},
      {grep_answer(3), 3, false},
      {grep_answer(kGrepMatchLimit), kGrepMatchLimit, false},
      {grep_answer(kGrepMatchLimit + 1), kGrepMatchLimit, true},
      // the element after the limit is neither decoded nor checked
      {grep_answer(kGrepMatchLimit, "{\"bad\":1}"), kGrepMatchLimit, true},
      {grep_answer(kGrepMatchLimit, "{\"bad\":1},7"), kGrepMatchLimit, true},
  };
  for (const auto& c : cases) {
    auto value = k7_json::parse_json(c.answer);
    ASSERT_TRUE(value.has_value());
    auto result = decode_grep_response(*value);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->matches.size(), c.matches);
    EXPECT_EQ(result->truncated, c.truncated);
    for (std::size_t i = 0; i < result->matches.size(); ++i) {
      ASSERT_EQ(result->matches[i].line, i);  // answer order
    }
  }
}

TEST(Search, GrepResponseFailures) {
  check_rows(
      {
          {R"({})", "Engine JSON missing array data"},
          {R"({"data":{}})", "Engine JSON missing array data"},
          {R"({"data":null})", "Engine JSON missing array data"},
          {R"([])", "Engine JSON missing array data"},
          {R"({"data":[]})", R"({"matches":[],"truncated":false})"},
          // a bad element within the limit fails the answer, even the last one
          {grep_answer(2, R"({"text":"x","entry":{"path":"f"}})"), "Engine grep match missing line"},
          {grep_answer(kGrepMatchLimit - 1, "{}"), "Engine JSON missing string text"},
      },
      [](const k7_json::JsonValue& v) { return decode_grep_response(v); });
}

}  // namespace
}  // namespace k7_engine
