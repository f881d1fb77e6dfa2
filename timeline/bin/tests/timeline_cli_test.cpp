// k7-render-markdown --timeline: message files, flags, copies and streaming.
#include <gtest/gtest.h>

#include <sstream>

#include "testing/scratch_dir.hpp"
#include "timeline/bin/render_markdown_cli.hpp"
#include "timeline/bin/timeline_messages.hpp"

namespace k7_render_markdown_cli {
namespace {

using document::TimelineMessage;
using policy::TimelinePart;

// Exit code and captured streams of one --timeline run.
struct TimelineRun {
  int code;
  std::string out, err;
};

// Enters through the general command and not the timeline function, so the hand-over on --timeline
// is tested as well. Input stays empty because messages come from files.
TimelineRun run_timeline(std::vector<std::string> args) {
  std::istringstream in;
  std::ostringstream out, err;
  const int code = run_render_markdown_cli(args, in, out, err);
  return {code, out.str(), err.str()};
}

TEST(timeline_cli, message_files) {
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "q.txt", "question?");
  k7_testing::write_bytes(dir / "a.md", "# Answer");
  // The second message holds six parts, one for each shape the checks below look up by index:
  // text, reasoning with a start only, with both times, with none, unsupported, and a tool.
  k7_testing::write_bytes(dir / "m.json", R"([{"id":"p","text":"plain"},
    {"id":"d","parts":[{"text":"t"},{"reasoning":"r","time":{"start":5}},{"reasoning":"s","time":{"start":1,"end":9}},
      {"reasoning":"u"},{"unsupported":true},
      {"tool":"bash","call_id":"c","state":{"status":"completed","content":["x",null],"output":"o","input":{"command":"ls"}}}]}])");
  // The blank line between the records must be skipped, as the file is expected to give two
  // messages.
  k7_testing::write_bytes(dir / "m.jsonl", "{\"id\":\"l1\",\"text\":\"one\"}\n\n{\"id\":\"l2\",\"text\":\"two\"}\n");

  // The file name becomes the message id, with its extension and without its directory. The
  // --select-messages run in the other test relies on this.
  EXPECT_EQ(load_timeline_file((dir / "q.txt").string()), (std::vector<TimelineMessage>{TimelineMessage::Plain{"q.txt", "question?"}}));
  EXPECT_EQ(load_timeline_file((dir / "a.md").string()),
            (std::vector<TimelineMessage>{TimelineMessage::Parts{"a.md", {TimelinePart::Text{"# Answer"}}}}));
  const auto json = load_timeline_file((dir / "m.json").string());
  ASSERT_TRUE(json) << json.error();
  ASSERT_EQ(json->size(), 2u);
  EXPECT_EQ((*json)[0], TimelineMessage(TimelineMessage::Plain{"p", "plain"}));
  // This reference points into json, which therefore has to outlive the checks on the parts.
  const auto& parts = (*json)[1].get<TimelineMessage::Parts>()->parts;
  ASSERT_EQ(parts.size(), 6u);
  // A start without an end leaves the end unset, and reasoning with no time at all, parts[3], has
  // no time object.
  EXPECT_EQ(parts[1], TimelinePart(TimelinePart::Reasoning{policy::ReasoningTime{5, std::nullopt}, "r"}));
  EXPECT_EQ(parts[2], TimelinePart(TimelinePart::Reasoning{policy::ReasoningTime{1, 9}, "s"}));
  EXPECT_EQ(parts[3], TimelinePart(TimelinePart::Reasoning{std::nullopt, "u"}));
  EXPECT_TRUE(parts[4].is<TimelinePart::Unsupported>());
  const auto* tool = parts[5].get<TimelinePart::Tool>();
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->name, "bash");
  // A null content entry is kept as an empty optional, so the positions of the other entries do
  // not shift.
  EXPECT_EQ(tool->state.content, (std::vector<std::optional<std::string>>{"x", std::nullopt}));
  EXPECT_EQ(tool->state.output, "o");
  EXPECT_EQ(tool->state.input.get("command").as_string(), "ls");
  // The file gives this tool no metadata, yet the loaded value is an object and not null.
  EXPECT_TRUE(tool->state.metadata.is_object());
  const auto lines = load_timeline_file((dir / "m.jsonl").string());
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 2u);

  // One broken file: its name, its bytes, and how the error text must start.
  struct Bad {
    const char* file;
    const char* bytes;
    const char* error;
  };
  // Messages, parts and lines are counted from 1. A file holding a single object names just the
  // part, and a .jsonl error names the line.
  for (const Bad& b : {Bad{"x.json", "[{\"id\":1,\"text\":\"a\"}]", "x.json: message 1: \"id\" must be a string"},
                       Bad{"x.json", "{\"id\":\"a\",\"parts\":[{\"weird\":1}]}",
                           "x.json: part 1: a part is {\"text\"}, {\"reasoning\"}, {\"tool\"} or {\"unsupported\": true}"},
                       Bad{"x.json", "{\"id\":\"a\",\"parts\":[{\"tool\":\"t\",\"call_id\":\"c\",\"state\":{}}]}",
                           "x.json: part 1: state: \"status\" must be a string"},
                       Bad{"x.jsonl", "{\"id\":\"a\",\"text\":\"x\"}\n{", "x.jsonl: line 2: "},
                       Bad{"x.csv", "a,b", "x.csv: messages come from .txt, .md, .json or .jsonl files"}}) {
    k7_testing::write_bytes(dir / b.file, b.bytes);
    const auto r = load_timeline_file((dir / b.file).string());
    ASSERT_FALSE(r) << b.bytes;
    EXPECT_EQ(r.error().substr(0, std::string(b.error).size()), b.error);
  }
}

