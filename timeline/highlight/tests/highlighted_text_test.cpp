/*
 * Checks how text and styled spans become a text job with fonts and colours. Tests that need known
 * styles and palettes parse a small JSON contract; calls without a contract argument use the
 * shipped one. The tests go from single colours, through the format of one style, up to whole
 * jobs, whose sections must tile the text in byte offsets.
 */
#include <gtest/gtest.h>

#include "timeline/highlight/highlighted_text.hpp"

namespace highlight {
namespace {

TEST(highlight_text, PremultiplyMatchesRoundedProductForEveryPair) {
  for (unsigned c = 0; c < 256; ++c) {
    for (unsigned a = 0; a < 256; ++a) {
      const auto out = premultiply({static_cast<std::uint8_t>(c), 7, 250, static_cast<std::uint8_t>(a)});
      // For c = 255 and a = 128 this is 65280 + 255 = 65535, and 65535 / 510 gives 128. An exact
      // half cannot occur, since 2 * c * a is even while an odd multiple of 255 is odd.
      const unsigned expected = a == 0 ? 0 : (c * a * 2 + 255) / 510;  // round(c * a / 255), halves up
      ASSERT_EQ(out.r, expected) << c << " " << a;
      ASSERT_EQ(out.a, a);
    }
  }
  EXPECT_EQ(premultiply({255, 0, 0, 128}).r, 128);
}

// Styles are numbered by their position in the array, so base is 0, note is 1 and loud is 2; the
// tests below pass these numbers.
Contract test_contract() {
  auto c = parse_contract(R"({"languages": {"text": 0},
    "styles": [{"role": "base", "italic": false, "weight": 0},
               {"role": "note", "italic": true, "weight": 0},
               {"role": "loud", "italic": true, "weight": 700}],
    "selectedPalette": "night",
    "palettes": {"night": {"base": {"rgba": [1, 2, 3, 255]}, "note": {"rgba": [4, 5, 6, 255]}, "loud": {"rgba": [255, 0, 0, 128]}},
                 "lk-2-light": {"base": {"rgba": [9, 9, 9, 255]}, "note": {"rgba": [8, 8, 8, 255]}, "loud": {"rgba": [7, 7, 7, 255]}}}})");
  EXPECT_TRUE(c) << c.error();
  return *c;
}

TEST(highlight_text, FamiliesSlantAndPaletteChoice) {
  const Contract c = test_contract();
  EXPECT_EQ(palette_name(true, c), "night");
  // The light choice gives lk-2-light although selectedPalette says night; here only the dark
  // choice follows that field.
  EXPECT_EQ(palette_name(false, c), "lk-2-light");
  const auto regular = style_text_format(0, "night", c);
  const auto italic = style_text_format(1, "night", c);
  const auto bold_italic = style_text_format(2, "night", c);
  EXPECT_EQ(regular.family, k7_text_job::code_font_family(13.0f, 0, false).family);
  EXPECT_EQ(italic.family, k7_text_job::code_font_family(13.0f, 0, true).family);
  // The family is the bold one without italic, so the slant of a bold italic style has to come
  // from the italics flag. An italic style of weight 0 has a face of its own and leaves the flag
  // off.
  EXPECT_EQ(bold_italic.family, k7_text_job::code_font_family(13.0f, 700, false).family);
  EXPECT_NE(italic.family, regular.family);
  EXPECT_NE(bold_italic.family, italic.family);
  EXPECT_FALSE(italic.italics);
  EXPECT_TRUE(bold_italic.italics);
  EXPECT_FALSE(regular.italics);
  EXPECT_EQ(regular.size, 13.0f);
  EXPECT_EQ(regular.color, k7_text_job::Color::from_rgb(1, 2, 3));
  // The palette's alpha of 128 scales red from 255 down to 128, as the format holds premultiplied
  // colour.
  EXPECT_EQ(bold_italic.color, k7_text_job::Color::from_rgba_premultiplied(128, 0, 0, 128));
  EXPECT_EQ(style_text_format(1, "lk-2-light", c).color, k7_text_job::Color::from_rgb(8, 8, 8));
  // Outside the contract: style 0 keeps the text visible.
  EXPECT_EQ(style_text_format(99, "night", c).color, regular.color);
  // The shipped contract: 26 is the italic face without slant, 54 the bold face.
  const auto s26 = style_text_format(26, "lk-2-dark");
  const auto s54 = style_text_format(54, "lk-2-dark");
  EXPECT_EQ(s26.family, k7_text_job::code_font_family(13.0f, 0, true).family);
  EXPECT_FALSE(s26.italics);
  EXPECT_EQ(s54.family, k7_text_job::code_font_family(13.0f, 700, false).family);
  EXPECT_EQ(style_text_format(17, "lk-2-dark").color, k7_text_job::Color::from_rgb(247, 153, 198));
  EXPECT_EQ(style_text_format(17, "lk-2-light").color, k7_text_job::Color::from_rgb(200, 61, 139));
}

TEST(highlight_text, SectionsCoverTheTextOnceInOrder) {
  const Contract c = test_contract();
  // One span over bytes 3 to 5 splits the text into sections 0 to 3, 3 to 5 and 5 to 8; the gaps
  // around the span get style 0.
  const auto h = build_highlighted_text("ab cd ef", {{3, 5, 1}}, "night", c);
  ASSERT_EQ(h.job.sections.size(), 3u);
  EXPECT_EQ(h.job.text, "ab cd ef");
  EXPECT_EQ(h.job.sections[0].byte_end, 3u);
  EXPECT_EQ(h.job.sections[1].byte_start, 3u);
  EXPECT_EQ(h.job.sections[1].format.color, k7_text_job::Color::from_rgb(4, 5, 6));
  EXPECT_EQ(h.job.sections[2].byte_end, 8u);
  EXPECT_EQ(h.job.sections[2].format.color, k7_text_job::Color::from_rgb(1, 2, 3));

  // Empty text gives no section at all, not one of zero length.
  EXPECT_TRUE(build_highlighted_text("", {}, "night", c).job.sections.empty());
  const auto plain = highlight_text("just words", "text", true);
  ASSERT_EQ(plain.job.sections.size(), 1u);
  EXPECT_EQ(plain.job.sections[0].format, style_text_format(0, "lk-2-dark"));

  // The literal holds a two-byte and a four-byte character, so sections counted in characters
  // would end short of code.size().
  const std::string code = "fn main() { let s = \"\xCE\xB1\xF0\x9F\x98\x80\"; } // end";
  for (const bool dark : {true, false}) {
    const auto h2 = highlight_text(code, "rust", dark);
    EXPECT_FALSE(h2.spans.empty());
    // The end of the previous section. Each section must start there and end later, so gaps,
    // overlaps and empty sections all fail.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < h2.job.sections.size(); ++i) {
      EXPECT_EQ(h2.job.sections[i].byte_start, pos);
      EXPECT_GT(h2.job.sections[i].byte_end, pos);
      pos = h2.job.sections[i].byte_end;
    }
    EXPECT_EQ(pos, code.size());
    EXPECT_EQ(h2.job.text, code);
  }
}

}  // namespace
}  // namespace highlight
