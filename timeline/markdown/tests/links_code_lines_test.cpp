// Link targets, code lines and file languages.
#include <gtest/gtest.h>

#include "timeline/markdown/markdown.hpp"

namespace markdown {
namespace {

using K = LinkAction::Kind;

TEST(markdown_links, targets_open_a_page_a_file_or_nothing) {
  struct R {
    const char* target;
    LinkAction expected;
  };
  auto url = [](const char* u) { return LinkAction{K::OpenUrl, u, {}}; };
  auto file = [](const char* p, std::optional<std::uint64_t> line) {
    return LinkAction{K::OpenFile, "", FileLinkTarget{p, line}};
  };
  // A default LinkAction is the result for a target that opens nothing.
  const LinkAction none{};
  const R rows[] = {
      {"www.example.com", url("https://www.example.com")},
      {"  https://a.b/c  ", url("https://a.b/c")},
      {"HTTPS://A.B", url("HTTPS://A.B")},
      {"http://a.b", url("http://a.b")},
      {"https://a b", none},
      {"https://a\x01" "b", none},
      {"https://", none},
      {"vscode://file/x", none},
      {"javascript:alert(1)", none},
      {"mailto:a@b.c", none},
      {"data:text/html,x", none},
      {"letters://x", none},
      {"c://x", file("c://x", std::nullopt)},
      {"main.rs:40", file("main.rs", 40)},
      {"src/a.rs:40", file("src/a.rs", 40)},
      {"src/a.rs#L12-L20", file("src/a.rs", 12)},
      {"src/a.rs#L12C3", file("src/a.rs", 12)},
      {"src/a.rs#L+7", file("src/a.rs", 7)},
      {"src/a.rs#L0", file("src/a.rs#L0", std::nullopt)},
      {"src/a.rs:40:7", file("src/a.rs", 40)},
      {"C:\\x\\a.rs:9", file("C:\\x\\a.rs", 9)},
      {"C:9", file("C:9", std::nullopt)},
      {"a.rs:99999999999999999999999", file("a.rs:99999999999999999999999", std::nullopt)},
      {"sandbox:/mnt/data/a.py", file("/mnt/data/a.py", std::nullopt)},
      {"< sandbox:/x>", file("< sandbox:/x>", std::nullopt)},
      {" sandbox:/x:3", file("/x", 3)},
      {"file:///etc/a", file("/etc/a", std::nullopt)},
      {"sandbox:", none},
      {"", none},
      {"   ", none},
      {"README.md", file("README.md", std::nullopt)},
  };
  for (const R& r : rows) EXPECT_EQ(link_action(r.target), r.expected) << r.target;
}

TEST(markdown_links, web_link_url_and_schemes) {
  EXPECT_EQ(web_link_url("www."), std::nullopt);
  EXPECT_EQ(web_link_url("www.a"), "https://www.a");
  EXPECT_EQ(web_link_url("ftp://a"), std::nullopt);
  EXPECT_TRUE(looks_like_other_scheme("mailto:x"));
  EXPECT_TRUE(looks_like_other_scheme("a+b-c.d:x"));
  EXPECT_FALSE(looks_like_other_scheme("C:\\x"));
  // A dot may occur in a scheme, as in "a+b-c.d:x" above, so the name before the colon doesn't
  // settle it: here the digits after it make it a line number.
  EXPECT_FALSE(looks_like_other_scheme("main.rs:40"));
  EXPECT_FALSE(looks_like_other_scheme("1a:x"));
}

std::vector<std::string> texts(const std::vector<TextJob>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

TEST(code_lines, lines_of_highlighted_code) {
  struct R {
    const char* text;
    const char* language;
    std::vector<std::string> lines;
  };
  // "\r\n" and "\n" end a line, but a lone "\r" stays inside it. A final line feed opens one more,
  // empty line, and empty text still gives one line.
  const R rows[] = {
      {"a\r\nb", "text", {"a", "b"}},
      {"a\rb", "text", {"a\rb"}},
      {"a\nb\n", "text", {"a", "b", ""}},
      {"", "text", {""}},
      {"x = 1 /* a\nb */ y", "c", {"x = 1 /* a", "b */ y"}},
  };
  for (const R& r : rows) {
    const auto lines = highlight_code_lines(r.text, r.language, true);
    EXPECT_EQ(texts(lines), r.lines) << r.text;
    for (const auto& l : lines) {
      // The sections of a line must follow each other without gap or overlap, from byte 0 to the
      // line's end. Offsets count from the start of the line, not of the whole code.
      std::size_t covered = 0;
      for (const auto& s : l.sections) {
        EXPECT_EQ(s.byte_start, covered);
        covered = s.byte_end;
      }
      EXPECT_EQ(covered, l.text.size()) << r.text;
    }
  }
  // A comment across a line feed keeps its format on both lines.
  const auto lines = highlight_code_lines("x = 1 /* a\nb */ y", "c", true);
  const auto& first_tail = lines[0].sections.back().format;
  const auto& second_head = lines[1].sections[0].format;
  EXPECT_EQ(first_tail, second_head);
  EXPECT_NE(lines[1].sections.back().format, second_head);
}

TEST(code_lines, languages_of_file_names) {
  struct R {
    const char* path;
    const char* language;
  };
  // The name is what follows the last slash or backslash. Known whole names come first, then the
  // part after the last dot in lower case, with non-ASCII characters left out. A leading dot, a
  // final dot or no dot at all gives "text".
  const R rows[] = {
      {"C:\\src\\Makefile", "makefile"}, {"a/b/GNUmakefile", "makefile"}, {"Containerfile", "dockerfile"},
      {"Dockerfile", "dockerfile"},      {"Config.TOML", "toml"},         {"a.tar.gz", "gz"},
      {".gitignore", "text"},            {"README", "text"},              {"dir/", "text"},
      {"name.", "text"},                 {"x.C++", "c++"},                {"x.h", "h"},
      {"\xc3\x84.\xc3\x84RS", "rs"},
  };
  for (const R& r : rows) EXPECT_EQ(language_for_file_name(r.path), r.language) << r.path;
}

TEST(code_lines, markdown_preview_is_highlighted_body_text) {
  const auto blocks = markdown_blocks("Body\n\n```rust\nfn main() {}\n```\n", MarkdownColors{});
  ASSERT_EQ(blocks.size(), 2u);
  // 14 is the size of normal body text; the compact form uses 13. The spans checked next show that
  // this call highlights code without being asked to.
  EXPECT_EQ(std::get<TextBlock>(blocks[0].value).job.sections[0].format.size, 14.0f);
  EXPECT_GT(std::get<CodeBlock>(blocks[1].value).spans, 0u);
}

}  // namespace
}  // namespace markdown
