// k7-render-markdown: flags, the --blocks printer and the --stream check.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "testing/scratch_dir.hpp"
#include "timeline/bin/render_markdown_cli.hpp"

namespace k7_render_markdown_cli {
namespace {

// What one run leaves behind: its exit code and the text of both streams.
struct CliRun {
  int code;
  std::string out, err;
};

// The input string plays standard input, which the CLI reads when the file argument is "-". Tests
// can thus pass documents without writing files.
CliRun run(std::vector<std::string> args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = run_render_markdown_cli(args, in, out, err);
  return {code, out.str(), err.str()};
}

TEST(render_markdown_cli, flags_and_exit_codes) {
  // Help is honoured even after other valid arguments, and goes to the output stream with code 0.
  const CliRun help = run({"--blocks", "-", "-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: k7-render-markdown FILE"), std::string::npos);
  EXPECT_TRUE(help.err.empty());
  // In order: an unknown flag, no file, a zero step, an unknown theme, two files, and --blocks
  // without its value. Each must give code 2, the usage text on the error stream and nothing on
  // the output stream.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-", "--bogus"}, {}, {"-", "--stream", "0"}, {"-", "--theme", "blue"}, {"a", "b"}, {"-", "--blocks"}}) {
    const CliRun r = run(args);
    // One case is an empty list, and calling back() on it would be undefined behaviour.
    EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args.back());
    EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    EXPECT_TRUE(r.out.empty());
  }
  // The arguments are well formed here, so a file that cannot be read gives code 1 and a plain
  // error without the usage text.
  const CliRun missing = run({"/nonexistent/x.md"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: cannot read /nonexistent/x.md\n");
}

TEST(render_markdown_cli, blocks_json_names_palette_roles_and_links) {
  // The small document holds a linked paragraph, a table and a code block, to check one block of
  // each kind. The code block is expected with 0 spans because highlighting is off.
  const CliRun r = run({"--no-highlight", "-", "--blocks", "-"}, "a [t](https://x.y)\n\n| h |\n|:-:|\n| c |\n\n```py\nz\n```\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("{\"kind\":\"link_text\",\"job\":{\"text\":\"a t\",\"sections\":[{\"range\":[0,2],"
                       "\"family\":\"proportional\",\"size\":14,\"line_height\":22.4,\"weight\":440,"
                       "\"italics\":false,\"color\":\"text\"},{\"range\":[2,3],\"family\":\"proportional\","
                       "\"size\":14,\"line_height\":22.4,\"weight\":440,\"italics\":false,"
                       "\"color\":\"accent_text\",\"underline\":\"accent_text\"}]},"
                       "\"links\":[{\"target\":\"https://x.y\",\"start\":2,\"end\":3}]}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"kind\":\"table\",\"alignments\":[\"center\"]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"kind\":\"code\",\"language\":\"py\",\"spans\":0,"), std::string::npos) << r.out;
  // Each pair is a byte offset in the source and the index of the block starting there. The
  // paragraph takes 18 bytes and two newlines, so the table, block 1, starts at 20. Its three
  // 6-byte rows and a blank line put the code, block 2, at 39.
  EXPECT_NE(r.out.find("\"restarts\":[[20,1],[39,2]]}"), std::string::npos) << r.out;
}

// Grows a document in small steps and expects the same result as parsing it whole. Steps of 1, 7
// and 10 cut it at different places, including inside code spans, links and list markers.
TEST(render_markdown_cli, stream_compares_with_whole_parses) {
  std::string doc;
  for (int i = 0; i < 40; ++i) doc += "Para " + std::to_string(i) + " with `xs[1:]:` and https://a.b\n\n- item\n- [x] task\n\n";
  for (const char* step : {"1", "7", "10"}) {
    const CliRun r = run({"-", "--stream", step}, doc);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"fallbacks\":0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"equal\":true}"), std::string::npos) << r.out;
  }
  // The definition of [r] arrives after the paragraph that uses it, so an earlier block changes
  // its meaning late. This must show up as a nonzero fallback count while the result still equals
  // a whole parse.
  const CliRun defs = run({"-", "--stream", "5"}, "a\n\nb [r]\n\nc\n\n[r]: https://q\n\nd\n");
  EXPECT_EQ(defs.code, 0) << defs.err;
  EXPECT_EQ(defs.out.find("\"fallbacks\":0,"), std::string::npos) << defs.out;
  EXPECT_NE(defs.out.find("\"equal\":true}"), std::string::npos) << defs.out;
}

// The centre of each Link node's rectangle, by its label, from --nodes.
std::map<std::string, std::pair<double, double>> link_centres(const std::string& nodes_json) {
  // Keyed by label, so of two links with the same label the later one stays. The caller's document
  // gives each link its own label.
  std::map<std::string, std::pair<double, double>> out;
  const auto doc = k7_json::parse_json(nodes_json);
  EXPECT_TRUE(doc.has_value());
  if (!doc) return out;
  for (const k7_json::JsonRef n : doc->elements()) {
    if (n.get("role").as_string() != "Link") continue;
    const k7_json::JsonRef r = n.get("rect");
    // The rectangle is [x, y, width, height]; half the size is added to the corner to reach the
    // middle.
    out[std::string(n.get("label").as_string().value_or(""))] = {
        r.at(0).as_double().value_or(0) + r.at(2).as_double().value_or(0) / 2,
        r.at(1).as_double().value_or(0) + r.at(3).as_double().value_or(0) / 2};
  }
  return out;
}

