// k7-present's drawing: clicks print the frame's requests, only web
// addresses open, a read opens its file at its line; --open and
// --view-code open what a user would; --nodes and --png write their files.
#include "timeline/bin/present_render.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client/k7_json/json.hpp"
#include "testing/scratch_dir.hpp"

namespace {

// The exit code together with both streams' text, so one run can be checked from all three sides.
struct RenderRun {
  int code;
  std::string out, err;
};

class presentation_render : public ::testing::Test {
 protected:
  // Calls the CLI in-process with the real drawing entries and picture colours, and string streams
  // in place of the console. A test can therefore compare output byte for byte.
  RenderRun run(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int code = k7_present_cli::run_present_cli(args, out, err, k7_present_render::render_entries,
                                                     k7_present_render::picture_colors());
    return {code, out.str(), err.str()};
  }
  // Returns the full path as a string, ready to pass as an argument. The URL loop below reuses one
  // name for each row and relies on the new text replacing the old.
  std::string file(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    k7_testing::write_bytes(path, text);
    return path.string();
  }
  // Only builds the name. The CLI under test is what creates the file.
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  // The centre "x,y" of the first node of `role` named `label` in a nodes file.
  std::string centre_of(const std::string& nodes_path, std::string_view role, std::string_view label) {
    std::ifstream f(nodes_path);
    std::stringstream ss;
    ss << f.rdbuf();
    auto nodes = k7_json::parse_json(ss.str());
    EXPECT_TRUE(nodes.has_value());
    // EXPECT_TRUE records a failure but does not stop the function, so this return keeps the loop
    // from dereferencing an empty result.
    if (!nodes) return "";
    for (const k7_json::JsonRef n : nodes->elements()) {
      if (n.get("role").as_string() != role) continue;
      // A Label node carries its text under "value", while other roles are matched by "label".
      const std::string_view field = role == "Label" ? "value" : "label";
      if (n.get(field).as_string() != label) continue;
      const k7_json::JsonRef rect = n.get("rect");
      // The rectangle is [x, y, width, height], so [10, 20, 100, 30] has its centre at 60,35. A
      // number that is missing counts as 0.
      const double x = rect.at(0).as_double().value_or(0) + rect.at(2).as_double().value_or(0) / 2;
      const double y = rect.at(1).as_double().value_or(0) + rect.at(3).as_double().value_or(0) / 2;
      return std::to_string(x) + "," + std::to_string(y);
    }
    // The failure is recorded without ending the test, and the caller goes on with an empty point.
    ADD_FAILURE() << "no " << role << " " << label;
    return "";
  }
  k7_testing::ScratchDir dir_{"k7-present-render"};
};

// Each case runs twice: --nodes tells where the text was drawn, then --click hits that spot. Both
// runs need the same layout flags, or the point found in the first would miss in the second.
TEST_F(presentation_render, ClicksOpenOnlyWebAddressesAndReadTargets) {
  struct Row {
    std::string url;
    std::string_view role;  // what the subtitle is drawn as
    std::string printed;
  };
  const Row rows[] = {
      {"https://example.com/docs", "Link", "{\"open_url\": \"https://example.com/docs\"}\n"},
      {"javascript:alert(1)", "Label", ""},
      {"file:///C:/x.txt", "Label", ""},
  };
  for (const Row& row : rows) {
    // The URL is pasted into the JSON as it stands, so a row must not hold quotes or backslashes.
    const std::string calls = file("calls.json", R"([{"tool":"webfetch","call_id":"c1","state":{"status":"completed",)"
                                                 R"("content":["page"],"input":{"url":")" +
                                                     row.url + R"("},"metadata":{}}}])");
    const std::string nodes = path("nodes.json");
    // An assertion, because centre_of reads the file this run writes.
    ASSERT_EQ(run({calls, "--nodes", nodes}).code, 0);
    const std::string at = centre_of(nodes, row.role, row.url);
    const RenderRun r = run({calls, "--click", at});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, row.printed) << row.url;
  }

  const std::string calls = file("read.json", R"([{"tool":"read","call_id":"c1","state":{"status":"completed",)"
                                              R"("content":["x"],"input":{"path":"/p/src/a.txt","offset":40},"metadata":{}}}])");
  const std::string nodes = path("read-nodes.json");
  ASSERT_EQ(run({calls, "--root", "/p", "--nodes", nodes}).code, 0);
  const RenderRun r = run({calls, "--root", "/p", "--click", centre_of(nodes, "Link", "a.txt")});
  EXPECT_EQ(r.out, "{\"open_file\": {\"path\": \"/p/src/a.txt\", \"line\": 40}}\n");
}