TEST(timeline_cli, flags_copies_and_streaming) {
  k7_testing::ScratchDir dir;
  const std::string q = (dir / "q.txt").string();
  const std::string a = (dir / "a.md").string();
  const std::string tool = (dir / "t.json").string();
  k7_testing::write_bytes(q, "Question");
  k7_testing::write_bytes(tool, R"({"id":"t","parts":[{"text":"Look"},{"tool":"bash","call_id":"c",
    "state":{"status":"completed","content":["out"],"input":{"command":"ls"}}}]})");
  std::string answer;
  // Forty sections make an answer that takes many frames to stream and is far taller than the
  // default viewport.
  for (int i = 0; i < 40; ++i) answer += "Paragraph " + std::to_string(i) + " with `code` and *words*.\n\n- item\n\n";
  k7_testing::write_bytes(a, answer);

  const TimelineRun help = run_timeline({"--timeline", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: k7-render-markdown --timeline FILE..."), std::string::npos);
  // Bad arguments give code 2. --end with --scroll is among them because both say where to start.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--timeline"},
                                                                {"--timeline", q, "--bogus"},
                                                                {"--timeline", q, "--end", "--scroll", "3"},
                                                                {"--timeline", q, "--drag", "1,2"},
                                                                {"--timeline", q, "--width", "0"},
                                                                {"--timeline", q, "--stream", "x"}}) {
    const TimelineRun r = run_timeline(args);
    EXPECT_EQ(r.code, 2) << args.back();
    // It must be the timeline's own usage text and not that of the plain Markdown mode.
    EXPECT_NE(r.err.find("Usage: k7-render-markdown --timeline"), std::string::npos);
  }
  const TimelineRun missing = run_timeline({"--timeline", (dir / "none.md").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.substr(0, 14), "Error: cannot ");
  // A .txt file loads as a plain message, which has no text part to grow. The flags are fine, so
  // the code is 1 and not 2.
  const TimelineRun no_text = run_timeline({"--timeline", q, "--stream", "5"});
  EXPECT_EQ(no_text.code, 1);

  // Whole messages copy their sources, in timeline order, joined by a blank line.
  const TimelineRun whole = run_timeline({"--timeline", q, tool, "--select-messages", "t,q.txt"});
  EXPECT_EQ(whole.code, 0) << whole.err;
  // The ids were given as t before q.txt, but the copy follows the order of the messages. The tool
  // call contributes its content, "out".
  EXPECT_EQ(whole.out, "{\"copy\":\"Question\\n\\nLook\\n\\nout\"}\n");

  const TimelineRun stream = run_timeline({"--timeline", q, a, "--stream", "50", "--stats"});
  EXPECT_EQ(stream.code, 0) << stream.err;
  // Rounds up: the answer has 1870 bytes, so 50 a frame gives 38 frames, the last one short. It is
  // plain ASCII, so no cut has to move to the end of a character.
  const std::size_t frames = (answer.size() + 49) / 50;
  // Equal counts mean one document is built for each appended piece, and the question's document
  // is not built again.
  const std::string counts =
      "{\"frames\":" + std::to_string(frames) + ",\"documents_built\":" + std::to_string(frames) + ",";
  EXPECT_EQ(stream.out.substr(0, counts.size()), counts) << stream.out;
  EXPECT_NE(stream.out.find("\"equal\":true"), std::string::npos) << stream.out;
  // Only the answer's row is expected in the last layout, as the view follows the end and the
  // question lies above it.
  EXPECT_NE(stream.out.find("{\"rows_laid_out\":1,"), std::string::npos) << stream.out;
  EXPECT_NE(stream.out.find("\"retired\":0,"), std::string::npos) << stream.out;
}

}  // namespace
}  // namespace k7_render_markdown_cli
