// Decoding, lines, size texts and the header title's rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/k7_file_core/text.hpp"

namespace {

TEST(TextRules, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  };
  // The literal before "b" is split because b is a hexadecimal digit and would be read into the
  // escape. The embedded zero needs an explicit length, or the string would end at "a".
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\x80" "b", "a" + r + "b"},
      {"\xE2\x82", r},                      // a cut three-byte sequence: one subpart
      {"\xE2\x82" "x", r + "x"},
      {"\xF0\x9F\x98", r},                  // a cut four-byte sequence
      {"\xC0\xAF", r + r},                  // overlong: each byte alone
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xFF\xFE", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(k7_file_core::utf8_lossy(c.in), c.want);
  }
}

TEST(TextRules, LinesSplitAtLineFeedsKeepingTheLastPiece) {
  using L = std::vector<std::string_view>;
  // Two line feeds make three pieces: the last one is empty and still counts.
  EXPECT_EQ(k7_file_core::plain_lines("a\r\nb\n"), (L{"a", "b", ""}));
  EXPECT_EQ(k7_file_core::plain_lines(""), (L{""}));
  EXPECT_EQ(k7_file_core::plain_lines("one"), (L{"one"}));
  EXPECT_EQ(k7_file_core::plain_lines("a\r\r\nb\rc"), (L{"a\r", "b\rc"}));  // one CR dropped, lone CRs stay
  // Eight bytes, four characters: "h", a two-byte letter, a four-byte emoji and "!".
  EXPECT_EQ(k7_file_core::scalar_count("h\xC3\xA9\xF0\x9F\x98\x80!"), 4u);
}

TEST(TextRules, SizeTexts) {
  struct Case {
    std::uint64_t n;
    const char* want;
  };
  // The unit is chosen before rounding: 1048575 is below 1,048,576, so it stays in KB and 1023.999
  // rounds to 1024.0. 3000000 / 1048576 is 2.861, shown as 2.9.
  for (const Case c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"}, Case{1048575, "1024.0 KB"},
                       Case{1048576, "1.0 MB"}, Case{2097153, "2.0 MB"}, Case{3000000, "2.9 MB"}}) {
    EXPECT_EQ(k7_file_core::size_text(c.n), c.want) << c.n;
  }
}

TEST(TextRules, ExtensionsAreLowerCasedAndDotFilesHaveNone) {
  EXPECT_EQ(k7_file_core::lower_extension("/p/Photo.PNG"), "png");
  EXPECT_EQ(k7_file_core::lower_extension("/p/.md"), "");
  EXPECT_EQ(k7_file_core::lower_extension("/p/Makefile"), "");
  // Only the part after the last dot counts, so "tar" is not included.
  EXPECT_EQ(k7_file_core::lower_extension("/p/a.tar.GZ"), "gz");
}

TEST(TextRules, TitleSegments) {
  using S = std::vector<std::string>;
  // Thirteen digits are the fewest that count as a prefix, and twelve hexadecimal digits the only
  // length.
  const std::string digits13 = "1734567890123", hex12 = "0a1b2c3d4e5f";
  struct Case {
    std::string path, root;
    S want;
  };
  // A path below the root gives its components; any other path, or an empty root, gives one
  // display name. The number prefix is cut only when both of its parts fit.
  const Case cases[] = {
      {"/p/docs/guide.md", "/p", {"docs", "guide.md"}},
      {"/p/docs/guide.md", "/p/", {"docs", "guide.md"}},
      {"/elsewhere/" + digits13 + "-" + hex12 + "-Quarterly_report.preview.md", "/p", {"Quarterly report"}},
      {"/elsewhere/" + digits13 + "-" + hex12 + "-Quarterly_report.md", "/p", {"Quarterly report.md"}},
      // Twelve digits are too few; eleven hexadecimal digits are too few.
      {"/x/123456789012-" + hex12 + "-x.md", "/p", {"123456789012-" + hex12 + "-x.md"}},
      {"/x/" + digits13 + "-0a1b2c3d4e5-x.md", "/p", {digits13 + "-0a1b2c3d4e5-x.md"}},
      {"/x/.preview.md", "/p", {".preview.md"}},
      {"/x/a.preview.md", "/p", {"a"}},
      {"/x/bad\xFF.txt", "", {"bad\xEF\xBF\xBD.txt"}},
      {"/p2/a.txt", "/p", {"a.txt"}},  // a sibling whose name starts like the root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(k7_file_core::title_segments(c.path, c.root), c.want);
  }
}

}  // namespace
