// Layout geometry over IBM Plex Mono, where every advance is equal, so
// positions are exact multiples of one advance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "gui/k7_gui/text_system.hpp"
#include "timeline/fonts/fonts.hpp"

namespace {

using k7_gui::Galley;
using k7_gui::TextCursor;
using k7_text_job::FontFamily;
using k7_text_job::TextFormat;
using k7_text_job::TextJob;

// With the monospace advance at 0.6 of the size, one advance is 6 units here, so the expected
// positions below are small whole multiples.
constexpr float kSize = 10.0f;

// Picks the sequence length from the code point's range and fills the continuation bytes six bits
// at a time. U+2026 becomes E2 80 A6: 0x2026 >> 12 is 2, the middle six bits are 0 and the low six
// are 0x26. Surrogates and values above U+10FFFF are not checked for, so callers must pass valid
// code points.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) s += static_cast<char>(c);
  else if (c < 0x800) s += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  else if (c < 0x10000)
    s += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
  else
    s += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  return s;
}

// Each test gets its own headless GUI context with the fonts installed, plus the width of one
// monospace glyph as its unit of measure. Widths and expected positions are written as multiples
// of that unit, which keeps the tables readable as character counts.
class TextLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fonts must be installed before the next line measures a glyph, because that width
    // becomes the yardstick for the whole test.
    fonts::install_fonts(ctx());
    adv_ = k7_gui::glyph_width(ctx(), {kSize, FontFamily::monospace()}, U'a');
  }
  k7_gui::GuiContext& ctx() { return driver_.gui(); }
  static TextFormat mono(float size = kSize) {
    TextFormat f;
    f.family = FontFamily::monospace();
    f.size = size;
    return f;
  }
  // Goes straight to the layout function, not through layout_text_galley, so no test that uses
  // this helper depends on the state of the galley cache.
  Galley layout(TextJob job) { return k7_gui::layout_text(k7_gui::text_system(ctx()), std::move(job)); }
  // Takes the wrap width in characters and multiplies it by the given advance. INFINITY and NAN
  // survive the multiplication, so the tables can pass them on as widths. The advance is a
  // parameter because this is static, and because the CJK case needs a different one from adv_.
  static TextJob job(std::string text, float width_chars, float adv, bool anywhere = false,
                     std::size_t max_rows = SIZE_MAX) {
    TextJob j = TextJob::single_section(std::move(text), mono());
    j.wrap.max_width = width_chars * adv;
    j.wrap.break_anywhere = anywhere;
    j.wrap.max_rows = max_rows;
    return j;
  }
  // Rebuilds each row from its glyphs, not from slices of the source text. Characters that produce
  // no glyph, such as newlines, are therefore missing from the result, while an added overflow
  // character shows up in it.
  static std::vector<std::string> row_texts(const Galley& g) {
    std::vector<std::string> out;
    for (const auto& r : g.rows) {
      std::string s;
      for (const auto& gl : g.row_glyphs(r)) s += utf8(gl.code_point);
      out.push_back(s);
    }
    return out;
  }
  k7_gui::HeadlessDriver driver_;
  float adv_ = 0;
};

using Rows = std::vector<std::string>;

TEST_F(TextLayoutTest, text_layout_PlexAdvancesAreEqual) {
  // Pins the font's ratio of 0.6: later tests mix adv_ with literal 0.6f products and need the two
  // to agree.
  EXPECT_FLOAT_EQ(adv_, 0.6f * kSize);
  for (char32_t c : {U'W', U'i', U' ', U'\u2026', U'0'})
    EXPECT_FLOAT_EQ(k7_gui::glyph_width(ctx(), {kSize, FontFamily::monospace()}, c), adv_) << int(c);
}

