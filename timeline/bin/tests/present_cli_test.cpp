/*
 * Checks how the k7-present command line turns a JSON array of tool calls, reasoning and groups
 * into output lines, error messages or a drawing request. The fixture writes the JSON to a scratch
 * file, and run_present passes its path with the flags and captures both streams. Drawing is
 * reached through a callback, so the tests supply a small lambda that records the arguments and
 * entries it receives instead of making a picture. Input errors exit with 1 and usage errors with
 * 2, both with nothing on stdout.
 */
#include "timeline/bin/present_cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/scratch_dir.hpp"

namespace {

struct PresentRun {
  int code;
  std::string out, err;
};

// The default render is empty, which stands for a program without drawing; asking for --png then
// is an error.
PresentRun run_present(const std::vector<std::string>& args, const k7_present_cli::PresentRender& render = {}) {
  std::ostringstream out, err;
  const int code = k7_present_cli::run_present_cli(args, out, err, render);
  return {code, out.str(), err.str()};
}

class presentation_cli : public ::testing::Test {
 protected:
  // The file name is fixed, so a second call in the same test replaces the first one's JSON. Run
  // the command before calling this again.
  std::string calls(const std::string& json) {
    const auto path = dir_ / "calls.json";
    k7_testing::write_bytes(path, json);
    return path.string();
  }
  k7_testing::ScratchDir dir_{"k7-present"};
};

TEST_F(presentation_cli, JsonLinesInFieldOrder) {
  // The j delimiter is needed because the JSON contains x() followed by a quote, which would end a
  // plain R"( literal early.
  const std::string path = calls(R"j([
    {"tool":"read","call_id":"c1","state":{"status":"completed","content":["x",null],"input":{"path":"/p/src/a.txt","offset":40},"metadata":{}}},
    {"tool":"execute","call_id":"c2","state":{"status":"completed","content":["done"],"input":{"code":"x()"},"metadata":{"toolCalls":[{"tool":"read","status":"completed","input":{"path":"a","o":{"n":1}}}]}}},
    {"reasoning":"## Plan\nthink","index":2,"time":{"start":1000,"end":2499}}
  ])j");
  const PresentRun r = run_present({path, "--json", "--root", "/p"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            R"({"part_type":"tool","kind":"read","id":"c1","status":"completed","title":"Read","subtitle":"a.txt","link":"",)"
            R"("arguments":["offset=40"],"command_text":"","output_text":"","body_text":"","file_changes":[],"diagnostics":[],)"
            R"("urls":[],"answers":[],"nested_calls":[],"match_count":"","read_target":{"path":"/p/src/a.txt","line":40},)"
            R"("body_blocks":null,"output_line_count":null,"initially_open":false,"has_details":false,"is_group":false,"hidden":false})"
            "\n"
            R"({"part_type":"tool","kind":"execute","id":"c2","status":"completed","title":"Execute","subtitle":"read [path=a]",)"
            R"j("link":"","arguments":[],"command_text":"x()","output_text":"done","body_text":"","file_changes":[],"diagnostics":[],)j"
            R"("urls":[],"answers":[],"nested_calls":[{"tool":"read","status":"completed","arguments":["path=a"],)"
            R"("input_fields":[["path","a"],["o","{\n  \"n\": 1\n}"]]}],"match_count":"","read_target":null,"body_blocks":null,)"
            R"("output_line_count":null,"initially_open":false,"has_details":true,"is_group":false,"hidden":false})"
            "\n"
            R"({"part_type":"reasoning","kind":"reasoning","id":"reasoning-2","status":"completed","title":"Thought",)"
            R"("subtitle":"1s","link":"","arguments":[],"command_text":"","output_text":"","body_text":"## Plan\nthink",)"
            R"("file_changes":[],"diagnostics":[],"urls":[],"answers":[],"nested_calls":[],"match_count":"","read_target":null,)"
            R"("body_blocks":null,"output_line_count":null,"initially_open":false,"has_details":true,"is_group":false,"hidden":false})"
            "\n");
  // Without --json and without drawing, the same lines.
  EXPECT_EQ(run_present({"--root", "/p", path}).out, r.out);
}

