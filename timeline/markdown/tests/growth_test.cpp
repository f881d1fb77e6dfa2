// The growth property: a text streamed in random steps through
// append_markdown_blocks gives, after every step, exactly the blocks and
// restart points of a whole parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "timeline/markdown/markdown.hpp"

namespace markdown {
namespace {

// Both the grown and the whole parse get these same colours. Blocks hold formats with colours and
// are compared with ==, so two different sets would make equal parses look unequal.
const MarkdownColors kColors{};

// Cuts only at character boundaries.
std::size_t next_cut(std::string_view text, std::size_t pos, std::size_t step) {
  // The cap at text.size() lets the callers' loops end, and a step of at least 1 makes every cut
  // move forward. The loop below then carries the end over UTF-8 continuation bytes (10xxxxxx): in
  // "\xc3\xa9t" a cut after 1 byte moves to 2. A stray 0x80 matches the same test, so it stays
  // with the bytes before it.
  std::size_t end = std::min(text.size(), pos + step);
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end;
}

// The counts cover the steps up to the first mismatch, because grow returns there.
struct GrowthStats {
  std::size_t steps = 0;
  // Steps that began with a restart point and kept at least one block. A point at block 0, as in a
  // fence that opens the text, leaves nothing before it to keep, so this can be lower than
  // restart_steps in a correct run.
  std::size_t kept_where_possible = 0;
  std::size_t restart_steps = 0;
};

// Each step hands the previous result and a longer prefix to append_markdown_blocks, then parses
// that prefix from nothing and compares the two. The result becomes the next step's input, so the
// state is carried through the whole text. expect_kept also demands that work is reused: a
// fallback to a whole parse gives equal blocks and would pass unnoticed without it.
GrowthStats grow(std::string_view text, std::uint32_t seed, bool expect_kept, const char* name,
                 bool highlight = false) {
  // A fixed seed repeats the same cuts on every run with one standard library; the distribution's
  // mapping may differ between libraries.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> step(1, 20);
  MarkdownBlocks prev;
  GrowthStats stats;
  for (std::size_t pos = 0; pos < text.size();) {
    pos = next_cut(text, pos, step(rng));
    const std::string_view part = text.substr(0, pos);
    // This and the next value must be read before std::move(prev), after which the contents of
    // prev can't be relied on.
    const bool had_restart = !prev.restarts.empty();
    // The index of the block at the last restart point is also the number of blocks before it,
    // which is what kept has to equal. With the point {3, 1} of "a\n\nb\n\nc" that is one block.
    const std::size_t last_block = had_restart ? prev.restarts.back().block : 0;
    AppendResult got = append_markdown_blocks(std::move(prev), part, false, highlight, kColors);
    const MarkdownBlocks whole = markdown_to_blocks(part, false, highlight, kColors);
    EXPECT_EQ(got.blocks, whole.blocks) << name << " at " << pos << ": " << part;
    EXPECT_EQ(got.restarts, whole.restarts) << name << " at " << pos << ": " << part;
    // The EXPECTs above don't stop the loop. Returning here keeps one wrong step from being
    // reported again by the steps built on it.
    if (got.blocks != whole.blocks || got.restarts != whole.restarts) return stats;
    ++stats.steps;
    if (had_restart) {
      ++stats.restart_steps;
      if (got.kept > 0) ++stats.kept_where_possible;
      if (expect_kept && got.kept != last_block) ADD_FAILURE() << name << ": whole re-parse at " << pos;
    }
    prev = MarkdownBlocks{std::move(got.blocks), std::move(got.restarts)};
  }
  return stats;
}

struct Fixture {
  const char* name;
  std::string text;
  bool expect_kept;  // every step with a restart point keeps blocks
};

const Fixture kFixtures[] = {
    {"setext underline arrives later", "intro\n\nfirst para\n\nHeading text\n=======\n\nafter\n\n", true},
    {"table delimiter arrives later", "intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nend\n\n", true},
    {"paragraph then table", "intro\n\npara line\n| a | b |\n|---|---|\n| 1 | 2 |\n\nend\n\nmore\n\n", true},
    {"unclosed fence", "intro\n\n```python\nfor x in xs[1:]:\n    print(x)\n\n\nstill code\n", true},
    {"lazy continuation", "intro\n\n> quoted line\nlazy line\n\nafter\n\n", true},
    {"list turning loose", "intro\n\n- a\n- b\n\n- c\n\n  para in c\n\nend\n\n", true},
    {"html block", "intro\n\n<div>\n\ninside\n\n</div>\n\nafter\n\n", true},
    {"indented code after a blank line", "intro\n\npara\n\n    code line\n\n    more code\n\nend\n\n", true},
    {"python slices", "text\n\n```python\nfor x in xs[1:]:\n    y = d[a]:\n```\n\nafter [x]: no\n\n", true},
    {"definition before the last restart point", "[r]: https://a.b\n\nsee [r]\n\nmore [r]\n\nend [r]\n", false},
    {"definition after the last restart point", "see [r]\n\nmore [r]\n\nend\n\n[r]: https://a.b\n\n[r]\n", false},
    {"definition inside a quote", "a [r]\n\nb\n\n> [r]: https://x.y\n\nc [r]\n", false},
    {"crlf text", "a\r\n\r\nb\r\n\r\nc\r\n", false},
    {"lone cr", "a\r\rb\r\rc\r", false},
    {"addresses and lists", "see https://a.b/c.\n\n1. one\n2. two\n\n- [ ] task\n- [x] done\n\n| h | i |\n|:--|--:|\n| [l](https://q) | x |\n\n# Head\n\nText *em* **strong** ~~del~~ `code`\n\n", true},
    {"three letters", "a\n\nb\n\nc", true},
    {"fence from the first line", "```js\nlet a = 1;\n\nlet b = [a];\n```\nafter\n\nend\n", true},
    {"fence closed by a longer run", "p\n\n```\na\n``` x\n  ````  \t\nafter\n\n", true},
    {"fence closed indented", "p\n\n~~~\n~~\n```\n   ~~~\nafter\n\n", true},
    {"fence not closed by four spaces", "p\n\n```\n    ```\n\tcode\n```\n\n", true},
    {"fence then blank lines", "p\n\n```\na\n\n\n\nb\n\n", true},
    {"fence with wide characters", "p\n\n```\n\xc3\xa9t\xc3\xa9 \xe2\x82\xac\n\xf0\x9f\x98\x80 x\n```\n", true},
    {"fence with a bad byte", "p\n\n```\nok\n\x80" "bad\nok\n```\n", true},
    {"indented fence", "p\n\n  ```\n  a\n b\nc\n  ```\n\n", true},
    {"fence in a list", "p\n\n- ```\n  a\n  b\n  ```\n\n", true},
    {"fence in a quote", "p\n\n> ```\n> a\n> b\n\nafter\n\n", true},
    {"fence closed, then more", "p\n\n```\na\n```\npara\n| a |\n|---|\n| 1 |\n\n- x\n- y\n\n# h\n\nend\n\n", true},
    {"fence after fence", "```\na\n```\n~~~\nb\n~~~\n```\nc\n```\n    indented\n\n===\n\nz\n\n", true},
    {"fence closed at the text's end", "p\n\n```\na\nb\n```", true},
};

TEST(markdown_growth, fixtures_grow_to_the_whole_parse) {
  for (const Fixture& f : kFixtures) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
      const GrowthStats s = grow(f.text, seed, f.expect_kept, f.name);
      // Fails when the very first step already differs, or when an empty text left nothing to
      // compare.
      EXPECT_GT(s.steps, 0u) << f.name;
    }
  }
}