TEST_F(TextLayoutTest, text_layout_RowBreaks) {
  // In the first case "hello world" needs 11 advances and only 9 are allowed, so the break falls
  // after the space. That space stays in the row's text but not in its rectangle, which is why
  // "hello " has six glyphs and an expected width of 5. "world foo" is exactly 9 wide and still
  // fits, so the limit is inclusive.
  struct Row {
    const char* what;
    std::string text;
    float width_chars;  // INFINITY: no wrapping
    bool anywhere;
    Rows want;
    std::vector<float> widths_chars;  // row rectangle widths, in advances (empty: not checked)
  } rows[] = {
      {"word wrap after a space", "hello world foo", 9, false, {"hello ", "world foo"}, {5, 9}},
      {"trailing spaces hang", "ab   cd", 3, false, {"ab   ", "cd"}, {2, 2}},
      {"over-long word breaks anywhere", "abcdefghij", 4, false, {"abcd", "efgh", "ij"}, {4, 4, 2}},
      {"over-long word after a short one", "ab cdefghij", 4, false, {"ab ", "cdef", "ghij"}, {}},
      {"break anywhere", "hello world", 4, true, {"hell", "o wo", "rld"}, {4, 4, 3}},
      {"no-break space does not break", "ab\u00A0cd ef", 4, false, {"ab\u00A0c", "d ef"}, {}},
      {"normal space breaks", "ab cd ef", 4, false, {"ab ", "cd ", "ef"}, {}},
      {"between CJK ideographs", "\u6F22\u5B57\u6F22\u5B57", 2.5f, false, {"\u6F22\u5B57", "\u6F22\u5B57"}, {}},
      {"newline", "ab\ncd", INFINITY, false, {"ab", "cd"}, {2, 2}},
      {"CR LF is one break", "ab\r\ncd", INFINITY, false, {"ab", "cd"}, {}},
      {"final newline gives an empty row", "ab\n", INFINITY, false, {"ab", ""}, {}},
      {"empty text gives one empty row", "", INFINITY, false, {""}, {0}},
      {"two newlines", "\n\n", INFINITY, false, {"", "", ""}, {}},
      {"NaN width does not wrap", "hello world", NAN, false, {"hello world"}, {}},
      {"zero width: one glyph per row", "abc", 0, false, {"a", "b", "c"}, {}},
      {"negative width: one glyph per row", "ab", -3, true, {"a", "b"}, {}},
      {"combining mark stays with its base", "ae\u0301b", 0, true, {"a", "e\u0301", "b"}, {}},
      {"control characters take no space", "a\x01\x7f" "b", INFINITY, false, {"ab"}, {2}},
  };
  for (const Row& r : rows) {
    // CJK comes from a fallback face with its own advance.
    const float unit = r.text.starts_with("\u6F22")
                           ? k7_gui::glyph_width(ctx(), {kSize, FontFamily::monospace()}, U'\u6F22')
                           : adv_;
    // The 2.5 of the CJK case is counted in ideograph widths, so two fit and a third does not.
    const Galley g = layout(job(r.text, r.width_chars, unit, r.anywhere));
    EXPECT_EQ(row_texts(g), r.want) << r.what;
    // A wrong number of rows has already been reported by the text comparison; the size check
    // keeps the loop from indexing past the shorter list.
    if (!r.widths_chars.empty() && g.rows.size() == r.widths_chars.size()) {
      for (std::size_t i = 0; i < g.rows.size(); ++i)
        EXPECT_FLOAT_EQ(g.rows[i].rect.width(), r.widths_chars[i] * unit) << r.what << " row " << i;
    }
  }
}

