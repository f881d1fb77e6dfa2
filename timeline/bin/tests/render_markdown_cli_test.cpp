// k7-render-markdown: flags, the --blocks printer and the --stream check.
#include <gtest/gtest.h>

#include <sstream>

#include "timeline/bin/render_markdown_cli.hpp"

namespace k7_render_markdown_cli {
namespace {

struct CliRun {
  int code;
  std::string out, err;
};

CliRun run(std::vector<std::string> args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = run_render_markdown_cli(args, in, out, err);
  return {code, out.str(), err.str()};
}

TEST(render_markdown_cli, flags_and_exit_codes) {
  const CliRun help = run({"--blocks", "-", "-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: k7-render-markdown FILE"), std::string::npos);
  EXPECT_TRUE(help.err.empty());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-", "--bogus"}, {}, {"-", "--stream", "0"}, {"-", "--theme", "blue"}, {"a", "b"}, {"-", "--blocks"}}) {
    const CliRun r = run(args);
    EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args.back());
    EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    EXPECT_TRUE(r.out.empty());
  }
  const CliRun missing = run({"/nonexistent/x.md"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: cannot read /nonexistent/x.md\n");
}

TEST(render_markdown_cli, blocks_json_names_palette_roles_and_links) {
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
  EXPECT_NE(r.out.find("\"restarts\":[[20,1],[39,2]]}"), std::string::npos) << r.out;
}

TEST(render_markdown_cli, stream_compares_with_whole_parses) {
  std::string doc;
  for (int i = 0; i < 40; ++i) doc += "Para " + std::to_string(i) + " with `xs[1:]:` and https://a.b\n\n- item\n- [x] task\n\n";
  for (const char* step : {"1", "7", "10"}) {
    const CliRun r = run({"-", "--stream", step}, doc);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"fallbacks\":0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"equal\":true}"), std::string::npos) << r.out;
  }
  const CliRun defs = run({"-", "--stream", "5"}, "a\n\nb [r]\n\nc\n\n[r]: https://q\n\nd\n");
  EXPECT_EQ(defs.code, 0) << defs.err;
  EXPECT_EQ(defs.out.find("\"fallbacks\":0,"), std::string::npos) << defs.out;
  EXPECT_NE(defs.out.find("\"equal\":true}"), std::string::npos) << defs.out;
}

}  // namespace
}  // namespace k7_render_markdown_cli