// A growing fence re-reads only its last line: after every step the last
// restart point is the start of the text's last line, inside the fence.
TEST(markdown_growth, a_growing_fence_restarts_at_its_last_line) {
  // "intro\n\n" fills bytes 0 to 6 and the fence's line bytes 7 to 14, so the code starts at byte
  // 15. The 7 and the 15 used below depend on this text.
  std::string text = "intro\n\n```rust\n";
  for (int i = 0; i < 200; ++i) text += "let x = " + std::to_string(i) + "; // \"s\"\n";
  for (const bool highlight : {false, true}) {
    MarkdownBlocks prev;
    std::size_t fence_steps = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      // The text is plain ASCII, so each cut advances exactly 7 bytes: 3905 bytes take 558 steps.
      pos = next_cut(text, pos, 7);
      const std::string_view grown = std::string_view(text).substr(0, pos);
      // Points outside a fence have a fence_length of 0. Like in grow, this is read before prev is
      // moved from.
      const bool grew_fence = !prev.restarts.empty() && prev.restarts.back().fence_length > 0;
      AppendResult got = append_markdown_blocks(std::move(prev), grown, false, highlight, kColors);
      const MarkdownBlocks whole = markdown_to_blocks(grown, false, highlight, kColors);
      ASSERT_EQ(got.blocks, whole.blocks) << pos;
      ASSERT_EQ(got.restarts, whole.restarts) << pos;
      // From two line feeds after the fence's line on.
      if (grown.size() > 7 && std::count(grown.begin() + 7, grown.end(), '\n') >= 2) {
        ASSERT_FALSE(got.restarts.empty()) << pos;
        const RestartPoint& last = got.restarts.back();
        // At least two line feeds were counted, so rfind finds one. When the text ends in a line
        // feed, the point lies at the text's end, on a still empty last line.
        EXPECT_EQ(last.offset, grown.rfind('\n') + 1) << pos;
        EXPECT_EQ(last.block, 1u);
        EXPECT_EQ(last.fence_length, 3u);
        EXPECT_EQ(last.fence_char, '`');
        if (grew_fence) {
          // Block 0, "intro", is the one finished block before the fence, so kept stays 1 however
          // long the fence grows.
          EXPECT_EQ(got.kept, 1u) << pos;
          ++fence_steps;
        }
      }
      prev = MarkdownBlocks{std::move(got.blocks), std::move(got.restarts)};
    }
    // The second line feed is byte 32, first reached by the fifth step (35 bytes). Steps 6 to 558
    // therefore start from a point inside the fence, 553 in all.
    EXPECT_GT(fence_steps, 500u);
    // Its code is exactly the lines after the opening one.
    const auto& code = std::get<CodeBlock>(prev.blocks.at(1).value);
    // The job's text leaves out the last line feed, so it is added back before the comparison.
    EXPECT_EQ(code.job.text + "\n", text.substr(15));
    EXPECT_EQ(code.language, "rust");
    EXPECT_EQ(code.spans == 0, !highlight);
  }
}