TEST_F(TextLayoutTest, text_layout_MaximumRowsEndInTheOverflowCharacter) {
  // The overflow character has to fit inside the wrap width, so it can displace text. With 4
  // advances "abcdefghijkl" keeps three letters and the fourth place goes to the ellipsis, whereas
  // "world " plus the ellipsis takes 7 of 8 and loses nothing.
  struct Row {
    const char* what;
    std::string text;
    float width_chars;
    bool anywhere;
    std::size_t max_rows;
    Rows want;
  } rows[] = {
      {"cut at a word", "hello world again", 8, false, 2, {"hello ", "world \u2026"}},
      {"cut inside a word", "abcdefghijkl", 4, false, 1, {"abc\u2026"}},
      {"cut anywhere", "abcdefghijkl", 4, true, 2, {"abcd", "efg\u2026"}},
      {"cut at a newline", "a\nb\nc", INFINITY, false, 2, {"a", "b\u2026"}},
      {"maximum rows 0", "abc", INFINITY, false, 0, {}},
      {"fits: nothing cut", "abc", 4, false, 1, {"abc"}},
  };
  for (const Row& r : rows) {
    const Galley g = layout(job(r.text, r.width_chars, adv_, r.anywhere, r.max_rows));
    EXPECT_EQ(row_texts(g), r.want) << r.what;
    // The size test comes first because back() on an empty list is undefined. It also fixes the
    // meaning for maximum rows 0: no rows come out, and elided is expected to be false.
    EXPECT_EQ(g.elided, r.want.size() > 0 && r.want.back().ends_with("\u2026")) << r.what;
    // An infinite wrap width gives no bound to compare with, so the newline case is covered by its
    // text alone. The small tolerance absorbs float rounding when the advances are summed.
    if (g.elided && std::isfinite(r.width_chars)) {
      EXPECT_LE(g.rows.back().rect.width(), r.width_chars * adv_ + 1e-3f) << r.what;
      EXPECT_EQ(g.glyphs.back().code_point, U'\u2026') << r.what;
    }
  }
}

TEST_F(TextLayoutTest, text_layout_MixedSizesLeadingSpaceAndTab) {
  // Mixed sizes: one baseline, the row as tall as the tallest line.
  TextJob mixed;
  mixed.append("ab", 0, mono(10));
  mixed.append("CD", 0, mono(20));
  // The larger text laid out alone supplies the reference height and baseline, so the test needs
  // no knowledge of the font's vertical metrics.
  const Galley big = layout(TextJob::single_section("CD", mono(20)));
  const Galley g = layout(mixed);
  ASSERT_EQ(g.rows.size(), 1u);
  EXPECT_FLOAT_EQ(g.rows[0].rect.height(), big.rows[0].rect.height());
  EXPECT_FLOAT_EQ(g.rows[0].baseline, big.rows[0].baseline);
  // The third glyph starts after two advances at size 10, x = 12. The fourth adds one advance at
  // size 20, x = 24.
  EXPECT_FLOAT_EQ(g.glyphs[2].x, 2 * 0.6f * 10);
  EXPECT_FLOAT_EQ(g.glyphs[3].x, 2 * 0.6f * 10 + 0.6f * 20);

  // Leading space before a section, also before an empty one.
  TextJob lead;
  lead.append("ab", 0, mono());
  lead.append("", 5, mono());
  lead.append("cd", 12, mono());
  const Galley l = layout(lead);
  // The empty section has no glyph to carry its leading space, yet its 5 still moves the pen.
  // Together with the 12 of the next section that makes 17, so "c" starts at 12 + 17 = 29.
  EXPECT_FLOAT_EQ(l.glyphs[2].x, 2 * adv_ + 17);

  // A tab is four spaces of its font.
  const Galley t = layout(TextJob::single_section("a\tb", mono()));
  ASSERT_EQ(t.glyphs.size(), 3u);
  EXPECT_FLOAT_EQ(t.glyphs[1].advance, 4 * adv_);
  EXPECT_FLOAT_EQ(t.glyphs[2].x, 5 * adv_);

  // A negative leading space moves the pen back, unclamped: the diff rows
  // place a tab so that it ends exactly at the next tab stop.
  TextJob back;
  // "abc" ends at 18, and the leading space of -18 returns the pen to 0. The tab then covers 0 to
  // 24, which puts "d" at four advances, just as if the tab had begun the line.
  back.append("abc", 0, mono());
  back.append("\t", -3 * adv_, mono());
  back.append("d", 0, mono());
  const Galley b = layout(back);
  ASSERT_EQ(b.glyphs.size(), 5u);
  EXPECT_FLOAT_EQ(b.glyphs[3].x, 0);
  EXPECT_FLOAT_EQ(b.glyphs[4].x, 4 * adv_);
  TextJob before_start;
  before_start.append("a", -2 * adv_, mono());
  // Even the first glyph of a row may start left of zero.
  EXPECT_FLOAT_EQ(layout(before_start).glyphs[0].x, -2 * adv_);

  // Empty text: one row as tall as the font's line, no glyphs.
  const Galley e = layout(TextJob::single_section("", mono()));
  ASSERT_EQ(e.rows.size(), 1u);
  EXPECT_TRUE(e.glyphs.empty());
  EXPECT_FLOAT_EQ(e.rows[0].rect.height(), layout(TextJob::single_section("x", mono())).rows[0].rect.height());
  EXPECT_GT(e.size.y, 0);
}