TEST(render_markdown_cli, clicks_print_only_what_leaves_for_a_page_or_a_file) {
  k7_testing::ScratchDir dir;
  const std::string doc =
      "[web](https://example.com/p) [file](src/a.rs:40) [js](javascript:alert(1)) [mail](mailto:a@b.c) "
      "[vs](vscode://file/x)\n\nplain words here\n";
  const std::string nodes = (dir / "nodes.json").string();
  const CliRun first = run({"-", "--nodes", nodes, "--width", "600"}, doc);
  // Writing nodes to a file must leave the output stream empty, or the click lines checked later
  // could not be told apart from it.
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(first.out.empty()) << first.out;
  const auto links = link_centres(k7_testing::read_bytes(nodes));
  // Only the live links are links: the others are plain text.
  ASSERT_EQ(links.size(), 2u);
  // Checked with an assertion because at() below throws on a missing key.
  ASSERT_TRUE(links.contains("web") && links.contains("file"));
  // Default formatting of a double gives the shortest text that reads back as the same value, so
  // no precision is lost on the way to --click.
  auto at = [](std::pair<double, double> p) { return fmt::format("{},{}", p.first, p.second); };
  // Width and document match the run that gave the centres; another width could wrap the line and
  // move the links. The clicks print in the order given, and "src/a.rs:40" splits into a path and
  // a line.
  const CliRun clicks = run({"-", "--width", "600", "--click", at(links.at("web")), "--click", at(links.at("file"))}, doc);
  ASSERT_EQ(clicks.code, 0) << clicks.err;
  EXPECT_EQ(clicks.out,
            "{\"open_url\": \"https://example.com/p\"}\n"
            "{\"open_file\": {\"path\": \"src/a.rs\", \"line\": 40}}\n");
  // Clicks on the plain "js", "mail" and "vs" words print nothing.
  const double y = links.at("web").second;
  std::vector<std::string> args = {"-", "--width", "600"};
  // Starts 30 right of the centre of "file" to get clear of that live link, then clicks every 7
  // points along the same line through the plain words.
  for (double x = links.at("file").first + 30; x < 330; x += 7) {
    args.push_back("--click");
    args.push_back(fmt::format("{},{}", x, y));
  }
  const CliRun dead = run(args, doc);
  EXPECT_EQ(dead.code, 0) << dead.err;
  EXPECT_TRUE(dead.out.empty()) << dead.out;
}

TEST(render_markdown_cli, drag_copies_and_png_is_written) {
  k7_testing::ScratchDir dir;
  const std::string png = (dir / "page.png").string();
  // The drag ends at x 2000, far outside the 300-wide page, and still selects to the end of the
  // line. The copied text leaves out the source's final newline.
  const CliRun r = run({"-", "--drag", "16,25:2000,25", "--png", png, "--theme", "light", "--width", "300"},
                       "Copy these words\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"copy\": \"Copy these words\"}\n");
  const std::string bytes = k7_testing::read_bytes(png);
  // Must come before the substr below, which throws when its start lies past the end. Byte 0 of a
  // PNG is not a letter, so the compare starts at 1.
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // Covers malformed points, a drag with one end, sizes that are zero, not a number or too large,
  // a negative scroll, and a flag without its value.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-", "--click", "1"},
                                                               {"-", "--click", "a,b"},
                                                               {"-", "--drag", "1,2"},
                                                               {"-", "--width", "0"},
                                                               {"-", "--width", "nan"},
                                                               {"-", "--height", "99999"},
                                                               {"-", "--scroll", "-1"},
                                                               {"-", "--png"}}) {
    const CliRun bad = run(args, "x");
    // The last case has only two arguments, hence the size check before args[2].
    EXPECT_EQ(bad.code, 2) << args[1] << " " << (args.size() > 2 ? args[2] : "");
    EXPECT_NE(bad.err.find("Usage:"), std::string::npos);
  }
  const CliRun unwritable = run({"-", "--png", (dir / "missing" / "p.png").string()}, "x");
  EXPECT_EQ(unwritable.code, 1);
  // Finding the text at position 0 is a starts-with test; the rest of the message depends on the
  // scratch directory.
  EXPECT_EQ(unwritable.err.rfind("Error: cannot write ", 0), 0u) << unwritable.err;
}

// Golden --blocks files: each tests/data/golden/NAME.md gives NAME.json.
TEST(render_markdown_cli, golden_blocks) {
  const std::filesystem::path dir = std::filesystem::path(K7_TEST_DATA_DIR) / "golden";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // The directory holds the expected .json files as well, and these must not be run as input.
    if (entry.path().extension() != ".md") continue;
    ++seen;
    SCOPED_TRACE(entry.path().filename().string());
    // The theme is given outright so the golden output does not hang on the default.
    const CliRun r = run({entry.path().string(), "--blocks", "-", "--theme", "light"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::filesystem::path expected = entry.path();
    expected.replace_extension(".json");
    // A byte-for-byte compare, so a change in spacing or key order fails too. It does not end the
    // loop, and later files are still checked.
    EXPECT_EQ(r.out, k7_testing::read_bytes(expected));
  }
  // Without this the test would pass on a directory with no .md files, having compared nothing.
  EXPECT_GE(seen, 1);
}

}  // namespace
}  // namespace k7_render_markdown_cli