TEST_F(presentation_render, OpenAndViewCodeOpenWhatAUserWould) {
  const std::string calls = file(
      "calls.json",
      R"j([{"tool":"execute","call_id":"c-exec","state":{"status":"completed","content":["done"],)j"
      R"j("input":{"code":"print(1)"},"metadata":{"toolCalls":[{"tool":"read","status":"completed","input":{"path":"a"}}]}}},)j"
      R"j({"tool":"shell","call_id":"c-shell","state":{"status":"completed","input":{"command":"ls"},"metadata":{"output":"x"}}}])j");
  // Runs the CLI with the extra flags and counts how often the needle occurs in the raw nodes
  // text. The needle must match the serialized form exactly, with no space after the colon.
  auto node_count = [&](const std::vector<std::string>& extra, std::string_view needle) {
    std::vector<std::string> args{calls, "--nodes", path("n.json")};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(run(args).code, 0);
    std::ifstream f(path("n.json"));
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  // The baseline: without flags the shell body stays closed, so the 1 in the next check comes from
  // --open alone.
  EXPECT_EQ(node_count({}, "\"label\":\"Copy command\""), 0);
  EXPECT_EQ(node_count({"--open"}, "\"label\":\"Copy command\""), 1);
  EXPECT_EQ(node_count({"--open"}, "\"label\":\"Output 1 lines\""), 1) << "the execute body shows, its output section closed";
  EXPECT_EQ(node_count({"--open"}, "\"label\":\"read [path=a]\""), 2) << "the subtitle and the nested row";
  // Opening the bodies does not show the code view. That takes --view-code, as the next check
  // proves.
  EXPECT_EQ(node_count({"--open"}, "\"label\":\"Execute code\""), 0);
  EXPECT_EQ(node_count({"--view-code"}, "\"label\":\"Execute code\""), 1);
  EXPECT_EQ(node_count({"--view-code"}, "\"label\":\"Copy code\""), 1);
}

TEST_F(presentation_render, PngAtTheAskedWidth) {
  const std::string calls = file("calls.json", R"([{"tool":"shell","call_id":"c1","state":{"status":"completed",)"
                                               R"("input":{"command":"ls"},"metadata":{"output":"x"}}}])");
  const std::string png = path("out.png");
  const RenderRun r = run({calls, "--png", png, "--width", "400", "--open"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::ifstream f(png, std::ios::binary);
  // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type.
  // Width therefore sits at byte 16 and height at byte 20, and 24 bytes cover both.
  std::string head(24, '\0');
  f.read(head.data(), 24);
  ASSERT_EQ(head.substr(1, 3), "PNG");
  // PNG integers are big-endian. The casts stop bytes of 0x80 and above from turning negative: 432
  // is stored as 0, 0, 1, 176, and 176 would otherwise spoil the sum.
  auto be32 = [&](int at) {
    return (static_cast<unsigned char>(head[at]) << 24) | (static_cast<unsigned char>(head[at + 1]) << 16) |
           (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
  };
  EXPECT_EQ(be32(16), 432) << "the width and 16 points of margin on each side";
  // A range and not an exact number, since the height follows from the laid-out text.
  EXPECT_GT(be32(20), 60) << "as tall as the open console";
  EXPECT_LT(be32(20), 400);

  // The parent directory does not exist, so the write fails. That is exit code 1, not a usage
  // error.
  EXPECT_EQ(run({calls, "--png", path("no/such/dir/out.png")}).code, 1);
}

}  // namespace