// A text split into sections (one per character, each with its own colour,
// as the shimmer label builds it) keeps exactly the glyph positions of the
// same text laid out as one section.
TEST_F(TextLayoutTest, text_layout_SectionsKeepTheWholeTextsPositions) {
  // The third text mixes characters of one, two, three and four bytes, so a split at the wrong
  // byte would change the section or glyph counts.
  struct Row {
    const char* text;
    float size, weight;
    bool mono;
  };
  const Row rows[] = {{"Thinking about it", 13, 500, false}, {"Success", 12, 500, false},
                      {"\xC3\x89lan \xE2\x80\x94 \xC3\x9F\xC3\xBC \xF0\x9F\x98\x80 fin", 15, 440, false},
                      {"fn main() {}", 13, 400, true}};
  for (const Row& r : rows) {
    TextFormat f = r.mono ? mono(r.size) : TextFormat{};
    f.size = r.size;
    f.weight = r.weight;
    const Galley whole = layout(TextJob::single_section(r.text, f));
    TextJob split;
    const std::string text = r.text;
    // Here i walks over bytes and n counts characters; only n feeds the colour.
    for (std::size_t i = 0, n = 0; i < text.size(); ++n) {
      std::size_t len = 1;
      while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
      // The red value wraps modulo 256 (n = 7 gives 259, stored as 3), but a step of 37 still
      // makes neighbouring characters differ, so no two adjacent sections share a format.
      f.color = k7_gui::Color::from_rgb(static_cast<std::uint8_t>(n * 37), 90, 200);
      split.append(std::string_view(text).substr(i, len), 0, f);
      i += len;
    }
    // One section per code point is the precondition for the comparison that follows.
    ASSERT_EQ(split.sections.size(), whole.char_count) << r.text;
    const Galley parts = layout(split);
    ASSERT_EQ(parts.glyphs.size(), whole.glyphs.size()) << r.text;
    for (std::size_t i = 0; i < whole.glyphs.size(); ++i) {
      EXPECT_FLOAT_EQ(parts.glyphs[i].x, whole.glyphs[i].x) << r.text << " glyph " << i;
      EXPECT_FLOAT_EQ(parts.glyphs[i].advance, whole.glyphs[i].advance) << r.text << " glyph " << i;
    }
    EXPECT_FLOAT_EQ(parts.size.x, whole.size.x) << r.text;
  }
}

