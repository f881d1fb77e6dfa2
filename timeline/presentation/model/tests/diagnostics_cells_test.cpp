// Diagnostics lines, computed numbers and the cells.
#include <gtest/gtest.h>

#include "timeline/policy/tests/part_fixtures.hpp"
#include "timeline/presentation/model/diagnostics.hpp"
#include "timeline/presentation/model/presentation.hpp"

namespace presentation {
namespace {

using policy::testing::json;

TEST(presentation_diagnostics, Parse) {
  const std::optional<std::string> none;
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {R"({"severity":1,"range":{"start":{"line":11,"character":4}},"message":"x"})", "Error [12:5] x"},
      {R"({"severity":1.0,"range":{"start":{"line":0,"character":0}},"message":"m"})", "Error [1:1] m"},
      {R"({"severity":2,"range":{"start":{"line":11,"character":4}},"message":"x"})", none},
      {R"({"severity":"1","range":{"start":{"line":1,"character":1}},"message":"x"})", none},
      {R"({"severity":1,"range":{"start":{"line":3.5,"character":0.25}},"message":"x"})", "Error [4.5:1.25] x"},
      {R"({"severity":1,"range":{"start":{"line":-1,"character":1e2}},"message":"x"})", "Error [0:101] x"},
      {R"({"severity":1,"range":{"start":{"line":1e20,"character":0}},"message":"x"})",
       "Error [100000000000000000000:1] x"},
      {R"({"severity":1,"range":{"start":{"line":"1","character":1}},"message":"x"})", none},
      {R"({"severity":1,"range":{"start":{"line":1}},"message":"x"})", none},
      {R"({"severity":1,"range":{"start":{"line":1,"character":1}},"message":3})", none},
      {R"({"severity":1,"range":[],"message":"x"})", none},
      {R"([1])", none},
  };
  for (const auto& [text, line] : rows) EXPECT_EQ(parse_diagnostic(json(text)), line) << text;
}

TEST(presentation_diagnostics, OfACall) {
  // Left open inside the message string, so that each use appends its own number and the closing
  // quote and brace.
  const char* error = R"({"severity":1,"range":{"start":{"line":0,"character":0}},"message":"e)";
  std::string list;
  for (int i = 1; i <= 4; ++i) list += std::string(i > 1 ? "," : "") + error + std::to_string(i) + "\"}";
  // The severity 2 entry stands first and has no range or message. It must be passed over without
  // using up one of the places in the result.
  const std::string metadata = R"({"diagnostics":{"a.rs":[{"severity":2},)" + list + R"(],"b.rs":[)" + error + "9\"}]}}";
  const ToolPartState state = policy::testing::tool_state("completed", "{}", metadata);
  // Four errors are listed for a.rs and three come back, in input order, so the limit of three
  // counts errors and not raw entries.
  EXPECT_EQ(call_diagnostics(state, "a.rs"),
            (std::vector<std::string>{"Error [1:1] e1", "Error [1:1] e2", "Error [1:1] e3"}));
  EXPECT_EQ(call_diagnostics(state, "b.rs"), (std::vector<std::string>{"Error [1:1] e9"}));
  EXPECT_TRUE(call_diagnostics(state, "c.rs").empty());
  EXPECT_TRUE(call_diagnostics(state, "").empty());
  // Diagnostics given as an array instead of an object keyed by path yield an empty list, not a
  // failure.
  EXPECT_TRUE(call_diagnostics(policy::testing::tool_state("completed", "{}", R"({"diagnostics":[1]})"), "a").empty());
}

// The shortest digits that give back the same double, always in plain notation: 1e-7 is written
// with all its zeros, and whole values carry no decimal point.
TEST(presentation_diagnostics, ShortestDecimal) {
  const std::pair<double, const char*> rows[] = {{3, "3"}, {4.5, "4.5"}, {0.1, "0.1"}, {-2, "-2"}, {1e-7, "0.0000001"},
                                                 {123456789012.0, "123456789012"}};
  for (const auto& [v, text] : rows) EXPECT_EQ(shortest_decimal(v), text);
}

