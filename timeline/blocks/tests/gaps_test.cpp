// Gaps between blocks and list-item texts.
#include <gtest/gtest.h>

#include "timeline/blocks/gaps.hpp"

namespace blocks {
namespace {

// A marker is a bullet or digits with a dot, and it needs a space after it: "1.x" fails, yet "7. "
// passes with nothing following. Leading spaces are allowed, but a space before the dot is not.
TEST(blocks_gaps, list_item_texts) {
  struct R {
    const char* text;
    bool item;
  };
  const R rows[] = {
      {"\u2022 a", true},  {"   \u2022 a", true}, {"12. a", true},  {"  3. x", true}, {"\u2022a", false},
      {"a. b", false},     {". b", false},        {"1.5. x", false}, {"1.x", false},  {"", false},
      {"12 . a", false},   {"7. ", true},
  };
  for (const R& r : rows) EXPECT_EQ(is_list_item_text(r.text), r.item) << r.text;
}

TEST(blocks_gaps, gaps_between_kinds_of_blocks) {
  const markdown::MarkdownColors colors;
  // The size check does not stop the test, so `at(0)` throws if nothing was parsed. The block is
  // returned by value and outlives the local list.
  const auto parse = [&](const char* md) {
    auto blocks = markdown::markdown_to_blocks(md, false, false, colors).blocks;
    EXPECT_EQ(blocks.size(), 1u) << md;
    return blocks.at(0);
  };
  const markdown::Block heading = parse("# H");
  const markdown::Block heading3 = parse("### H");
  const markdown::Block para = parse("p");
  const markdown::Block link = parse("[l](https://a.b)");
  const markdown::Block item = parse("- a");
  const markdown::Block numbered = parse("2. a");
  const markdown::Block code = parse("```\nc\n```");
  const markdown::Block table = parse("| a |\n|---|\n| 1 |");
  const markdown::Block compact_heading = markdown::markdown_to_blocks("# H", true, false, colors).blocks.at(0);
  struct R {
    const char* name;
    // The rows only borrow the blocks, which must stay alive until the loop ends.
    const markdown::Block& a;
    const markdown::Block& b;
    float gap;
  };
  // A heading in second place gives 18 even after another heading; otherwise a heading in first
  // place gives 6. Two items give 4, bulleted or numbered, and the remaining pairs give 10.
  const R rows[] = {
      {"para then heading", para, heading, 18},   {"code then heading", code, heading3, 18},
      {"heading then heading", heading, heading, 18}, {"code then para", code, para, 10},
      {"table then item", table, item, 10},       {"heading then para", heading, para, 6},
      {"heading then code", heading, code, 6},    {"item then item", item, numbered, 4},
      {"item then code", item, code, 10},         {"para then item", para, item, 10},
      {"link then para", link, para, 10},         {"para then compact heading", para, compact_heading, 18},
  };
  for (const R& r : rows) EXPECT_EQ(gap_after(r.a, r.b), r.gap) << r.name;
  EXPECT_TRUE(is_heading(heading));
  // Compact headings are told by their line height alone (13 pt on 19.5).
  EXPECT_TRUE(is_heading(compact_heading));
  // A compact paragraph must not pass as a heading.
  EXPECT_FALSE(is_heading(markdown::markdown_to_blocks("p", true, false, colors).blocks.at(0)));
  EXPECT_FALSE(is_heading(code));
  EXPECT_EQ(rounded_gap(10.0f), 10.0f);
  // The expected values fit steps of 1/32: 6.01 * 32 = 192.32 goes to 192, and 4.02 * 32 = 128.64
  // goes to 129, which is 4.03125.
  EXPECT_EQ(rounded_gap(6.01f), 6.0f);
  EXPECT_EQ(rounded_gap(4.02f), 4.03125f);
}

}  // namespace
}  // namespace blocks