TEST_F(TextLayoutTest, text_layout_BadSizesAndText) {
  // An unusable size gives no rows at all, unlike empty text at a valid size, which still gives
  // one row.
  struct Row {
    const char* what;
    float size;
    bool empty;
  } rows[] = {{"zero", 0, true}, {"negative", -4, true}, {"NaN", NAN, true}, {"ordinary", 12, false}};
  for (const Row& r : rows) {
    const Galley g = layout(TextJob::single_section("abc", mono(r.size)));
    EXPECT_EQ(g.rows.empty(), r.empty) << r.what;
    if (r.empty) {
      EXPECT_EQ(g.size.x, 0) << r.what;
    }
  }
  // Above 512 pt is clamped.
  const Galley huge = layout(TextJob::single_section("a", mono(5000)));
  EXPECT_FLOAT_EQ(huge.glyphs[0].advance, 0.6f * k7_gui::kMaxTextSize);

  // Invalid UTF-8: one U+FFFD per bad byte; the cursors still count them.
  const Galley bad = layout(TextJob::single_section("a\xff\xfe" "b\xe2\x82", mono()));
  // The cut-off sequence E2 82 at the end counts as two bad bytes, hence two replacement
  // characters. The literal is split before "b" because b is a hex digit and would otherwise be
  // read as part of the \xfe escape.
  EXPECT_EQ(row_texts(bad), Rows{"a\uFFFD\uFFFDb\uFFFD\uFFFD"});
  EXPECT_EQ(bad.char_count, 6u);
  // Byte offsets refer to the source, where each bad byte is one long, not to the three-byte
  // encoding of U+FFFD. "b" therefore sits at byte 3.
  EXPECT_EQ(bad.glyphs[3].byte, 3u);

  // An emoji is one glyph, from DejaVu Sans through the fallbacks.
  TextFormat prop;
  prop.size = 13;
  const Galley emoji = layout(TextJob::single_section("a\xF0\x9F\x98\x80" "b", prop));
  ASSERT_EQ(emoji.glyphs.size(), 3u);
  EXPECT_EQ(emoji.glyphs[1].code_point, U'\U0001F600');
  EXPECT_EQ(k7_gui::text_system(ctx()).face(emoji.glyphs[1].face).font, "dejavu-sans");
  // "b" follows one byte of "a" and four of the emoji, but only two code points.
  EXPECT_EQ(emoji.glyphs[2].byte, 5u);
  EXPECT_EQ(emoji.glyphs[2].chr, 2u);
}

TEST_F(TextLayoutTest, text_layout_HitTestingRoundTrip) {
  // Three rows: "hello " / "world " / "again".
  const Galley g = layout(job("hello world again", 8, adv_));
  ASSERT_EQ(row_texts(g), (Rows{"hello ", "world ", "again"}));
  // The loop includes char_count itself, the cursor after the last character.
  for (std::size_t c = 0; c <= g.char_count; ++c) {
    const TextCursor cur = g.cursor_at_char(c);
    EXPECT_EQ(cur.byte, c) << c;  // ASCII: bytes and code points agree
    const k7_gui::Rect r = g.cursor_rect(cur);
    EXPECT_EQ(g.cursor_from_pos({r.left, (r.top + r.bottom) / 2}), cur) << c;
    // A cursor at a soft break belongs to the row that follows: 6 is the start of row 1 and 12 the
    // start of row 2, not the ends of the rows before.
    EXPECT_EQ(g.row_of_cursor(cur), c < 6 ? 0u : c < 12 ? 1u : 2u) << c;
  }
  const float mid1 = (g.rows[1].rect.top + g.rows[1].rect.bottom) / 2;
  // Horizontally the nearer glyph edge wins: 2.4 advances into row 1 gives 6 + 2 = 8, and 2.6
  // gives 9. Points outside the text are brought to the nearest row first, so a point above uses
  // row 0 and one below uses the last.
  struct Point {
    const char* what;
    k7_gui::Vec2 p;
    std::size_t want;
  } points[] = {
      {"before the row", {-5, mid1}, 6},
      {"after the row", {1000, mid1}, 12},
      {"left part of a glyph", {2 * adv_ + 0.4f * adv_, mid1}, 8},
      {"right part of a glyph", {2 * adv_ + 0.6f * adv_, mid1}, 9},
      {"above the text", {adv_, -50}, 1},
      {"below the text", {1000, 5000}, 17},
  };
  for (const Point& p : points) EXPECT_EQ(g.cursor_from_pos(p.p).chr, p.want) << p.what;

  // Selection over rows: one rectangle per row, from the first cursor to the last.
  const auto rects = g.selection_rects(g.cursor_at_char(14), g.cursor_at_char(3));
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_FLOAT_EQ(rects[0].left, 3 * adv_);
  EXPECT_FLOAT_EQ(rects[1].left, 0);
  EXPECT_FLOAT_EQ(rects[1].right, 6 * adv_);
  EXPECT_FLOAT_EQ(rects[2].right, 2 * adv_);
  EXPECT_FLOAT_EQ(rects[2].top, g.rows[2].rect.top);

  // A multi-byte text: cursors carry both counts.
  const Galley u = layout(TextJob::single_section("\xC3\xA9t\xC3\xA9", mono()));
  // TextCursor holds the code point count first and the byte offset second: two characters in, the
  // two-byte letter and "t" make 3 bytes.
  EXPECT_EQ(u.cursor_at_char(2), (TextCursor{2, 3}));
  EXPECT_EQ(u.cursor_from_pos({1000, 1}), (TextCursor{3, 5}));
}

