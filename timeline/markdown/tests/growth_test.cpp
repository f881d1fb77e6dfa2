// The growth property: a text streamed in random steps through
// append_markdown_blocks gives, after every step, exactly the blocks and
// restart points of a whole parse.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "timeline/markdown/markdown.hpp"

namespace markdown {
namespace {

const MarkdownColors kColors{};

// Cuts only at character boundaries.
std::size_t next_cut(std::string_view text, std::size_t pos, std::size_t step) {
  std::size_t end = std::min(text.size(), pos + step);
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end;
}

struct GrowthStats {
  std::size_t steps = 0;
  std::size_t kept_where_possible = 0;
  std::size_t restart_steps = 0;
};

GrowthStats grow(std::string_view text, std::uint32_t seed, bool expect_kept, const char* name) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> step(1, 20);
  MarkdownBlocks prev;
  GrowthStats stats;
  for (std::size_t pos = 0; pos < text.size();) {
    pos = next_cut(text, pos, step(rng));
    const std::string_view part = text.substr(0, pos);
    const bool had_restart = !prev.restarts.empty();
    const std::size_t last_block = had_restart ? prev.restarts.back().block : 0;
    AppendResult got = append_markdown_blocks(std::move(prev), part, false, false, kColors);
    const MarkdownBlocks whole = markdown_to_blocks(part, false, false, kColors);
    EXPECT_EQ(got.blocks, whole.blocks) << name << " at " << pos << ": " << part;
    EXPECT_EQ(got.restarts, whole.restarts) << name << " at " << pos << ": " << part;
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
};

TEST(markdown_growth, fixtures_grow_to_the_whole_parse) {
  for (const Fixture& f : kFixtures) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
      const GrowthStats s = grow(f.text, seed, f.expect_kept, f.name);
      EXPECT_GT(s.steps, 0u) << f.name;
    }
  }
}

TEST(markdown_growth, python_slices_never_fall_back) {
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
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::string out;
  for (int i = 0; i < 30; ++i) out += pieces[pick(rng)];
  return out;
}

TEST(markdown_growth, generated_documents_grow_to_the_whole_parse) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    const std::string doc = generated_document(seed);
    const GrowthStats s = grow(doc, seed * 7, true, "generated");
    EXPECT_GT(s.kept_where_possible, 0u) << seed;
  }
}

}  // namespace
}  // namespace markdown