TEST(markdown_growth, highlighted_fences_grow_to_the_whole_parse) {
  for (const Fixture& f : kFixtures) {
    // The choice goes by name: a fixture renamed to lose the word "fence" drops out of this test.
    if (std::string_view(f.name).find("fence") == std::string_view::npos) continue;
    grow(f.text, 5, f.expect_kept, f.name, true);
  }
}

TEST(markdown_growth, python_slices_never_fall_back) {
  // The slice contains "]:" like a definition does, but its bracket doesn't begin the line.
  const std::string text = "intro\n\n```python\nfor x in xs[1:]:\n    pass\n```\n\n[1, 2]\n\nend\n\n";
  EXPECT_FALSE(may_define_references(text));
  const GrowthStats s = grow(text, 3, true, "python");
  EXPECT_GT(s.kept_where_possible, 0u);
}

TEST(markdown_growth, reference_definition_lines) {
  struct R {
    const char* text;
    bool defines;
  };
  // A label may run over a line feed but not over a blank line, may hold an escaped bracket but no
  // bare "[", and needs its colon right after "]". Quote, bullet and number markers before it are
  // skipped. A true answer means a definition is possible, not certain: "text\n[a]:" has no target
  // and still counts.
  const R rows[] = {
      {"[a]: x", true},           {"  > - [a]: x", true},     {"1. [a]: x", true},
      {"[a\nb]: x", true},        {"[a\n\nb]: x", false},    {"[a[b]: x", false},
      {"x [a]: y", false},        {"[a\\]]: x", true},        {"xs[1:]:", false},
      {"[a] : x", false},         {"text\n[a]:", true},
  };
  for (const R& r : rows) EXPECT_EQ(may_define_references(r.text), r.defines) << r.text;
}

// Seeded documents built from answer-like pieces.
std::string generated_document(std::uint32_t seed) {
  // Every piece ends in a blank line, so a paragraph can't run into the next piece, though
  // neighbouring lists can still join. None holds a definition or a carriage return, which lets
  // the test below expect kept blocks at each step with a restart point.
  static const char* const pieces[] = {
      "Plain prose with a link https://example.com/a_(b) and more.\n\n",
      "## A heading\n\n",
      "- item one\n- item two\n  - nested\n\n",
      "1. first\n2. second\n\n",
      "- [ ] todo\n- [x] done\n\n",
      "> quoted\n> text\n\n",
      "```python\nfor x in xs[1:]:\n    print(x)\n```\n\n",
      "```\nplain fence\n```\n\n",
      "| a | b |\n|---|--:|\n| 1 | [l](u) |\n\n",
      "Setext\n---\n\n",
      "    indented code\n\n",
      "**bold *and em* text** ~~gone~~ `code`\n\n",
      "<div>\nraw\n</div>\n\n",
      "Line one\nline two  \nline three\n\n",
      "- a\n\n  loose para\n\n",
      "***\n\n",
  };
  std::mt19937 rng(seed);
  // The upper bound is inclusive, hence the - 1.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::string out;
  for (int i = 0; i < 30; ++i) out += pieces[pick(rng)];
  return out;
}

TEST(markdown_growth, generated_documents_grow_to_the_whole_parse) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    const std::string doc = generated_document(seed);
    // Multiplying the seed gives the cuts another number sequence than the one that chose the
    // pieces.
    const GrowthStats s = grow(doc, seed * 7, true, "generated");
    EXPECT_GT(s.kept_where_possible, 0u) << seed;
  }
}

}  // namespace
}  // namespace markdown
