// The view helpers: long texts laid out in runs lose nothing and paint only
// what is in view; rows centre their items.
#include "timeline/presentation/view_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "timeline/presentation/tests/views_harness.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"

namespace {

using namespace presentation;
using views_test::Harness;

// Applied to both sides of a comparison, because a line feed at the border of two runs need not be
// part of either: "a\nb" drawn as "a" and "b" still equals the source.
std::string without_line_feeds(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
  return s;
}

TEST(presentation_long_text, RunsCoverTheWholeTextInOrder) {
  struct Row {
    const char* name;
    std::string text;
  };
  // At 20000 bytes this line exceeds the 16384 allowed per run and has to be split inside. The two
  // offsets count from the start of the line, not from "head" in front of it.
  std::string long_line(20000, 'x');
  long_line[16383] = '\xC3';  // a two-byte character across the 16 KB cut
  long_line[16384] = '\xA9';
  const Row rows[] = {
      {"many lines", views_test::numbered_lines(200)},
      {"trailing line feed", views_test::numbered_lines(70) + "\n"},
      {"one long line", "head\n" + long_line + "\ntail"},
      {"empty", ""},
      {"only line feeds", "\n\n\n"},
  };
  for (const Row& row : rows) {
    // The window is this tall so that no run falls out of view; a skipped run would look like lost
    // text.
    Harness h({696, 8000});
    auto out = h.frames([&](k7_gui::Region& r) {
      long_text_label(r, row.text, code_text_format(widgets::palette_text()), "text");
    });
    std::string joined;
    std::size_t runs = 0, at = 0;
    for (const auto& t : out.texts) {
      // Searching from the end of the previous run rejects repeated or reordered pieces. A gap
      // would get past this search, but the comparison of the joined text finds it.
      const std::size_t found = row.text.find(t.text, at);
      ASSERT_NE(found, std::string::npos) << row.name << ": runs are pieces of the text, in order";
      at = found + t.text.size();
      joined += t.text;
      ++runs;
    }
    EXPECT_EQ(without_line_feeds(joined), without_line_feeds(row.text)) << row.name;
    EXPECT_GE(runs, 1u) << row.name;
    for (const auto& t : out.texts) {
      EXPECT_LE(t.text.size(), 16u * 1024u) << row.name;
      // In UTF-8 a byte whose top two bits are 10 continues a character: 0xA9 & 0xC0 is 0x80. The
      // empty text has no first byte, hence the 0.
      EXPECT_NE(static_cast<unsigned char>(t.text.empty() ? 0 : t.text[0]) & 0xC0, 0x80) << "runs start on a character";
    }
  }
}

TEST(presentation_long_text, OnlyRunsInViewArePaintedAndTheHeightStays) {
  Harness h({696, 400});
  const std::string text = views_test::numbered_lines(5000);
  widgets::ScrollAreaOutput area;
  auto body = [&](k7_gui::Region& r) {
    widgets::ScrollAreaOptions area_options;
    area_options.max_size = 300;
    area = widgets::scroll_area(r, "area", area_options, [&](k7_gui::Region& inner) {
      long_text_label(inner, text, code_text_format(widgets::palette_text(), 19.0f), "text");
    });
  };
  auto out = h.frames(body);
  EXPECT_EQ(out.texts.size(), 1u);
  // Runs out of view must still count towards the height: 5000 lines of 19 points make 95000, give
  // or take one line.
  EXPECT_NEAR(area.content_size.y, 5000 * 19.0f, 19.0f);

  // Scrolled to the end: the last run, not the first.
  h.frames([&](k7_gui::Region& r) {
    widgets::ScrollAreaOptions area_options;
    area_options.max_size = 300;
    // Far beyond the 95000 points of content, so the area stops at its end. The next frames use
    // body, which sets no scroll_to, and rely on the area keeping its position.
    area_options.scroll_to = 1e9f;
    area = widgets::scroll_area(r, "area", area_options, [&](k7_gui::Region& inner) {
      long_text_label(inner, text, code_text_format(widgets::palette_text(), 19.0f), "text");
    });
  });
  out = h.frames(body);
  ASSERT_FALSE(out.texts.empty());
  EXPECT_TRUE(out.texts.back().text.ends_with("line 5000"));
  EXPECT_FALSE(views_test::painted(out, views_test::numbered_lines(64)));
}

}  // namespace
