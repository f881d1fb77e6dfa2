// present_tool_call over a table of calls: each row names the fields it checks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "timeline/policy/tests/part_fixtures.hpp"
#include "timeline/presentation/model/presentation.hpp"

namespace presentation {
namespace {

using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The rows use designated initializers, which C++ requires in declaration order, so moving a field
// here breaks rows that name it. The defaults describe a completed call with empty input, letting
// a row state only what matters to it.
struct Row {
  const char* what;
  std::string tool;
  std::string status = "completed";
  std::string input = "{}";  // JSON; while streaming the raw text
  // An entry may be null. Null entries are dropped when the text is joined: "a", null, "b" becomes
  // "a\nb" with no blank line between.
  std::vector<std::optional<std::string>> content = {};
  std::string metadata = "{}";
  // Null means the call carries no error text, which differs from a failed status: a row with
  // status "error" and no text keeps its normal tool view.
  std::optional<std::string> error = std::nullopt;
  PresentationOptions options = {};
  // Expectations; an absent one is not checked.
  std::optional<std::string> kind = std::nullopt;
  std::optional<std::string> title = std::nullopt;
  std::optional<std::string> subtitle = std::nullopt;
  std::optional<Strings> arguments = std::nullopt;
  // Unlike the other expectations, this one is checked even when absent, and then the call's own
  // status is expected. Only a status that changes on the way needs it, such as "error" shown as
  // "interrupted".
  std::optional<std::string> shown_status = std::nullopt;
  std::optional<std::string> body = std::nullopt;
  std::optional<std::string> output = std::nullopt;
  std::optional<std::string> command = std::nullopt;
  std::optional<std::string> match_count = std::nullopt;
  std::optional<Strings> urls = std::nullopt;
  std::optional<Pairs> answers = std::nullopt;
  std::optional<ReadTarget> read_target = std::nullopt;
  std::optional<bool> has_details = std::nullopt;
  std::optional<bool> hidden = std::nullopt;
  std::optional<std::string> link = std::nullopt;
  std::optional<Strings> diagnostics = std::nullopt;
};

PresentationOptions in_group() {
  PresentationOptions o;
  o.context_group = true;
  return o;
}

// With root "/r", the search path "/r/src/x" is shown as "/src/": the root is cut off and the last
// component dropped.
PresentationOptions rooted(const char* root) {
  PresentationOptions o;
  o.root = root;
  return o;
}

// Turns a row into a call state and runs the builder once. A streaming row hands over its input as
// raw text, which may be cut JSON; for other statuses the input must be valid JSON.
ToolPresentation build(const Row& r) {
  ToolPartState state = r.status == "streaming" ? policy::testing::streaming_state(r.input)
                                                : policy::testing::tool_state(r.status, r.input, r.metadata);
  // The streaming fixture takes no metadata, so it is set here for both branches.
  state.metadata = policy::testing::json(r.metadata);
  state.content = r.content;
  state.error = r.error;
  return present_tool_call("part-7", r.tool, state, r.options, markdown::MarkdownColors{});
}

// Builds the row once and compares the fields it names. It uses EXPECT throughout, so one wrong
// field does not hide the others, and the trace puts the row's name on each failure.
void check(const Row& r) {
  SCOPED_TRACE(r.what);
  const ToolPresentation p = build(r);
  EXPECT_EQ(p.id, "part-7");
  EXPECT_EQ(p.part_type, "tool");
  if (r.kind) {
    EXPECT_EQ(p.kind, *r.kind);
  }
  if (r.title) {
    EXPECT_EQ(p.title, *r.title);
  }
  if (r.subtitle) {
    EXPECT_EQ(p.subtitle, *r.subtitle);
  }
  if (r.arguments) {
    EXPECT_EQ(p.arguments, *r.arguments);
  }
  // Runs for each row, so a row that says nothing about status still requires it to pass through
  // unchanged.
  EXPECT_EQ(p.status, r.shown_status.value_or(r.status));
  if (r.body) {
    EXPECT_EQ(p.body_text, *r.body);
  }
  if (r.output) {
    EXPECT_EQ(p.output_text, *r.output);
  }
  if (r.command) {
    EXPECT_EQ(p.command_text, *r.command);
  }
  if (r.match_count) {
    EXPECT_EQ(p.match_count, *r.match_count);
  }
  if (r.urls) {
    EXPECT_EQ(p.urls, *r.urls);
  }
  if (r.answers) {
    EXPECT_EQ(p.answers, *r.answers);
  }
  if (r.read_target) {
    EXPECT_EQ(p.read_target, *r.read_target);
  }
  if (r.has_details) {
    EXPECT_EQ(p.has_details, *r.has_details);
  }
  if (r.hidden) {
    EXPECT_EQ(p.hidden, *r.hidden);
  }
  if (r.link) {
    EXPECT_EQ(p.link, *r.link);
  }
  if (r.diagnostics) {
    EXPECT_EQ(p.diagnostics, *r.diagnostics);
  }
  // Holds for each row: a single call is never presented as a group and never starts open.
  EXPECT_FALSE(p.is_group);
  EXPECT_FALSE(p.initially_open);
}

TEST(presentation_builder, ReadAndSearch) {
  // With context_group set, glob, grep and list turn into "context-search" and show a count in
  // place of their output; a failed grep stays "search" so its message remains visible. The count
  // must be a number other than zero: 1 gives "(1 match)", -1 gives "(-1 match)", 2.5 gives "(2.5
  // matches)", while 0 and the text "3" give nothing. A group also drops the empty pattern
  // argument that a lone grep prints as "pattern=". For project_search the count must be an
  // integer, so 4 gives "4 results" and 4.0 gives no argument.
  const Row rows[] = {
      {.what = "read offset 1 is the file", .tool = "read", .input = R"({"path":"docs/guide.txt","offset":1})",
       .kind = "read", .title = "Read", .subtitle = "guide.txt", .arguments = Strings{"offset=1"},
       .read_target = ReadTarget::file("docs/guide.txt")},
      {.what = "read offset 40 is the line", .tool = "read", .input = R"({"path":"docs/guide.txt","offset":40,"limit":2.5})",
       .arguments = Strings{"offset=40", "limit=2.5"}, .read_target = ReadTarget::at_line("docs/guide.txt", 40)},
      {.what = "read offset 40.0 is no integer", .tool = "read", .input = R"({"path":"a","offset":40.0})",
       .arguments = Strings{"offset=40.0"}, .read_target = ReadTarget::file("a")},
      {.what = "read offset as text", .tool = "read", .input = R"({"path":"a","offset":"40"})",
       .arguments = Strings{}, .read_target = ReadTarget::file("a")},
      {.what = "read directory path", .tool = "read", .input = R"({"path":"src/dir/"})", .subtitle = "dir"},
      {.what = "read without path", .tool = "read", .input = R"({"path":""})", .subtitle = "",
       .read_target = ReadTarget::none()},
      {.what = "read output not kept", .tool = "read", .input = R"({"path":"a"})", .content = {"text"},
       .body = "", .has_details = false},
      {.what = "project_read", .tool = "project_read", .input = R"({"path":"d/x.xlsx","anchor":"","sheet":2,"to":"B9","from":true})",
       .kind = "read", .title = "Read document", .subtitle = "x.xlsx", .arguments = Strings{"", "sheet=2", "to=B9"},
       .read_target = ReadTarget::none()},
      {.what = "glob in group counts one match", .tool = "glob", .input = R"({"pattern":"*.rs","path":"/p/src"})",
       .content = {"a.rs"}, .metadata = R"({"count":1})", .options = in_group(), .kind = "context-search",
       .title = "Glob", .subtitle = "/p/", .arguments = Strings{"pattern=*.rs"}, .body = "", .match_count = "(1 match)",
       .has_details = false},
      {.what = "glob in group with zero", .tool = "glob", .metadata = R"({"count":0})", .options = in_group(),
       .kind = "context-search", .subtitle = "/", .match_count = ""},
      {.what = "grep in group fraction", .tool = "grep", .metadata = R"({"matches":2.5})", .options = in_group(),
       .match_count = "(2.5 matches)"},
      {.what = "grep in group minus one", .tool = "grep", .metadata = R"({"matches":-1})", .options = in_group(),
       .match_count = "(-1 match)"},
      {.what = "grep in group count as text", .tool = "grep", .metadata = R"({"matches":"3"})", .options = in_group(),
       .match_count = ""},
      {.what = "list has no number", .tool = "list", .metadata = R"({"count":3})", .options = in_group(),
       .title = "List", .arguments = Strings{}, .match_count = ""},
      {.what = "grep in group failed stays search", .tool = "grep", .status = "error", .content = {"no such dir"},
       .options = in_group(), .kind = "search", .body = "no such dir", .has_details = true},
      {.what = "grep alone", .tool = "grep", .input = R"({"pattern":"","include":"*.txt","path":"/r/src/x"})",
       .content = {"a", std::nullopt, "b"}, .options = rooted("/r"), .kind = "search", .subtitle = "/src/",
       .arguments = Strings{"pattern=", "include=*.txt"}, .body = "a\nb", .has_details = true},
      {.what = "grep in group drops empty", .tool = "grep", .input = R"({"pattern":"","include":"*.txt"})",
       .options = in_group(), .arguments = Strings{"include=*.txt"}},
      {.what = "running search reads metadata output", .tool = "grep", .status = "running", .content = {"old"},
       .metadata = R"({"output":"live"})", .body = "live"},
      {.what = "project_index", .tool = "project_index", .content = {"x"}, .metadata = R"({"count":12})",
       .kind = "search", .title = "Project index", .subtitle = "12 documents", .body = "x", .has_details = true},
      {.what = "project_index one", .tool = "project_index", .metadata = R"({"count":1})", .subtitle = "1 documents",
       .has_details = false},
      {.what = "project_index negative", .tool = "project_index", .metadata = R"({"count":-1})", .subtitle = ""},
      {.what = "project_search", .tool = "project_search", .input = R"({"query":"q"})", .metadata = R"({"count":4})",
       .title = "Search documents", .subtitle = "q", .arguments = Strings{"4 results"}},
      {.what = "project_search no count", .tool = "project_search", .metadata = R"({"count":4.0})",
       .arguments = Strings{}},
  };
  // A failing row does not stop the loop, so one run reports each broken row by name.
  for (const Row& r : rows) check(r);
}

// Shell output loses its escape codes and its carriage returns, so "a", bold "b" and CRLF become
// "ab\n". An execute call picks one nested call for its subtitle: the running grep is shown rather
// than the completed read or the pending one, and a failed read is shown rather than a later
// completed grep. On failure the error prefix is cut from the body: "Error:Error: x failed"
// becomes "x failed", yet "Error: Error: y" keeps its second prefix. If nothing is left, the body
// reads "Failed".
TEST(presentation_builder, ShellExecuteAndStreaming) {
  // Streaming input counts only once the whole text parses as an object; until then the subtitle
  // is the "Writing command" placeholder. Trailing whitespace is accepted, a top-level array is
  // not. Nesting is limited to 128 levels with the outer object included: 127 arrays inside it
  // still parse, while 128 make 129 levels and are refused. The row with 100000 levels must end in
  // the same placeholder and not exhaust the stack.
  const Row rows[] = {
      {.what = "shell", .tool = "shell", .input = R"({"command":"ls -l"})",
       .content = {"a\x1b[1mb\x1b[0m\r\n"}, .kind = "shell", .title = "Shell", .subtitle = "ls -l",
       .output = "ab\n", .command = "ls -l", .has_details = true},
      {.what = "shell command from metadata", .tool = "shell", .input = R"({"command":3})",
       .metadata = R"({"command":"pwd"})", .subtitle = "pwd", .command = "pwd"},
      {.what = "shell streaming cut", .tool = "shell", .status = "streaming", .input = R"({"command":"ls)",
       .subtitle = "Writing command\u2026", .command = "", .has_details = true},
      {.what = "shell streaming complete", .tool = "shell", .status = "streaming", .input = "{\"command\":\"ls\"} \n",
       .subtitle = "ls"},
      {.what = "shell streaming array", .tool = "shell", .status = "streaming", .input = R"(["ls"])",
       .subtitle = "Writing command\u2026"},
      {.what = "shell streaming depth 128", .tool = "shell", .status = "streaming",
       .input = "{\"command\":\"x\",\"d\":" + std::string(127, '[') + std::string(127, ']') + "}", .subtitle = "x"},
      {.what = "shell streaming depth 129", .tool = "shell", .status = "streaming",
       .input = "{\"command\":\"x\",\"d\":" + std::string(128, '[') + std::string(128, ']') + "}",
       .subtitle = "Writing command\u2026"},
      {.what = "shell streaming 100000 deep", .tool = "shell", .status = "streaming",
       .input = "{\"command\":\"x\",\"d\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       .subtitle = "Writing command\u2026"},
      {.what = "execute", .tool = "execute", .input = "{\"code\":\"print(1)\\n\\n  \"}",
       .content = {"\n out \n"},
       .metadata = R"({"toolCalls":[{"tool":"read","status":"completed","input":{"path":"a"}},{"tool":"x","status":"pending"},{"tool":"grep","status":"running"}]})",
       .kind = "execute", .title = "Execute", .subtitle = "grep", .body = "", .output = "out", .command = "print(1)",
       .has_details = true},
      {.what = "execute focus on failure", .tool = "execute",
       .metadata = R"({"toolCalls":[{"tool":"read","status":"error","input":{"path":"a b"}},{"tool":"grep","status":"completed"}]})",
       .subtitle = "read [path=a b]"},
      {.what = "execute failed", .tool = "execute", .content = {" Error:Error: x failed\r\n"},
       .metadata = R"({"error":true})", .body = "x failed", .output = "", .has_details = true},
      {.what = "execute failed spaced", .tool = "execute", .content = {"Error: Error: y"}, .metadata = R"({"error":true})",
       .body = "Error: y"},
      {.what = "execute failed empty", .tool = "execute", .metadata = R"({"error":true})", .body = "Failed"},
      {.what = "execute failed only prefix", .tool = "execute", .content = {"Error:"}, .metadata = R"({"error":true})",
       .body = "Failed"},
      {.what = "execute nothing", .tool = "execute", .subtitle = "", .has_details = false},
  };
  // Streaming rows leave shown_status unset, so check also requires that "streaming" reaches the
  // presentation unchanged.
  for (const Row& r : rows) check(r);
}

// Answers pair with questions by position. Several strings are joined with a comma, a missing list
// or one without strings gives "(no answer)", and a list beyond the last question is ignored. A
// subagent gets the "(background)" suffix when its metadata says so, or when the metadata still
// reports "running" although the call has completed; without a subtitle no suffix is added. The
// skill name comes from the first source holding a string, even an empty one, so an empty id gives
// "Skill" and the name "c" is not tried.
TEST(presentation_builder, OtherTools) {
  const Row rows[] = {
      {.what = "skill from metadata", .tool = "skill", .input = R"({"id":"b","name":"c"})", .metadata = R"({"name":"a"})",
       .kind = "skill", .title = "Loaded a skill"},
      {.what = "skill stops at the first string", .tool = "skill", .input = R"({"id":"","name":"c"})",
       .metadata = R"({"name":7})", .title = "Skill"},
      {.what = "skill by name", .tool = "skill", .input = R"({"name":"c"})", .title = "Loaded c skill"},
      {.what = "subagent", .tool = "subagent", .input = R"({"agent":"explore","description":"look"})",
       .kind = "subagent", .title = "Explore", .subtitle = "look"},
      {.what = "subagent full upper-casing", .tool = "subagent", .input = R"({"agent":"ßig"})", .title = "SSig"},
      {.what = "subagent streaming", .tool = "subagent", .status = "streaming",
       .input = R"({"agent":"explore","description":"look"})", .title = "Delegating agent\u2026", .subtitle = ""},
      {.what = "subagent background", .tool = "subagent", .input = R"({"agent":""})",
       .metadata = R"({"sessionID":"s1","background":true})", .title = "Agent", .subtitle = "s1 (background)"},
      {.what = "subagent still running", .tool = "subagent", .input = R"({"description":"d"})",
       .metadata = R"({"status":"running"})", .subtitle = "d (background)"},
      {.what = "subagent running status while running", .tool = "subagent", .status = "running",
       .input = R"({"description":"d"})", .metadata = R"({"status":"running"})", .subtitle = "d"},
      {.what = "subagent no subtitle no suffix", .tool = "subagent", .metadata = R"({"background":true})",
       .subtitle = ""},
      {.what = "question unanswered", .tool = "question", .input = R"({"questions":[{"question":"Why?"}]})",
       .kind = "question", .title = "Questions", .subtitle = "1 question", .answers = Pairs{}, .has_details = false,
       .hidden = false},
      {.what = "question partly answered", .tool = "question",
       .input = R"({"questions":[{"question":"A?"},{"question":"B?"}]})", .metadata = R"({"answers":[["x","y"]]})",
       .subtitle = "2 answered", .answers = Pairs{{"A?", "x, y"}, {"B?", "(no answer)"}}, .has_details = true},
      {.what = "question empty answer", .tool = "question", .input = R"({"questions":[{"question":"A?"}]})",
       .metadata = R"({"answers":[[1],[]]})", .answers = Pairs{{"A?", "(no answer)"}}},
      {.what = "question two", .tool = "question", .input = R"({"questions":[{"question":"A"},{"question":"B"}]})",
       .subtitle = "2 questions"},
      {.what = "question running hidden", .tool = "question", .status = "running", .hidden = true},
      {.what = "webfetch", .tool = "webfetch", .input = R"({"url":"https://x.example"})", .kind = "webfetch",
       .title = "Webfetch", .subtitle = "https://x.example", .link = "https://x.example"},
      {.what = "webfetch streaming", .tool = "webfetch", .status = "streaming", .input = R"({"url":"https://x"})",
       .subtitle = "", .link = ""},
      {.what = "websearch", .tool = "websearch", .input = R"({"query":"q"})",
       .content = {"see https://a.example/x). and https://b.example, then https://a.example/x again"},
       .metadata = R"({"provider":"tinyfish"})", .kind = "websearch", .title = "TinyFish Web Search", .subtitle = "q",
       .urls = Strings{"https://a.example/x", "https://b.example"}, .has_details = true},
      {.what = "websearch own engine", .tool = "websearch", .metadata = R"({"provider":"larkspur"})",
       .title = "Larkspur Web Search", .urls = Strings{}, .has_details = false},
      {.what = "websearch other provider", .tool = "websearch", .metadata = R"({"provider":"exa"})",
       .title = "Exa Web Search"},
      {.what = "websearch no provider", .tool = "websearch", .metadata = R"({"provider":""})", .title = "Web Search"},
      {.what = "generic", .tool = "mcp_tool",
       .input = R"({"description":"x","a":1,"b":[1],"c":"y","d":true,"e":2})", .kind = "generic",
       .title = "Called `mcp_tool`", .subtitle = "x", .arguments = Strings{"a=1", "c=y", "d=true"}},
      {.what = "generic subtitle order", .tool = "t", .input = R"({"path":"p","query":"","url":"u"})",
       .subtitle = "u", .arguments = Strings{}},
      {.what = "generic wrong input type", .tool = "t", .input = R"([1,2])", .subtitle = "", .arguments = Strings{}},
      {.what = "names are exact", .tool = "Read", .input = R"({"path":"a"})", .kind = "generic",
       .title = "Called `Read`", .subtitle = "a"},
      {.what = "edit without changes", .tool = "edit", .kind = "file-change", .title = "Edit", .subtitle = ""},
      {.what = "edit diagnostics", .tool = "edit", .input = R"({"path":"src/a.rs"})",
       .metadata = R"({"diagnostics":{"src/a.rs":[{"severity":1,"range":{"start":{"line":11,"character":4}},"message":"x"}],"b":[{"severity":1,"range":{"start":{"line":0,"character":0}},"message":"other"}]}})",
       .diagnostics = Strings{"Error [12:5] x"}},
      {.what = "patch reads no diagnostics", .tool = "patch", .input = R"({"path":"a"})",
       .metadata = R"({"diagnostics":{"a":[{"severity":1,"range":{"start":{"line":0,"character":0}},"message":"m"}]}})",
       .title = "Patch", .diagnostics = Strings{}},
  };
  // The upper-casing row needs this source file read as UTF-8: the first letter of "ßig" expands
  // to two, giving "SSig".
  for (const Row& r : rows) check(r);
}

TEST(presentation_builder, ErrorsAndAborts) {
  // An aborted call keeps its tool's kind and shows "interrupted". Its output comes from the
  // content if there is any ("c"), otherwise from the partial output in the metadata. An error
  // status without error text also keeps the tool view, with the content as the body.
  const Row rows[] = {
      {.what = "error", .tool = "shell", .status = "error", .input = R"({"command":"ls"})", .content = {"o"},
       .error = "Error: boom", .kind = "error", .title = "Shell", .subtitle = "ls", .body = "Error: boom",
       .output = "", .command = "", .has_details = true},
      {.what = "aborted keeps the tool view", .tool = "shell", .status = "error", .input = R"({"command":"ls"})",
       .metadata = R"({"output":"partial"})", .error = "aborted: by user", .kind = "shell", .shown_status = "interrupted",
       .output = "partial", .command = "ls"},
      {.what = "aborted with content", .tool = "shell", .status = "error", .content = {"c"},
       .metadata = R"({"output":"partial"})", .error = "aborted: by user", .shown_status = "interrupted", .output = "c"},
      {.what = "short aborted is an error", .tool = "grep", .status = "error", .error = "aborted", .kind = "error"},
      {.what = "error without text keeps the view", .tool = "grep", .status = "error", .content = {"x"},
       .kind = "search", .body = "x"},
      {.what = "error keeps read target", .tool = "read", .status = "error", .input = R"({"path":"a","offset":5})",
       .error = "nope", .kind = "error", .subtitle = "a", .arguments = Strings{"offset=5"},
       .read_target = ReadTarget::at_line("a", 5)},
      {.what = "webfetch error drops link", .tool = "webfetch", .status = "error", .input = R"({"url":"https://x"})",
       .error = "404", .subtitle = "https://x", .link = ""},
  };
  for (const Row& r : rows) check(r);
}

// The same error text is kept in two forms: body_text holds it as received, while the rendered
// block omits the "Error: " prefix. A change to one must not leak into the other.
TEST(presentation_builder, ErrorBodyBlockDropsThePrefix) {
  ToolPartState state = policy::testing::tool_state("error");
  state.error = "Error: boom";
  const ToolPresentation p = present_tool_call("c", "grep", state, {}, markdown::MarkdownColors{});
  // ASSERT rather than EXPECT, because the lines below dereference the blocks and take the first
  // one, which would be undefined on an empty result.
  ASSERT_TRUE(p.body_blocks.filled());
  ASSERT_EQ(p.body_blocks.get()->size(), 1u);
  // The pointer refers into p's own blocks, so p must stay alive while it is used. It is null if
  // the block holds another type.
  const auto* text = std::get_if<markdown::TextBlock>(&p.body_blocks.get()->front().value);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->job.text, "boom");
  EXPECT_EQ(p.body_text, "Error: boom");