TEST(presentation_cells, BlocksParseOnce) {
  const markdown::MarkdownColors colors;
  ToolPresentation p;
  p.body_text = "# Title\n\ntext\n\n```rs\nfn main() {}\n```\n";
  // The parse counter runs on from whatever was parsed earlier in the process, so the test
  // compares differences and not absolute values.
  const std::uint64_t before = presentation_blocks_parsed();
  const auto* first = &presentation_blocks_cell_init(p, colors);
  const auto* second = &presentation_blocks_cell_init(p, colors);
  // Equal addresses show that the second call returned the held blocks, not an equal copy.
  EXPECT_EQ(first, second);
  EXPECT_EQ(presentation_blocks_parsed() - before, 1u);
  EXPECT_EQ(*first, markdown::markdown_to_blocks(p.body_text, false, true, colors).blocks);
  ASSERT_TRUE(p.body_restarts.filled());
  // The other form reads the same cell: no second parse.
  EXPECT_EQ(&presentation_blocks_cell_init_b(p, "other", colors), first);
  EXPECT_EQ(presentation_blocks_parsed() - before, 1u);
}

TEST(presentation_cells, ReasoningGetsCompactBlocks) {
  const markdown::MarkdownColors colors;
  const std::string text = "Some **thought**\n\n```py\nx = 1\n```\n";
  ToolPresentation reasoning;
  reasoning.kind = kind::kReasoning;
  reasoning.body_text = text;
  ToolPresentation other;
  other.body_text = text;
  EXPECT_EQ(presentation_blocks_cell_init(reasoning, colors), markdown::markdown_to_blocks(text, true, true, colors).blocks);
  EXPECT_EQ(presentation_blocks_cell_init(other, colors), markdown::markdown_to_blocks(text, false, true, colors).blocks);
  // Guards the test text itself: if both modes gave the same blocks, the two checks above could
  // not tell which mode was used.
  EXPECT_NE(*reasoning.body_blocks.get(), *other.body_blocks.get());
}

TEST(presentation_cells, SecondFormAndRestarts) {
  const markdown::MarkdownColors colors;
  ToolPresentation p;
  p.body_text = "ignored";
  // This form parses the text it is handed instead of body_text. It leaves body_restarts empty, so
  // no restart points are held that belong to a text other than body_text.
  const auto& blocks = presentation_blocks_cell_init_b(p, "# Out\n\nput", colors);
  EXPECT_EQ(blocks, markdown::markdown_to_blocks("# Out\n\nput", false, true, colors).blocks);
  EXPECT_FALSE(p.body_restarts.filled());

  // Restart points already held are kept.
  ToolPresentation q;
  q.body_text = "a\n\nb";
  // Planted before the parse, so that a parse which overwrote the held points would show up in the
  // check below.
  q.body_restarts.get_or_init([] { return std::vector<markdown::RestartPoint>{{0, 0}}; });
  presentation_blocks_cell_init(q, colors);
  EXPECT_EQ(*q.body_restarts.get(), (std::vector<markdown::RestartPoint>{{0, 0}}));
}

TEST(presentation_cells, LineCounts) {
  // The count is the number of newlines plus one. Empty text is therefore 1 line, and "a\nb\n" is
  // 3 because the empty piece after the last newline counts.
  const std::pair<const char*, std::uint64_t> rows[] = {{"", 1}, {"one", 1}, {"a\nb\n", 3}, {"a\nb\nc", 3}, {"\n", 2}};
  for (const auto& [text, n] : rows) {
    ToolPresentation p;
    p.output_text = text;
    EXPECT_EQ(line_count_cell_init(p), n) << text;
    // The cell is not tied to the text: once filled it keeps its count even when output_text
    // changes. Code that replaces the text of a presentation needs a fresh cell.
    p.output_text = "changed\nlater\nagain";
    EXPECT_EQ(line_count_cell_init(p), n);  // counted once
  }
}

}  // namespace
}  // namespace presentation
