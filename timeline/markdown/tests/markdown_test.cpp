// Markdown to blocks: the block kinds and texts, formats, links, tables,
// restart points and hostile inputs.
#include <gtest/gtest.h>

#include <string>

#include "timeline/highlight/embedded_lexer.hpp"
#include "timeline/markdown/markdown.hpp"

namespace markdown {
namespace {

// Used for parsing and again as the expected values, so the format tests follow a change of the
// default colours.
const MarkdownColors kDefaultColors{};

// One line per block: kind, then the text; links as [target@start-end];
// tables as rows of cells joined by " | ".
std::string describe(const std::vector<Block>& blocks) {
  // Formats are left out on purpose of the output: rows compared through this text say nothing
  // about sizes or colours. Text is printed raw, so "T:a\nb\n" is one block of two lines and
  // "T:a\nT:b\n" is two blocks.
  std::string out;
  auto links = [](const std::vector<BlockLink>& ls) {
    std::string s;
    for (const auto& l : ls) s += " [" + l.target + "@" + std::to_string(l.start) + "-" + std::to_string(l.end) + "]";
    return s;
  };
  for (const auto& b : blocks) {
    if (const auto* t = std::get_if<TextBlock>(&b.value)) {
      out += "T:" + t->job.text;
    } else if (const auto* l = std::get_if<LinkTextBlock>(&b.value)) {
      out += "L:" + l->job.text + links(l->links);
    } else if (const auto* c = std::get_if<CodeBlock>(&b.value)) {
      out += "C(" + c->language + "):" + c->job.text;
    } else if (const auto* tb = std::get_if<TableBlock>(&b.value)) {
      out += "Tab:";
      // cell_links is indexed like rows without a check, so it needs an entry for every cell, with
      // or without links. code_and_table_formats tests that shape.
      for (std::size_t r = 0; r < tb->rows.size(); ++r) {
        if (r) out += " / ";
        for (std::size_t k = 0; k < tb->rows[r].size(); ++k) {
          if (k) out += " | ";
          out += tb->rows[r][k].text + links(tb->cell_links[r][k]);
        }
      }
    }
    out += "\n";
  }
  return out;
}

// Parses in the normal, not compact, form without highlighting, and drops the restart points.
std::string parse(std::string_view text) { return describe(markdown_to_blocks(text, false, false, kDefaultColors).blocks); }

// The input is a std::string rather than a pointer so that the row with a NUL keeps its three
// bytes.
struct Row {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(markdown_blocks, rows_of_input_and_blocks) {
  const Row rows[] = {
      {"empty", "", ""},
      {"three paragraphs", "a\n\nb\n\nc", "T:a\nT:b\nT:c\n"},
      {"crlf", "a\r\nb", "T:a\nb\n"},
      {"lone cr", "a\rb", "T:a\nb\n"},
      {"bullets", "- a\n- b\n", "T:\u2022 a\nT:\u2022 b\n"},
      {"ordered from 3", "3. a\n4. b\n", "T:3. a\nT:4. b\n"},
      {"task", "- [x] done\n- [ ] open\n", "T:\u2022 [x] done\nT:\u2022 [ ] open\n"},
      {"quote", "> q\n", "T:\u2502 q\n"},
      {"nested quote", "> > q\n", "T:\u2502 \u2502 q\n"},
      {"quote bar only on first paragraph", "> a\n>\n> b\n", "T:\u2502 a\nT:b\n"},
      {"loose item later paragraph", "- a\n\n  b\n", "T:\u2022 a\nT:b\n"},
      {"fence toml", "```TOML extra\nx = 1\n```\n", "C(toml):x = 1\n"},
      {"fence empty info", "```\nx\n```\n", "C(text):x\n"},
      {"indented code keeps its line feed", "    x\n", "C(text):x\n\n"},
      {"inline link", "[t](dest)", "L:t [dest@0-1]\n"},
      {"address", "see https://a.b/c. ok", "L:see https://a.b/c. ok [https://a.b/c@4-17]\n"},
      {"address after letter", "xhttps://a.b", "T:xhttps://a.b\n"},
      {"address trailing comma and question", "https://a.b, https://c.d?", "L:https://a.b, https://c.d? [https://a.b@0-11] [https://c.d@13-24]\n"},
      {"balanced paren kept", "(https://a.b/x_(y))", "L:(https://a.b/x_(y)) [https://a.b/x_(y)@1-18]\n"},
      {"unbalanced paren cut", "(https://a.b/x)", "L:(https://a.b/x) [https://a.b/x@1-14]\n"},
      {"address in inline code", "`https://a.b`", "T:https://a.b\n"},
      {"address in explicit link", "[https://a.b](https://c.d)", "L:https://a.b [https://c.d@0-11]\n"},
      {"address in code block", "```\nhttps://a.b\n```", "C(text):https://a.b\n"},
      {"address after emphasis", "*x*https://a.b", "L:xhttps://a.b [https://a.b@1-12]\n"},
      {"scheme only", "https:// x", "T:https:// x\n"},
      {"rule and html produce nothing", "---\n\n<div>\nx\n</div>\n\na <b>c</b>", "T:a c\n"},
      {"image alt text", "![alt](x.png)", "T:alt\n"},
      {"table", "| a | b |\n|---|:-:|\n| 1 | [l](u) |\n", "Tab:a | b / 1 | l [u@0-1]\n"},
      {"soft break", "a\nb", "T:a\nb\n"},
      // Our decisions: a nested list in a tight item starts its own line.
      {"nested tight list", "- a\n  - b\n  - c\n", "T:\u2022 a\nT:  \u2022 b\nT:  \u2022 c\n"},
      {"marker only before nested", "- - a\n", "T:\u2022   \u2022 a\n"},
      {"table in an item", "- a\n\n  | h |\n  |---|\n  | 1 |\n", "T:\u2022 a\nTab:h / 1\n"},
      {"nul", std::string("a\0b", 3), "T:a\uFFFDb\n"},
      {"invalid utf-8 before a link", "\xff\xfe [t](u)", "L:\xff\xfe t [u@3-4]\n"},
      // Links that open nothing are plain text.
      {"javascript link", "[x](javascript:alert(1)) y", "T:x y\n"},
      {"mailto link", "[m](mailto:a@b.c)", "T:m\n"},
      {"editor scheme", "[v](vscode://file/a)", "T:v\n"},
      {"empty target", "[e]()", "T:e\n"},
      {"address inside a dead link", "[https://a.b](data:x)", "T:https://a.b\n"},
      {"file link", "[f](src/a.rs:40)", "L:f [src/a.rs:40@0-1]\n"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(parse(r.input), r.expected) << r.name;
  }
}

TEST(markdown_blocks, twenty_nested_lists_indent_at_most_sixteen_levels) {
  std::string text;
  // Item i is indented by 2 * i spaces, which makes it the child of the item before it.
  for (int i = 0; i < 20; ++i) text += std::string(2 * i, ' ') + "- x" + std::to_string(i) + "\n";
  const auto blocks = markdown_to_blocks(text, false, false, kDefaultColors).blocks;
  ASSERT_EQ(blocks.size(), 20u);
  const auto& last = std::get<TextBlock>(blocks.back().value).job.text;
  // Two spaces a level and at most 16 levels give 32 spaces; uncapped, the item at level 19 would
  // have 38.
  EXPECT_EQ(last, std::string(32, ' ') + "\u2022 x19");
  // Index 16 is the first item to reach 32 spaces, so it shows that the cap isn't applied a level
  // too early.
  const auto& seventeenth = std::get<TextBlock>(blocks[16].value).job.text;
  EXPECT_EQ(seventeenth, std::string(32, ' ') + "\u2022 x16");
}

TEST(markdown_blocks, restart_points) {
  EXPECT_TRUE(markdown_to_blocks("", false, false, kDefaultColors).restarts.empty());
  const auto three = markdown_to_blocks("a\n\nb\n\nc", false, false, kDefaultColors);
  // "b" starts at byte 3 and is block 1. "a" at the text's start gives no point, and "c" has no
  // two line feeds after it yet.
  EXPECT_EQ(three.restarts, (std::vector<RestartPoint>{{3, 1}}));
  // The same kind of text with carriage returns gives no points, so growing it means parsing it
  // whole.
  EXPECT_TRUE(markdown_to_blocks("a\r\n\r\nb\r\n\r\nc\r\n\r\nd", false, false, kDefaultColors).restarts.empty());
  // One definition removes every point, even those before it, since it can turn earlier text such
  // as "b [r]" into a link.
  EXPECT_TRUE(markdown_to_blocks("a\n\nb [r]\n\nc\n\n[r]: https://x\n\nd\n", false, false, kDefaultColors).restarts.empty());
  // A paragraph that a table interrupts restarts at its own line (which
  // stays a paragraph as the table grows); the table, whose line the parser
  // does not report, gives none.
  const auto table = markdown_to_blocks("x\n\npara\n| a |\n|---|\n| 1 |\n\nz\n\n", false, false, kDefaultColors);
  // "para" begins at byte 3 and "z" at byte 27. The table is still counted as block 2, so "z" has
  // index 3 although no point exists for the table itself.
  EXPECT_EQ(table.restarts, (std::vector<RestartPoint>{{3, 1}, {27, 3}}));
  // Indented elements restart at their line's start; the last element needs
  // two line feeds after its start.
  EXPECT_EQ(markdown_to_blocks("a\n\n  b\n\nc\n", false, false, kDefaultColors).restarts,
            (std::vector<RestartPoint>{{3, 1}}));
  // An unclosed, unindented top-level fence also restarts at the text's last
  // line, with the bytes of code before it (kept as they are, a bad byte
  // too); none while it is closed, indented, inside a container, or has
  // fewer than two line feeds after its line.
  struct FenceRow {
    const char* text;
    std::vector<RestartPoint> restarts;
  };
  // The values are offset, block, bytes of code before the offset, fence length and fence
  // character. In the first row the fence's line fills bytes 7 to 12 and "a\n" bytes 13 and 14, so
  // the last line starts at 15 after 2 bytes of code. In the last row "```x" doesn't close the
  // fence and counts as code: "a\n```x\n" makes 7 bytes before offset 18.
  const FenceRow fences[] = {
      {"intro\n\n```py\na\nb", {{7, 1}, {15, 1, 2, 3, '`'}}},
      {"intro\n\n~~~~\na\n\n", {{7, 1}, {15, 1, 3, 4, '~'}}},
      {"```\na\n", {{6, 0, 2, 3, '`'}}},
      {"intro\n\n```py\na", {}},
      {"intro\n\n```\na\n```\n", {{7, 1}}},
      {"intro\n\n```\na\n```\n\n", {{7, 1}}},
      {"intro\n\n  ```\na\nb", {{7, 1}}},
      {"intro\n\n- ```\n  a\n  b", {{7, 1}}},
      {"intro\n\n```\n\x80\nb", {{7, 1}, {13, 1, 2, 3, '`'}}},
      {"intro\n\n```\na\n```x\n", {{7, 1}, {18, 1, 7, 3, '`'}}},
  };
  for (const FenceRow& f : fences)
    EXPECT_EQ(markdown_to_blocks(f.text, false, false, kDefaultColors).restarts, f.restarts) << f.text;
}

TEST(markdown_blocks, formats_of_headings_and_runs) {
  struct F {
    const char* input;
    bool compact;
    float size, line_height, weight;
  };
  // Headings have a line height of 1.5 times their size (17 gives 25.5), normal body text 1.6
  // times (14 gives 22.4), and compact body text a fixed-looking 20 for size 13. The floats are
  // compared exactly, so a result that is one rounding step off fails.
  const F rows[] = {
      {"# T", false, 17.0f, 25.5f, 600.0f},  {"### T", false, 14.0f, 21.0f, 670.0f},
      {"# T", true, 13.0f, 19.5f, 440.0f},   {"w", false, 14.0f, 22.4f, 440.0f},
      {"**w**", false, 14.0f, 22.4f, 670.0f}, {"###### T", false, 14.0f, 21.0f, 500.0f},
      {"w", true, 13.0f, 20.0f, 440.0f},
  };
  for (const F& r : rows) {
    const auto blocks = markdown_to_blocks(r.input, r.compact, false, kDefaultColors).blocks;
    ASSERT_EQ(blocks.size(), 1u) << r.input;
    const auto& job = std::get<TextBlock>(blocks[0].value).job;
    // A single section shows that a plain run isn't split into pieces of equal format.
    ASSERT_EQ(job.sections.size(), 1u) << r.input;
    const auto& f = job.sections[0].format;
    EXPECT_EQ(f.size, r.size) << r.input;
    EXPECT_EQ(f.line_height, r.line_height) << r.input;
    EXPECT_EQ(f.weight, r.weight) << r.input;
    EXPECT_EQ(f.color, kDefaultColors.text) << r.input;
    EXPECT_EQ(f.family, k7_text_job::FontFamily::proportional()) << r.input;
  }
  // The job is copied because the parse result is a temporary that is gone after this statement; a
  // reference into it would dangle.
  const auto em = std::get<TextBlock>(markdown_to_blocks("*w*", false, false, kDefaultColors).blocks[0].value).job;
  EXPECT_TRUE(em.sections[0].format.italics);
  const auto del = std::get<TextBlock>(markdown_to_blocks("~~w~~", false, false, kDefaultColors).blocks[0].value).job;
  EXPECT_EQ(del.sections[0].format.strikethrough, (k7_text_job::Stroke{1.0f, kDefaultColors.text_secondary}));
  // The target "d" opens a file, so the block holds a link. A target that opens nothing would give
  // a TextBlock, and std::get would throw.
  const auto link = std::get<LinkTextBlock>(markdown_to_blocks("[t](d)", false, false, kDefaultColors).blocks[0].value).job;
  EXPECT_EQ(link.sections[0].format.color, kDefaultColors.accent_text);
  EXPECT_EQ(link.sections[0].format.underline, (k7_text_job::Stroke{1.0f, kDefaultColors.accent_text}));
  // A nested strong span ends strong at its own end.
  const auto nested = std::get<TextBlock>(markdown_to_blocks("**a **b** c**", false, false, kDefaultColors).blocks[0].value).job;
  // The closing marks of the inner span end the weight for the outer one too: " c" has 440, not
  // 670.
  EXPECT_EQ(nested.sections.back().format.weight, 440.0f);
  // Markers are grey.
  const auto item = std::get<TextBlock>(markdown_to_blocks("- a", false, false, kDefaultColors).blocks[0].value).job;
  // The bullet is a section of its own before the item's text, which is why the text is found at
  // index 1.
  EXPECT_EQ(item.sections[0].format.color, kDecorationGrey);
  EXPECT_EQ(item.sections[1].format.color, kDefaultColors.text);
}

TEST(markdown_blocks, code_and_table_formats) {
  for (bool hl : {false, true}) {
    const auto blocks = markdown_to_blocks("```python\nx = 1\ny\n```\n", false, hl, kDefaultColors).blocks;
    ASSERT_EQ(blocks.size(), 1u);
    const auto& code = std::get<CodeBlock>(blocks[0].value);
    EXPECT_EQ(code.language, "python");
    // The line feed before the closing fence is left out, while the one between the lines stays.
    EXPECT_EQ(code.job.text, "x = 1\ny");
    EXPECT_EQ(code.spans == 0, !hl);
    // Highlighted and plain code share one line height, so switching highlighting on doesn't move
    // the lines.
    for (const auto& s : code.job.sections) EXPECT_EQ(s.format.line_height, 20.0f);
    if (!hl) {
      EXPECT_EQ(code.job.sections[0].format.size, 13.0f);
      EXPECT_EQ(code.job.sections[0].format.family, k7_text_job::FontFamily::monospace());
    }
  }
  const auto t = markdown_to_blocks("| a | b |\n|---|:-:|\n| 1 | 2 |\n", false, false, kDefaultColors).blocks;
  const auto& table = std::get<TableBlock>(t.at(0).value);
  // A delimiter cell without colons gives None rather than Left, and colons on both sides give
  // Center.
  EXPECT_EQ(table.alignments, (std::vector<ColumnAlign>{ColumnAlign::None, ColumnAlign::Center}));
  ASSERT_EQ(table.rows.size(), 2u);
  // Row 0 is the header and is heavier than the body rows, with the same size and line height.
  EXPECT_EQ(table.rows[0][0].sections[0].format.weight, 530.0f);
  EXPECT_EQ(table.rows[1][0].sections[0].format.weight, 440.0f);
  for (const auto& row : table.rows)
    for (const auto& cell : row) {
      EXPECT_EQ(cell.sections[0].format.size, 13.0f);
      EXPECT_EQ(cell.sections[0].format.line_height, 16.0f);
    }
  // Two rows of two empty lists: a table without links still has a list for each cell, so rows and
  // cell_links can be indexed together.
  EXPECT_EQ(table.cell_links, (std::vector<std::vector<std::vector<BlockLink>>>(2, std::vector<std::vector<BlockLink>>(2))));
}

TEST(markdown_blocks, link_positions_match_the_layout_count_of_characters) {
  // Two-byte, three-byte, four-byte characters and a bad byte before a link.
  const auto b = markdown_to_blocks("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x80 [t](u)", false, false, kDefaultColors).blocks;
  const auto& l = std::get<LinkTextBlock>(b.at(0).value);
  // The four characters take 2, 3, 4 and 1 bytes and a space follows, so "t" is character 5
  // although it is byte 11. A byte offset here would put the link in the wrong place on screen.
  EXPECT_EQ(l.links.at(0).start, 5u);
  EXPECT_EQ(l.links.at(0).end, 6u);
  EXPECT_EQ(char_count(l.job.text), 6u);
}

TEST(markdown_blocks, hostile_inputs_finish) {
  // No time limit is set in this test. Work that grows with the square of the input would show as
  // a run that hardly ends, and unbounded recursion as a crash.
  const std::size_t n = 100000;
  std::string lists, quotes, emph, brackets, links;
  for (std::size_t i = 0; i < n; ++i) {
    lists += "- ";
    quotes += ">";
  }
  emph = std::string(n, '*') + "a" + std::string(n, '*');
  brackets = std::string(n, '[') + "a" + std::string(n, ']');
  for (std::size_t i = 0; i < n; ++i) links += "[a](b) ";
  // Pointers avoid copying the large strings into the list.
  for (const std::string* s : {&lists, &quotes, &emph, &brackets}) {
    const auto r = markdown_to_blocks(*s, false, false, kDefaultColors);
    // The bound is loose because what matters is that deep nesting neither crashes nor multiplies
    // the blocks.
    EXPECT_LE(r.blocks.size(), 2u);
  }
  const auto r = markdown_to_blocks(links, false, false, kDefaultColors);
  ASSERT_EQ(r.blocks.size(), 1u);
  const auto& l = std::get<LinkTextBlock>(r.blocks[0].value);
  ASSERT_EQ(l.links.size(), n);
  // Each "[a](b) " shows as "a " and takes two characters, so link i starts at 2 * i and the last
  // one at 199998.
  EXPECT_EQ(l.links.back().start, 2 * (n - 1));
  // 400,000 bare addresses (4.8 MB) in one paragraph, and as many glued to
  // the word before them (never addresses): one scan each.
  const std::size_t many = 400000;
  std::string bare, glued;
  bare.reserve(12 * many);
  glued.reserve(12 * many);
  for (std::size_t i = 0; i < many; ++i) {
    bare += i == 0 ? "https://c/ " : "http://a.b/ ";
    glued += "xhttp://a.b/";
  }
  const auto addresses = markdown_to_blocks(bare, false, false, kDefaultColors);
  ASSERT_EQ(addresses.blocks.size(), 1u);
  const auto& found = std::get<LinkTextBlock>(addresses.blocks[0].value).links;
  ASSERT_EQ(found.size(), many);
  EXPECT_EQ(found.back().target, "http://a.b/");
  // The last address and the space after it are 12 bytes, and the text is ASCII, so byte and
  // character positions agree.
  EXPECT_EQ(found.back().start, bare.size() - 12);
  const auto none = markdown_to_blocks(glued, false, false, kDefaultColors);
  ASSERT_EQ(none.blocks.size(), 1u);
  // Each address follows the letter "x" directly, so none becomes a link and the block stays plain
  // text.
  EXPECT_TRUE(std::holds_alternative<TextBlock>(none.blocks[0].value));
  // A 10 MB one-line fence is one code block, highlighted once.
  const std::string fence = "```python\n" + std::string(10u << 20, 'x') + "\n```\n";
  const auto f = markdown_to_blocks(fence, false, true, kDefaultColors);
  ASSERT_EQ(f.blocks.size(), 1u);
  // The size is that of the code alone, without the fence lines and the last line feed.
  EXPECT_EQ(std::get<CodeBlock>(f.blocks[0].value).job.text.size(), 10u << 20);
  std::string tall = "| a | b |\n|---|---|\n";
  for (int i = 0; i < 100000; ++i) tall += "| 1 | 2 |\n";
  const auto t = markdown_to_blocks(tall, false, false, kDefaultColors);
  ASSERT_EQ(t.blocks.size(), 1u);
  // The header counts as a row, hence one more than the 100000 appended.
  EXPECT_EQ(std::get<TableBlock>(t.blocks[0].value).rows.size(), 100001u);
  std::string wide = "|";
  std::string delim = "|";
  // Both lines get the same number of cells, since a delimiter row that doesn't match the header
  // makes no table.
  for (int i = 0; i < 5000; ++i) {
    wide += " a |";
    delim += "---|";
  }
  const auto w = markdown_to_blocks(wide + "\n" + delim + "\n", false, false, kDefaultColors);
  ASSERT_EQ(w.blocks.size(), 1u);
  EXPECT_EQ(std::get<TableBlock>(w.blocks[0].value).alignments.size(), 5000u);
}

}  // namespace
}  // namespace markdown

namespace markdown {
namespace {

// A 4 MB highlighted fence of dense code: the block and the thread's lexer
// hold at most 16 bytes per byte of code once it is built.
TEST(markdown_blocks, a_large_highlighted_fence_holds_at_most_sixteen_bytes_per_byte) {
  // The loop stops at the first whole line past 4 MiB, so the bounds below use code.size() rather
  // than the round number.
  std::string code;
  while (code.size() < (4u << 20)) code += "let x = 1; // comment \"str\"\n";
  const auto r = markdown_to_blocks("```rust\n" + code + "```\n", false, true, kDefaultColors);
  ASSERT_EQ(r.blocks.size(), 1u);
  const auto& block = std::get<CodeBlock>(r.blocks[0].value);
  // A precondition for the memory bound: one line has 28 bytes, so it needs more than 3.5 spans on
  // average. With few spans the limit would hold without testing anything.
  ASSERT_GT(block.spans, code.size() / 8) << "dense highlighting";
  // The lexer belongs to the thread, so this must run on the thread that parsed. Its memory is
  // still held after the parse and has to be counted with the block's.
  const std::size_t lexer = highlight::thread_lexer().memory_pages() * highlight::kPageSize;
  const std::size_t held = r.blocks[0].heap_size() + lexer;
  EXPECT_LE(held, 16 * code.size()) << "block " << r.blocks[0].heap_size() << ", lexer " << lexer;
}

TEST(markdown_blocks, plain_text_jobs_and_heap_sizes) {
  const Color c = Color::from_rgb(1, 2, 3);
  // The second argument selects the font: 1 gives monospace at size 13, 0 gives proportional at
  // size 14.
  const TextJob mono = plain_text_job("abc", 1, c);
  const TextJob prop = plain_text_job("abc", 0, c);
  ASSERT_EQ(mono.sections.size(), 1u);
  EXPECT_EQ(mono.sections[0].format.size, 13.0f);
  EXPECT_EQ(mono.sections[0].format.family, k7_text_job::FontFamily::monospace());
  EXPECT_EQ(prop.sections[0].format.size, 14.0f);
  EXPECT_EQ(prop.sections[0].format.family, k7_text_job::FontFamily::proportional());
  EXPECT_EQ(prop.sections[0].format.color, c);
  EXPECT_EQ(prop.sections[0].byte_end, 3u);
  // Plain jobs leave the line height at 0, unlike the blocks parsed from Markdown, which set one.
  EXPECT_EQ(prop.sections[0].format.line_height, 0.0f);

  // Every owned buffer counts: a block holding more text, links or cells
  // reports more bytes, at least the bytes of its texts.
  const MarkdownColors colors;
  const std::string long_text(5000, 'x');
  const auto small = markdown_to_blocks("x", false, false, colors).blocks.at(0);
  const auto big = markdown_to_blocks(long_text, false, false, colors).blocks.at(0);
  EXPECT_GE(big.heap_size(), 5000u);
  EXPECT_LT(small.heap_size(), big.heap_size());
  // The visible text is the single letter "a", so the 5000 bytes can come just from the link's
  // target.
  const auto links = markdown_to_blocks("[a](https://" + long_text + ")", false, false, colors).blocks.at(0);
  EXPECT_GE(links.heap_size(), 5000u);
  std::string table = "| a | b |\n|---|---|\n";
  for (int i = 0; i < 100; ++i) table += "| " + std::string(50, 'y') + " | z |\n";
  const auto t = markdown_to_blocks(table, false, false, colors).blocks.at(0);
  // A hundred cells of 50 characters each: the text inside the cells must be counted, not merely
  // the vectors that hold them.
  EXPECT_GE(t.heap_size(), 100u * 50u);
  const auto code = markdown_to_blocks("```\n" + long_text + "\n```", false, true, colors).blocks.at(0);
  EXPECT_GE(code.heap_size(), 5000u);
}

}  // namespace
}  // namespace markdown
