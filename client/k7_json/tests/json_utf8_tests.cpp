// The reader's vectorised UTF-8 check against the scalar reference of
// unicode.hpp, at every position around the 16-byte chunk boundaries.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "client/k7_json/json.hpp"
#include "client/k7_json/unicode.hpp"

namespace k7_json {
namespace {

// Offset of the first invalid sequence of `text` (npos when valid).
std::size_t first_invalid(std::string_view text) {
  // Walks the text one sequence at a time, adding the length that valid_sequence_at reports, so
  // the result is the start of the bad sequence and not the byte inside it that broke the rule.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    if (!valid_sequence_at(text, pos, len)) return pos;
    pos += len;
  }
  return std::string_view::npos;
}

// `body` holds no '"', '\\' or control characters.
void check_string(const std::string& body) {
  // The opening quote moves every byte of the body up by one, hence bad + 1 in the expected error.
  // A quote, backslash or control character in the body would end the string or raise a different
  // error.
  const std::string text = "\"" + body + "\"";
  auto v = parse_json(text);
  const std::size_t bad = first_invalid(body);
  if (bad == std::string_view::npos) {
    // The streamed v.error() is evaluated only when the assertion fails, which is when an error
    // exists.
    ASSERT_TRUE(v.has_value()) << testing::PrintToString(body) << " " << v.error();
    ASSERT_EQ(v->as_string(), body);
    ASSERT_EQ(is_valid_utf8(body), true);
  } else {
    ASSERT_FALSE(v.has_value()) << testing::PrintToString(body);
    ASSERT_EQ(v.error(), "Invalid JSON at byte " + std::to_string(bad + 1) + ": invalid UTF-8")
        << testing::PrintToString(body);
    ASSERT_EQ(is_valid_utf8(body), false);
  }
}

// Keeps bytes of 0x80 and above as well, since those are the ones under test.
bool plain(int b) { return b >= 0x20 && b != '"' && b != '\\'; }

TEST(JsonUtf8, EveryLeadAndSecondByteAcrossChunkBoundaries) {
  // The values lie on both sides of the limits: 7F and 80, BF and C0 bound the continuation bytes,
  // while 8F, 90, 9F and A0 are where some lead bytes narrow the range of the byte after them.
  const int thirds[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xE0, 0xFF};
  const int fourths[] = {0x41, 0x80, 0xC3};
  // With 13 to 15 bytes in front, a four-byte sequence crosses the edge of the first 16-byte chunk
  // of the body; with 16 it starts the second chunk.
  for (int prefix : {0, 13, 14, 15, 16}) {
    const std::string pre(static_cast<std::size_t>(prefix), 'a');
    for (int b0 = 0x80; b0 <= 0xFF; ++b0)
      for (int b1 = 0; b1 <= 0xFF; ++b1) {
        if (!plain(b1)) continue;
        for (int b2 : thirds)
          for (int b3 : fourths) {
            std::string body = pre;
            body += char(b0);
            body += char(b1);
            body += char(b2);
            body += char(b3);
            body += "tail of plain text";
            check_string(body);
          }
      }
  }
}

TEST(JsonUtf8, RandomMixtures) {
  // The fixed seed gives the same bodies on every run, so a failure can be repeated.
  std::mt19937 rng(3);
  const char* const pieces[] = {"a", "bc", "é", "€", "😀", "日本", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF", "\xC2\x80",
                                "\xE0\xA0\x80", "\xF0\x90\x80\x80", "\xED\x9F\xBF", "xxxxxxxxxxxxxxx"};
  const char* const bad[] = {"\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF",
                             "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xE2\x82", "\xF0\x9F\x98", "\xC3"};
  for (int n = 0; n < 200000; ++n) {
    std::string body;
    const int parts = 1 + rng() % 30;
    // The divisor must match the number of pieces, as the 12 below must match the number of bad
    // sequences.
    for (int p = 0; p < parts; ++p) body += pieces[rng() % 13];
    // The insertion point can fall inside a multi-byte character and split it. check_string takes
    // its expectation from first_invalid, so no case has to be worked out here.
    if (rng() % 2) body.insert(rng() % (body.size() + 1), bad[rng() % 12]);
    check_string(body);
  }
}

// The blank test agrees with trimming, and stops early.
TEST(JsonUtf8, BlankMeansNothingLeftAfterTrimming) {
  const std::string_view rows[] = {"", " ", " \t\n", "\u3000\u00A0", "\u0085", " a ", "\u200B", "\xA0",
                                   " \xe2\x80", "\n\nx", "\uFEFF"};
  for (const std::string_view text : rows) EXPECT_EQ(is_blank(text), trim_white_space(text).empty()) << text;
  EXPECT_TRUE(is_blank(std::string(100'000, ' ')));
  EXPECT_FALSE(is_blank("x" + std::string(100'000, ' ')));
}

// Invalid bytes become U+FFFD: one per byte when sanitizing, one per maximal
// invalid subpart when decoding lossily; valid text passes unchanged.
TEST(JsonUtf8, ReplacementOfInvalidBytes) {
  const std::string r = "\xEF\xBF\xBD";
  struct Row {
    std::string_view in;
    // The columns differ for truncated sequences: F0 9F 98 before an x gives three replacements
    // per byte but one per subpart. The JSON writer's write_escaped replaces per byte.
    std::string per_byte, per_subpart;
  };
  const Row rows[] = {
      {"", "", ""},
      {"plain é € 😀", "plain é € 😀", "plain é € 😀"},
      {"a\x80z", "a" + r + "z", "a" + r + "z"},
      {"\xE2\x82", r + r, r},                       // truncated three-byte sequence
      {"\xF0\x9F\x98x", r + r + r + "x", r + "x"},  // truncated four-byte sequence
      {"\xE2\x82\xE2\x82\xAC", r + r + "€", r + "€"},
      {"\xC0\x80", r + r, r + r},              // overlong lead: each byte alone
      {"\xE0\x80\xBF", r + r + r, r + r + r},  // overlong second byte
      {"\xED\xA0\x80", r + r + r, r + r + r},  // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, r + r + r + r},
      {"\xF5\xFF", r + r, r + r},
      {std::string_view("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(sanitize_utf8(row.in), row.per_byte) << testing::PrintToString(std::string(row.in));
    EXPECT_EQ(lossy_utf8(row.in), row.per_subpart) << testing::PrintToString(std::string(row.in));
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(row.in)));
  }
}

}  // namespace
}  // namespace k7_json