TEST_F(presentation_cli, PresetAddsPolicyFields) {
  const std::string path = calls(R"([
    {"tool":"shell","call_id":"c1","state":{"status":"completed","input":{"command":"ls"},"metadata":{"exit":2}}},
    {"tool":"todowrite","call_id":"c2","state":{"status":"completed"}},
    {"group":[{"tool":"grep","call_id":"g1","state":{"status":"completed"}},{"tool":"glob","call_id":"g2","state":{"status":"streaming","input":"{\"pat"}}]}
  ])");
  const PresentRun r = run_present({"--preset", "3", path, "--context"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // A group yields one line for all its members, so three entries make three lines. ASSERT stops
  // the test here, as the indexing below would otherwise run past the end.
  ASSERT_EQ(got.size(), 3u);
  // The call's status is "completed", yet exit 2 in its metadata makes failed true.
  EXPECT_TRUE(got[0].ends_with(R"("initially_open":true,"has_details":true,"is_group":false,"hidden":false,"category":"shell","group_key":"part","failed":true})"))
      << got[0];
  EXPECT_TRUE(got[1].ends_with(R"("category":"tools","group_key":null,"failed":false})")) << got[1];
  // The group takes its id from the first member, g1. That member is completed, but the second is
  // still streaming, so the group as a whole is "running".
  EXPECT_NE(got[2].find(R"("id":"g1","status":"running")"), std::string::npos) << got[2];
  EXPECT_NE(got[2].find(R"("kind":"context-search")"), std::string::npos) << got[2];
  EXPECT_TRUE(got[2].ends_with(R"("is_group":true,"hidden":false,"category":"tools","group_key":null,"failed":false})")) << got[2];
  // Preset 6: every part is "part".
  EXPECT_NE(run_present({path, "--preset", "6"}).out.find(R"("group_key":"part")"), std::string::npos);
}

TEST_F(presentation_cli, ShapeErrors) {
  // Entries and group members are counted from 0: a bad second member of the first entry reads
  // "entry 0 member 1". Messages are compared in full, so a change of wording in the command has
  // to be repeated here.
  const std::pair<std::string, std::string> rows[] = {
      {"{}", "Error: CALLS.json must be an array of entries\n"},
      {"[1]", "Error: entry 0: must be an object\n"},
      {R"([{"x":1}])", "Error: entry 0: must hold \"tool\", \"reasoning\" or \"group\"\n"},
      {R"([{"tool":"read","call_id":"c","state":{"status":"completed"}},{"tool":2}])", "Error: entry 1: \"tool\" must be a string\n"},
      {R"([{"tool":"read","state":{}}])", "Error: entry 0: \"call_id\" must be a string\n"},
      {R"([{"tool":"read","call_id":"c","state":[]}])", "Error: entry 0: \"state\" must be an object\n"},
      {R"([{"tool":"read","call_id":"c","state":{}}])", "Error: entry 0: \"state\".\"status\" must be a string\n"},
      {R"([{"tool":"read","call_id":"c","state":{"status":"x","content":[1]}}])",
       "Error: entry 0: \"state\".\"content\" must be an array of strings or nulls\n"},
      {R"([{"tool":"read","call_id":"c","state":{"status":"x","error":5}}])",
       "Error: entry 0: \"state\".\"error\" must be a string or null\n"},
      {R"([{"reasoning":1,"index":0}])", "Error: entry 0: \"reasoning\" must be a string\n"},
      {R"([{"reasoning":"r","index":-1}])", "Error: entry 0: \"index\" must be a non-negative integer\n"},
      {R"([{"reasoning":"r","index":0,"time":{"end":3}}])",
       "Error: entry 0: \"time\" must hold a non-negative integer \"start\" and an optional \"end\"\n"},
      {R"([{"group":[]}])", "Error: entry 0: \"group\" must be a non-empty array\n"},
      {R"([{"group":[{"tool":"a","call_id":"c","state":{"status":"s"}},3]}])", "Error: entry 0 member 1: must be an object\n"},
      {"[1", "Error: Invalid JSON at byte 2: unexpected end of text\n"},
  };
  for (const auto& [json, error] : rows) {
    const PresentRun r = run_present({calls(json)});
    EXPECT_EQ(r.code, 1) << json;
    EXPECT_EQ(r.err, error) << json;
    // This matters for the row whose first entry is valid and whose second is not: no line for the
    // good entry may come out before the error.
    EXPECT_EQ(r.out, "") << json;
  }
  const PresentRun missing = run_present({(dir_ / "none.json").string()});
  // An unreadable file gives 1 here, while k7-diff and k7-highlight give 2.
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: cannot read " + (dir_ / "none.json").string() + "\n");
}

TEST_F(presentation_cli, Usage) {
  const std::string path = calls("[]");
  const PresentRun help = run_present({"--json", "-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: k7-present CALLS.json"));
  EXPECT_EQ(help.err, "");
  // The values cover both range and form: 256 is too large for a preset, "1x" has a digit followed
  // by junk, a width of 0 is refused, and a click needs two numbers, so "3" and "a,b" both fail.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {path, "--bogus"},
      {path, path},
      {path, "--preset"},
      {path, "--preset", "256"},
      {path, "--preset", "1x"},
      {path, "--width", "0"},
      {path, "--click", "3"},
      {path, "--click", "a,b"},
      {path, "--root"},
  };
  for (const auto& args : bad) {
    const PresentRun r = run_present(args);
    // back() on an empty vector is undefined, and the first row is empty, hence the guard.
    EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args.back());
    EXPECT_NE(r.err.find("Usage: k7-present"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  // An empty array is valid input that simply produces no lines.
  EXPECT_EQ(run_present({path}).code, 0);
  EXPECT_EQ(run_present({path}).out, "");
}

TEST_F(presentation_cli, DrawingGoesThroughTheRenderer) {
  const std::string path = calls(R"([{"tool":"webfetch","call_id":"w","state":{"status":"completed","input":{"url":"https://x"}}}])");
  const PresentRun without = run_present({path, "--png", "o.png"});
  EXPECT_EQ(without.code, 1);
  EXPECT_EQ(without.err, "Error: this program was built without drawing\n");

  k7_present_cli::PresentArgs seen;
  std::size_t entries = 0;
  // The lambda copies what it gets into locals captured by reference, because the checks run after
  // the command has returned.
  const auto render = [&](const k7_present_cli::PresentArgs& a, std::vector<k7_present_cli::PresentEntry>& e,
                          std::ostream& out, std::ostream&) {
    seen = a;
    entries = e.size();
    out << "drawn\n";
    return 0;
  };
  // Flags stand on both sides of the path, and --click is given twice, to show that position does
  // not matter and that clicks add up in the order given.
  const PresentRun drawn = run_present({"--click", "10,20.5", path, "--png", "o.png", "--width", "500", "--open", "--view-code",
                         "--nodes", "n.json", "--click", "1,2"},
                        render);
  EXPECT_EQ(drawn.code, 0);
  EXPECT_EQ(drawn.out, "drawn\n");  // no JSON lines unless asked
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(seen.png, "o.png");
  EXPECT_EQ(seen.nodes, "n.json");
  EXPECT_EQ(seen.width, 500.0f);
  EXPECT_TRUE(seen.open && seen.view_code);
  // 20.5 and the whole numbers are exact in a float, so plain equality works.
  EXPECT_EQ(seen.clicks, (std::vector<std::pair<float, float>>{{10.0f, 20.5f}, {1.0f, 2.0f}}));
}

}  // namespace

namespace {

TEST_F(presentation_cli, BodyBlocksTakeTheCallersColours) {
  const std::string path = calls(R"([{"tool":"grep","call_id":"c","state":{"status":"error","error":"Error: boom"}}])");
  markdown::MarkdownColors light;
  light.text = k7_text_job::Color::from_rgb(20, 20, 20);
  light.dark = false;
  k7_text_job::Color seen;
  const auto render = [&](const k7_present_cli::PresentArgs&, std::vector<k7_present_cli::PresentEntry>& e,
                          std::ostream&, std::ostream&) {
    // body_blocks has to be filled before the renderer is called, since it is read here at once.
    // std::get throws if the first block is not a TextBlock, so a changed block type fails the
    // test.
    const auto& block = std::get<markdown::TextBlock>(e.front().presentation.body_blocks.get()->front().value);
    // The colour of the first section stands for the block: it must be the palette's text colour,
    // 20, 20, 20.
    seen = block.job.sections.format(0).color;
    return 0;
  };
  std::ostringstream out, err;
  // run_present has no parameter for colours, so the command is called directly with the palette
  // as its last argument.
  ASSERT_EQ(k7_present_cli::run_present_cli({path, "--png", "x.png"}, out, err, render, light), 0) << err.str();
  EXPECT_EQ(seen, light.text);
}

}  // namespace