TEST_F(TextLayoutTest, text_layout_EndMetricsAndDigitWidth) {
  const fonts::FontId font{kSize, FontFamily::monospace()};
  const auto white = k7_gui::Color::from_rgb(255, 255, 255);
  const fonts::EndMetrics empty = fonts::text_end_metrics(ctx(), TextJob::single_section("", mono()), font, white);
  EXPECT_EQ(empty.end_x, 0);
  EXPECT_FLOAT_EQ(empty.two_spaces, 2 * adv_);
  EXPECT_FLOAT_EQ(empty.tab, 4 * adv_);
  EXPECT_EQ(fonts::text_end_metrics(ctx(), TextJob{}, font, white).end_x, 0);  // no rows
  // Only the last row counts for end_x: "cd e" is 4 advances, whatever the length of the row
  // above.
  const fonts::EndMetrics two = fonts::text_end_metrics(ctx(), TextJob::single_section("ab\ncd e", mono()), font, white);
  EXPECT_FLOAT_EQ(two.end_x, 4 * adv_);
  EXPECT_FLOAT_EQ(fonts::digit_width(ctx(), font), adv_);
}

TEST_F(TextLayoutTest, text_layout_CacheSharesAndDropsUnusedGalleys) {
  const TextJob a = TextJob::single_section("cached", mono());
  const auto g1 = k7_gui::layout_text_galley(ctx(), a);
  // A copied job must find the same galley, so the cache has to compare jobs by content and not by
  // address.
  const auto g2 = k7_gui::layout_text_galley(ctx(), TextJob(a));
  EXPECT_EQ(g1.get(), g2.get());
  TextJob wider = a;
  wider.wrap.max_width = 100;
  EXPECT_NE(k7_gui::layout_text_galley(ctx(), wider).get(), g1.get());
  // Frames: a galley used in a pass survives the next pass; one that is not
  // used in a pass is gone after it.
  for (int i = 0; i < 2; ++i) driver_.frame([&](k7_gui::GuiContext& c) { k7_gui::layout_text_galley(c, a); });
  EXPECT_EQ(k7_gui::text_stats(ctx()).galleys_cached, 1u);
  for (int i = 0; i < 2; ++i) driver_.frame([&](k7_gui::GuiContext& c) { k7_gui::layout_text_galley(c, wider); });
  EXPECT_EQ(k7_gui::text_stats(ctx()).galleys_cached, 1u);
  // g1 still holds the first galley, so its address cannot be reused, and a different pointer
  // proves that the job was laid out afresh.
  EXPECT_NE(k7_gui::layout_text_galley(ctx(), a).get(), g1.get());
}

TEST_F(TextLayoutTest, text_layout_LongLineIsLaidOutWhole) {
  // 1 MB without spaces, wrapped at 100 advances: every row but the last is full.
  const std::size_t n = 1 << 20;
  const Galley g = layout(job(std::string(n, 'x'), 100, adv_));
  // Division rounded up: 1048576 glyphs make 10485 full rows and a last one of 76.
  EXPECT_EQ(g.rows.size(), (n + 99) / 100);
  EXPECT_EQ(g.glyphs.size(), n);
  EXPECT_FLOAT_EQ(g.rows.back().rect.width(), static_cast<float>(n % 100) * adv_);
}

}  // namespace
