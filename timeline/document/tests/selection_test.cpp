// Selection texts, the ordered range, the focus clamp, the copied text and
// the copy check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "gui/k7_gui/headless.hpp"
#include "timeline/document/copy_check.hpp"
#include "timeline/document/timeline.hpp"

namespace document {
namespace {

using markdown::Block;
using policy::TimelinePart;

Block text_block(std::string s) {
  return Block{markdown::TextBlock{markdown::plain_text_job(std::move(s), 0, markdown::Color::from_rgb(1, 2, 3))}};
}
Block disclosure() { return Block{markdown::DisclosureBlock{}}; }
Block table(std::vector<std::vector<std::string>> cells) {
  markdown::TableBlock t;
  for (auto& row : cells) {
    std::vector<markdown::TextJob> jobs;
    for (auto& c : row) jobs.push_back(markdown::plain_text_job(std::move(c), 0, markdown::Color::from_rgb(1, 2, 3)));
    t.rows.push_back(std::move(jobs));
    t.cell_links.emplace_back(t.rows.back().size());
  }
  t.alignments.resize(t.rows.front().size());
  return Block{std::move(t)};
}

TEST(selection_text, examples) {
  struct Row {
    const char* name;
    std::vector<Block> blocks;
    std::vector<bool> selectable;
    std::vector<std::size_t> breaks;
    SelectionText expected;
  };
  const std::vector<Row> rows = {
      {"text, disclosure, text",
       {text_block("A"), disclosure(), text_block("B")},
       {true, false, true},
       {},
       {"A\n\n\n\n\n\nB", {{{0, 1}}, {}, {{7, 8}}}, {4}, 8}},
      {"a break after the last block",
       {text_block("A")},
       {true},
       {1},
       {"A\n\n\n\n", {{{0, 1}}}, {4}, 5}},
      {"two breaks for one block are two barriers",
       {text_block("A"), text_block("B")},
       {true, true},
       {1, 1},
       {"A\n\n\n\n\n\n\n\n\n\nB", {{{0, 1}}, {{11, 12}}}, {4, 8}, 12}},
      {"a table: tabs between cells, line feeds between rows",
       {table({{"a", "b"}, {"c", "d"}})},
       {true},
       {},
       {"a\tb\nc\td", {{{0, 1}, {2, 3}, {4, 5}, {6, 7}}}, {}, 7}},
      {"a break before the first block, and characters not bytes",
       {text_block("é✓")},
       {true},
       {0},
       {"\n\n\n\né✓", {{{4, 6}}}, {1}, 6}},
      {"an unselectable text is a barrier", {text_block("x")}, {false}, {}, {"\n\n", {{}}, {1}, 2}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(build_selection_text(r.blocks, r.selectable, r.breaks), r.expected);
  }
}

TEST(selection_text, selectable_disclosure_stops_the_program) {
  const std::vector<Block> blocks = {disclosure()};
  EXPECT_DEATH(build_selection_text(blocks, {true}, {}),
               "internal error: entered unreachable code: disclosures are barriers");
}

TEST(selection_text, cell_builds_once_and_refuses_reentry) {
  SelectionTextCell cell;
  int builds = 0;
  const auto build = [&] {
    ++builds;
    return SelectionText{"x", {}, {}, 1};
  };
  EXPECT_EQ(cell.get_or_init(build).text, "x");
  EXPECT_EQ(cell.get_or_init(build).text, "x");
  EXPECT_EQ(builds, 1);
  EXPECT_DEATH(
      {
        SelectionTextCell c;
        c.get_or_init([&] { return c.get_or_init([] { return SelectionText{}; }); });
      },
      "reentrant init");
}

TEST(selection_text, cut_chars_counts_characters) {
  EXPECT_EQ(cut_chars("aé✓b", 1, 3), "é✓");
  EXPECT_EQ(cut_chars("ab", 1, 99), "b");
  EXPECT_EQ(cut_chars("ab", 2, 1), "");
  EXPECT_EQ(cut_chars(std::string("a\xff" "b"), 1, 2), "\xff");
}

// --- the timeline's selection ---------------------------------------------

policy::ToolPartState tool_state(std::vector<std::optional<std::string>> content) {
  policy::ToolPartState s;
  s.status = "completed";
  s.content = std::move(content);
  s.input = *k7_json::parse_json("{}");
  s.metadata = *k7_json::parse_json("{}");
  return s;
}
TimelineMessage text_message(std::string id, std::string text) {
  return TimelineMessage::Parts{std::move(id), {TimelinePart::Text{std::move(text)}}};
}
// A text block holding X, then a tool call's disclosure: "X\n\n\n\n", break 4.
TimelineMessage text_then_tool(std::string id) {
  return TimelineMessage::Parts{std::move(id), {TimelinePart::Text{"X"}, TimelinePart::Tool{"c1", "bash", tool_state({})}}};
}

TEST(timeline_selection, range_and_clamp) {
  Timeline t({text_message("a", "hello"), text_then_tool("b"), text_message("c", "world"),
              TimelineMessage::Plain{"d", "plain"}});
  ASSERT_EQ(t.selection_text(1).text, "X\n\n\n\n");
  ASSERT_EQ(t.selection_text(1).breaks, (std::vector<std::uint64_t>{4}));

  // Over a message with a tool part: no range; forwards the clamp stops at
  // the end of the text in front of the disclosure.
  t.selection = TimelineSelection{{"a", 1}, {"c", 3}};
  EXPECT_FALSE(t.selection_range());
  EXPECT_EQ(t.clamp_focus({"a", 1}, {"c", 3}), (SelectionPoint{"b", 1}));
  // Backwards it stops at the start of the first text after the barrier.
  t.selection = TimelineSelection{{"c", 3}, {"a", 1}};
  EXPECT_FALSE(t.selection_range());
  EXPECT_EQ(t.clamp_focus({"c", 3}, {"a", 1}), (SelectionPoint{"c", 0}));
  // Ending in the middle message: before the barrier is fine, past it not.
  t.selection = TimelineSelection{{"a", 2}, {"b", 1}};
  EXPECT_EQ(t.selection_range(), (SelectionRange{0, 2, 1, 1}));
  t.selection = TimelineSelection{{"a", 2}, {"b", 5}};
  EXPECT_FALSE(t.selection_range());
  // Starting behind the barrier of the middle message reaches on.
  t.selection = TimelineSelection{{"b", 5}, {"c", 2}};
  EXPECT_EQ(t.selection_range(), (SelectionRange{1, 5, 2, 2}));
  // Nothing but text between: no clamp.
  EXPECT_FALSE(t.clamp_focus({"c", 1}, {"d", 3}));
  EXPECT_FALSE(t.clamp_focus({"c", 4}, {"c", 1}));
  // Unknown ids and offsets past the text.
  EXPECT_FALSE(t.clamp_focus({"zz", 0}, {"c", 1}));
  t.selection = TimelineSelection{{"zz", 0}, {"c", 1}};
  EXPECT_FALSE(t.selection_range());
  t.selection = TimelineSelection{{"c", 0}, {"c", 6}};
  EXPECT_FALSE(t.selection_range());
  t.selection = TimelineSelection{{"c", 0}, {"c", 5}};
  EXPECT_EQ(t.selection_range(), (SelectionRange{2, 0, 2, 5}));
}

TEST(timeline_selection, clamp_passes_text_only_messages_and_takes_their_edge) {
  // The barrier is the first thing in the tool message: the clamp falls back
  // to the last text-only message passed on the way.
  Timeline t({text_message("a", "one"), text_message("b", "two"),
              TimelineMessage::Parts{"c", {TimelinePart::Tool{"c1", "bash", tool_state({})}, TimelinePart::Text{"Z"}}}});
  EXPECT_EQ(t.clamp_focus({"a", 0}, {"c", 5}), (SelectionPoint{"b", 3}));
  EXPECT_EQ(t.clamp_focus({"c", 5}, {"a", 0}), (SelectionPoint{"c", 4}));
}

TEST(timeline_selection, selected_text_and_whole_messages) {
  Timeline t({text_message("a", "hello"), TimelineMessage::Plain{"b", "plain"}, text_message("c", "world"),
              TimelineMessage::Parts{"d", {TimelinePart::Reasoning{std::nullopt, "why"}, TimelinePart::Text{"so"},
                                           TimelinePart::Tool{"c1", "bash", tool_state({"one", std::nullopt, "two"})},
                                           TimelinePart::Unsupported{}}}});
  t.selection = TimelineSelection{{"c", 3}, {"a", 2}};
  EXPECT_EQ(t.selected_text(), "llo\n\nplain\n\nwor");
  EXPECT_TRUE(t.has_selection());
  // The middle row was built for this call only.
  EXPECT_FALSE(t.selection_texts[1].filled());

  // Equal ends: nothing selected, nothing copied.
  t.selection = TimelineSelection{{"a", 2}, {"a", 2}};
  EXPECT_EQ(t.selected_text(), "");
  EXPECT_FALSE(t.has_selection());

  // Whole messages, in timeline order, joined by a blank line.
  t.selection.reset();
  t.selected_messages = {"d", "b"};
  EXPECT_TRUE(t.has_selection());
  EXPECT_EQ(t.selected_text(), "plain\n\nwhy\n\nso\n\none\n\ntwo");
  // A range that crosses a barrier counts as no range.
  t.selection = TimelineSelection{{"a", 0}, {"d", 5}};
  EXPECT_FALSE(t.selection_range());
  EXPECT_EQ(t.selected_text(), "plain\n\nwhy\n\nso\n\none\n\ntwo");
  t.clear_selection();
  EXPECT_FALSE(t.has_selection());
  EXPECT_EQ(t.selected_text(), "");
}

TEST(timeline_selection, content_text_pieces) {
  struct Row {
    const char* name;
    TimelineMessage message;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"plain", TimelineMessage::Plain{"p", "as is\n"}, "as is\n"},
      {"no pieces", TimelineMessage::Parts{"m", {TimelinePart::Unsupported{}}}, ""},
      {"one piece", text_message("m", "only\n"), "only\n"},
      {"a piece ending in a line break still gets the whole separator",
       TimelineMessage::Parts{"m", {TimelinePart::Text{"a\n"}, TimelinePart::Text{"b"}}}, "a\n\n\nb"},
      {"an empty piece still counts",
       TimelineMessage::Parts{"m", {TimelinePart::Text{"a"}, TimelinePart::Text{""}, TimelinePart::Text{"b"}}},
       "a\n\n\n\nb"},
      {"tool contents in order, absent ones skipped",
       TimelineMessage::Parts{"m", {TimelinePart::Tool{"c", "t", tool_state({"x", std::nullopt, "y"})},
                                    TimelinePart::Reasoning{policy::ReasoningTime{0, std::nullopt}, "r"}}},
       "x\n\ny\n\nr"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(content_text(r.message), r.expected);
  }
}

TEST(timeline_selection, copy_check) {
  k7_gui::HeadlessDriver d({.size = {400, 300}});
  Timeline t({text_message("a", "hello"), text_message("b", "world")});
  const auto frame_with_copy = [&](bool focused) {
    d.push(k7_gui::CopyEvent{});
    return d.frame([&](k7_gui::GuiContext& ctx) {
      if (focused) ctx.take_focus(k7_gui::Id{42});
      run_copy_check(t, ctx);
    });
  };
  t.selection = TimelineSelection{{"a", 1}, {"b", 2}};
  auto out = frame_with_copy(false);
  ASSERT_TRUE(out.copied_text);
  EXPECT_EQ(*out.copied_text, "ello\n\nwo");
  // Equal ends copy nothing.
  t.selection = TimelineSelection{{"a", 1}, {"a", 1}};
  out = frame_with_copy(false);
  EXPECT_FALSE(out.copied_text);
  // No Copy in the frame: nothing.
  t.selection = TimelineSelection{{"a", 1}, {"b", 2}};
  out = d.frame([&](k7_gui::GuiContext& ctx) { run_copy_check(t, ctx); });
  EXPECT_FALSE(out.copied_text);
  // A focused field keeps Copy for itself.
  out = frame_with_copy(true);
  EXPECT_FALSE(out.copied_text);
}

}  // namespace
}  // namespace document