  // The prefix is removed wherever it occurs, not just at the start: "Error: a Error: b" becomes
  // "a b". The same state is reused with only its error replaced.
  state.error = "Error: a Error: b";
  const ToolPresentation twice = present_tool_call("c", "grep", state, {}, markdown::MarkdownColors{});
  EXPECT_EQ(std::get<markdown::TextBlock>(twice.body_blocks.get()->front().value).job.text, "a b");
}

TEST(presentation_builder, WrongTypesAreSkipped) {
  // Every key of every tool holding a value of the wrong type: nothing
  // fails, and no text is made from the wrong values.
  const char* odd_input = R"({"path":5,"offset":"x","command":[1],"code":{},"agent":7,"description":null,
    "questions":{"question":"q"},"url":false,"query":[],"pattern":1,"include":2,"anchor":[],"id":3,"name":{}})";
  // The values come close to valid ones: a count as text, "true" as a string and not a boolean,
  // and an object where a list of answers belongs. A reader that converts loosely would let one of
  // them through.
  const char* odd_metadata = R"({"output":3,"count":"7","matches":{},"toolCalls":"x","error":"true",
    "provider":9,"answers":{"a":1},"diagnostics":[1],"name":[],"sessionID":1,"background":"yes","loaded":{}})";
  for (const char* tool : {"read", "project_read", "list", "glob", "grep", "project_index", "project_search",
                           "edit", "write", "patch", "skill", "shell", "execute", "subagent", "question",
                           "webfetch", "websearch", "other"}) {
    // The error rounds set no error text, so they pass through each tool's own view and not
    // through the shared error view, which would skip the code under test.
    for (const char* status : {"completed", "running", "error"}) {
      ToolPartState state = policy::testing::tool_state(status, odd_input, odd_metadata);
      // A single null entry gives the call content that holds no text, so anything shown must come
      // from the input or the metadata.
      state.content = {std::nullopt};
      const ToolPresentation p = present_tool_call("c", tool, state, in_group(), markdown::MarkdownColors{});
      SCOPED_TRACE(std::string(tool) + " " + status);
      // The slash is what a grouped search shows when it has no usable path. Any other text here
      // would mean a wrong value had been printed.
      EXPECT_TRUE(p.subtitle.empty() || p.subtitle == "/" || p.subtitle == "pattern=1") << p.subtitle;
      // Only a tool without a view of its own shows any scalar ("offset=x").
      if (std::string_view(tool) != "other") {
        // "offset" is the only input key holding the text "x", so "=x" in an argument shows that a
        // text offset was accepted as a number.
        for (const auto& a : p.arguments) EXPECT_EQ(a.find("=x"), std::string::npos) << a;
      }
      EXPECT_TRUE(p.urls.empty());
      EXPECT_TRUE(p.nested_calls.empty());
      EXPECT_TRUE(p.diagnostics.empty());
      // The path is the number 5, so there is nothing to open and even the read tool must give no
      // target.
      EXPECT_TRUE(p.read_target.is_none());
    }
  }
}

// The text holds 100000 links but only 5000 different ones, each repeated 20 times. Comparing each
// link with the whole list found so far would take hundreds of millions of string comparisons and
// make this test noticeably slow.
TEST(presentation_builder, ManyUrlsAreDeduplicated) {
  std::string output;
  // The ")." after each link must be trimmed before comparing, and the newline ends the link. The
  // modulus starts the sequence again at 0 after 4999.
  for (int i = 0; i < 100000; ++i) output += "https://e.example/" + std::to_string(i % 5000) + ").\n";
  ToolPartState state = policy::testing::tool_state("completed");
  state.content = {output};
  const ToolPresentation p = present_tool_call("c", "websearch", state, {}, markdown::MarkdownColors{});
  // Must stop the test on a mismatch, since front and back are undefined on an empty list. The two
  // checks after it pin the order of first appearance.
  ASSERT_EQ(p.urls.size(), 5000u);
  EXPECT_EQ(p.urls.front(), "https://e.example/0");
  EXPECT_EQ(p.urls.back(), "https://e.example/4999");
}

}  // namespace
}  // namespace presentation
