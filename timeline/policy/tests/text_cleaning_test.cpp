// Console text, white space and reasoning headings.
#include <gtest/gtest.h>

#include <string>

#include "timeline/policy/text_cleaning.hpp"

namespace policy {
namespace {

TEST(console_text, CleanConsoleText) {
  const std::pair<std::string, std::string> rows[] = {
      {"a\x1b[31mred\x1b[0m\r\nb\rc", "ared\nb\nc"},
      {"\x1b]0;title\x07prompt", "prompt"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b]2;t\xC2\x9Cok", "ok"},                // OSC ended by U+009C
      {"\xC2\x9B" "1;2Hx", "x"},                   // CSI as U+009B
      {"\x1b[?25lhidden\x1b[?25h", "hidden"},
      {"\x1b[38:5:196mz", "z"},
      {"\x1b=\x1b>k", "k"},
      {"lone \x1b", "lone \x1b"},                  // nothing follows: kept
      {"\x1b]unterminated", "nterminated"},        // no terminator: the CSI form takes "\x1b]u"
      {"\r\r\n\n", "\n\n\n"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(clean_console_text(in), out) << in;
}

TEST(console_text, EscapeStormsStayLinear) {
  // Inputs that would be quadratic for a search that rescans from every
  // escape. Sizes are compared so that a failure prints no megabytes.
  std::string storm;
  for (int i = 0; i < 200000; ++i) storm += "\x1b]";
  const std::string kept = clean_console_text(storm);  // no "\x1b]" pair is complete
  EXPECT_EQ(kept.size(), storm.size());
  EXPECT_TRUE(kept == storm);
  // An OSC without its end: the control-sequence form takes "\x1b]0" (a
  // digit ends it), the rest stays.
  const std::string osc = "\x1b]0;" + std::string(1 << 20, 'x');
  const std::string cleaned = clean_console_text(osc);
  EXPECT_EQ(cleaned.size(), (1u << 20) + 1);
  EXPECT_EQ(cleaned.substr(0, 2), ";x");
  std::string lone(1 << 20, '\x1b');
  EXPECT_EQ(clean_console_text(lone).size(), lone.size());
}

TEST(console_text, CollapseWhitespace) {
  const std::pair<std::string, std::string> rows[] = {
      {" a \t\n b ", " a b "},
      {"a\u00A0\u00A0b", "a b"},
      {"a\u3000b", "a b"},
      {"a\vb\fc", "a b c"},
      {"a\u0085b", "a b"},
      {"a\u2028\u2029b\u200Bc", "a b\u200Bc"},  // zero width space is not white space
      {"a\uFEFFb", "a\uFEFFb"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(collapse_whitespace(in), out) << in;
}

TEST(console_text, Trim) {
  EXPECT_EQ(trim_white_space("\u3000 a b\u00A0\n"), "a b");
  EXPECT_EQ(trim_white_space("\u0085"), "");
  EXPECT_EQ(trim_end_white_space(" a \v"), " a");
  EXPECT_EQ(trim_white_space("\xA0x\xA0"), "\xA0x\xA0");  // stray bytes are not white space
}

TEST(reasoning_heading, Table) {
  const std::optional<std::string> none;
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"**Planning**\nsome text\n## Next step\nmore", "Next step"},
      {"## First\n**Bold line**\ntext", "Bold line"},
      {"**a** and **b**", none},
      {"Title\n=====\nbody", "Title"},
      {"Sub\n---", "Sub"},
      {"### `code` and [link](target) *x*", "code and link x"},
      {"<h2>Some <em>words</em></h2>", "Some  words"},
      {"<H3 class=\"x\">Up\nper</h3>", "Up\nper"},
      {"**Good**\n** **", "Good"},                      // cleans to nothing: the earlier one counts
      {"## Good\n## **\n", "Good"},
      {"__Under__\n", "Under"},
      {"__a__ b __c__", none},
      {"## Closed ##\n", "Closed"},
      {"#NoSpace", none},
      {"    # four spaces\n", none},
      {"   # three spaces", "three spaces"},
      {"**Bold**\r\n## Crlf\r\n", "Crlf"},
      {"Title\r\n===\r\n", "Title"},
      {"## Atx\nTitle\n===", "Atx"},                    // setext only without the others
      {"plain text\nwith lines", none},
      {"", none},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(reasoning_heading(in), out) << in;
}

TEST(reasoning_heading, SamePositionPrefersTheLaterPattern) {
  // "<h1>" heading and bold line start on the same line: a bold line of an
  // HTML heading is the later pattern.
  EXPECT_EQ(reasoning_heading("**<h1>x</h1>**"), "x");
}

TEST(reasoning_heading, FromKeepsLineStartsInContext) {
  const std::string text = "## One\nab## Two\n## Three\n";
  // Starting inside the second line: "## Two" is not at a line start there.
  const std::size_t inside = text.find("## Two");
  EXPECT_EQ(reasoning_heading_from(text, inside), "Three");
  EXPECT_EQ(reasoning_heading_from(text.substr(0, text.find("## Three")), inside), std::nullopt);
  EXPECT_EQ(reasoning_heading_from(text, text.find("## Three")), "Three");
  // A break of "\r\n" split by the start is still a break.
  const std::string crlf = "x\r\n## Here";
  EXPECT_EQ(reasoning_heading_from(crlf, 2), "Here");
  const std::uint64_t before = heading_bytes_read();
  reasoning_heading_from(text, 7);
  EXPECT_EQ(heading_bytes_read() - before, text.size() - 6);
}

TEST(console_text, UrlPattern) {
  const std::string text = "see https://a.example/x?q=1, http://b.example/(y) and <https://c.example>\u00A0end";
  std::vector<std::string> all;
  re2::StringPiece m;
  std::size_t pos = 0;
  while (url_pattern().Match(text, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) {
    all.emplace_back(m);
    pos = static_cast<std::size_t>(m.data() - text.data()) + m.size();
  }
  EXPECT_EQ(all, (std::vector<std::string>{"https://a.example/x?q=1,", "http://b.example/(y", "https://c.example"}));
}

}  // namespace
}  // namespace policy
