#include "timeline/text_filters/text_filters.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using text_filters::decode_utf8;
using text_filters::filter_language_token;
using text_filters::text_chars_collect;

TEST(text_filters, FilterLanguageToken) {
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {"", ""},
      {"c++", "c++"},
      {"f#", "f#"},
      {"{python}", "python"},
      {"objective-c.v2_x", "objective-c.v2_x"},
      {"Rust", "Rust"},                  // lower-casing is the caller's step
      {"m\xC3\xBCnchen", "mnchen"},      // ü dropped, both of its bytes
      {"   ", ""},
      {"a\tb\nc", "abc"},
      {"x\xFFy\x80z", "xyz"},            // invalid bytes dropped
      {"\xF0\x9F\x98\x80go", "go"},      // emoji dropped whole
  };
  for (const auto& r : rows) EXPECT_EQ(filter_language_token(r.in), r.want) << r.in;
}

TEST(text_filters, TextCharsCollect) {
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {"", ""},
      {"a b\tc", "abc"},
      {"a \t\xC2\xA0\xEF\xBB\xBF" "b", "ab"},          // space, tab, NBSP, BOM
      {"a \tb\xC2\xA0" "c\xEF\xBB\xBF", "abc"},
      {"a\xC2\x85" "b", "a\xC2\x85" "b"},              // U+0085 kept
      {"\r\n\x0B\x0C", ""},
      {"x\xE1\x9A\x80y", "xy"},                        // U+1680
      {"x\xE2\x80\x80\xE2\x80\x8A\xE2\x80\x8By", "x\xE2\x80\x8By"},  // U+2000, U+200A gone; U+200B kept
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", ""},
      {"  foo( x )\n", "foo(x)"},
      {"\xC2 a\xFF", "\xC2" "a\xFF"},                  // invalid bytes kept as they are
      {"\xE2\x80 x", "\xE2\x80x"},                     // truncated sequence does not eat the space
      {"\xED\xA0\x80 ", "\xED\xA0\x80"},               // encoded surrogate: three invalid bytes
  };
  for (const auto& r : rows) EXPECT_EQ(text_chars_collect(r.in), r.want) << r.in;
}

TEST(text_filters, DecodeUtf8) {
  struct Row {
    std::string in;
    char32_t cp;
    int len;
    bool valid;
  };
  const Row rows[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x82\xAC", U'\u20AC', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xC0\xAF", U'\uFFFD', 1, false},          // overlong
      {"\xE0\x80\xAF", U'\uFFFD', 1, false},      // overlong
      {"\xED\xA0\x80", U'\uFFFD', 1, false},      // surrogate
      {"\xF4\x90\x80\x80", U'\uFFFD', 1, false},  // above U+10FFFF
      {"\xE2\x82", U'\uFFFD', 1, false},          // truncated
      {"\x80", U'\uFFFD', 1, false},
  };
  for (const auto& r : rows) {
    const auto c = decode_utf8(r.in, 0);
    EXPECT_EQ(c.code_point, r.cp) << r.in;
    EXPECT_EQ(c.length, r.len) << r.in;
    EXPECT_EQ(c.valid, r.valid) << r.in;
  }
}

// One row per position: the same place in the three units. The emoji and
// the musical symbol sit above U+FFFF (four bytes, two UTF-16 units, one
// character); "\r\n" is one editor character; an invalid byte is one of each.
TEST(text_filters, PositionsInThreeUnits) {
  struct Row {
    std::string text;
    std::size_t chr, byte, utf16;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  const std::string clef = "\xF0\x9D\x84\x9E";   // U+1D11E
  const Row rows[] = {
      {"", 0, 0, 0},
      {"abc", 2, 2, 2},
      {"a" + emoji + "b", 1, 1, 1},
      {"a" + emoji + "b", 2, 5, 3},
      {"a" + emoji + "b", 3, 6, 4},
      {emoji + clef + "@x", 2, 8, 4},
      {"caf\xC3\xA9 @a", 5, 6, 5},
      {"x\r\ny", 2, 3, 3},
      {"x\r\ny", 3, 4, 4},
      {"x\ry", 2, 2, 2},
      {"a\xFF" "b", 2, 2, 2},
      {"\xE2\x80" "b", 2, 2, 2},  // a cut sequence: two invalid bytes
      {"\xE2\x82\xAC" + emoji, 2, 7, 3},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(text_filters::char_to_byte(r.text, r.chr), r.byte) << r.text << " @" << r.chr;
    EXPECT_EQ(text_filters::byte_to_char(r.text, r.byte), r.chr) << r.text << " @" << r.byte;
    EXPECT_EQ(text_filters::byte_to_utf16(r.text, r.byte), r.utf16) << r.text << " @" << r.byte;
  }
  // Beyond the end means the end; a byte inside a character counts it.
  const std::string t = "a" + emoji;
  EXPECT_EQ(text_filters::char_to_byte(t, 9), t.size());
  EXPECT_EQ(text_filters::byte_to_char(t, 99), 2u);
  EXPECT_EQ(text_filters::byte_to_char(t, 2), 2u);
  EXPECT_EQ(text_filters::byte_to_utf16(t, 3), 3u);
  EXPECT_EQ(text_filters::utf16_length(t), 3u);
}

}  // namespace
