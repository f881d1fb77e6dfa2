// The runner: script forms, stdin lines, result lines byte for byte, bad
// input, and the self-test program's exit codes and error lines.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_agent/tests/agent_harness.hpp"

namespace k7_agent::testing {
namespace {

// Per process: ctest runs the cases of this file side by side.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "k7-agent-" + std::to_string(::getpid()) + "-" + name;
}

void write_text(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A path that cannot be opened gives an empty string, just like an empty file.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// result is true when no step failed, false when a step failed, and an error when the run itself
// could not start or go on. out holds the result lines written up to that point.
struct ScriptRun {
  std::expected<bool, std::string> result;
  std::string out;
};

// Runs `script` (a file's text, or with `stdin_text` the stdin mode) over a
// fresh fixture screen.
ScriptRun run_script(std::string_view file_text, std::optional<std::string_view> stdin_text = std::nullopt,
               const std::string& name = "script") {
  // Size, scale and start time are fixed because the golden lines contain rectangles and clock
  // values that follow from them.
  k7_gui::HeadlessDriver gui({.size = {1280, 800}, .pixels_per_point = 2.0f, .start_time = 0.0, .nodes = true});
  k7_agent_fixture::install(gui.gui());
  k7_agent_fixture::FixtureScreen screen;
  const std::string out_path = temp_path(name + ".out");
  const std::string in_path = temp_path(name + ".in");
  write_text(in_path, stdin_text.value_or(""));
  // A script named - selects stdin mode. In file mode the stdin file is still made, but empty.
  std::string script = "-";
  if (!stdin_text) {
    script = temp_path(name + ".json");
    write_text(script, file_text);
  }
  // Truncation matters because callers reuse the same name for several runs in one process;
  // leftovers of a longer run would otherwise show up behind a shorter one.
  const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in_fd = ::open(in_path.c_str(), O_RDONLY);
  // std::ref hands over the screen itself, so its state lives in one object for the whole run.
  // Input and output are plain files, so neither side can block on the other.
  ScriptRun r{run_agent_script(gui, script, std::ref(screen), {in_fd, out_fd}), {}};
  ::close(out_fd);
  ::close(in_fd);
  r.out = read_text(out_path);
  return r;
}

// A fixed script: urls, copies, escapes, floats, painted texts, a failure.
constexpr const char* kGoldenSteps[] = {
    R"({"click":"Open docs"})",
    R"({"click":"Copy greeting"})",
    R"({"click":"Message"})",
    R"({"type":"a\"b\\cé"})",
    R"({"scale":1.1})",
    R"({"resize":[1280,800.5]})",
    R"({"find":{"text":"Dragged 0 0"}})",
    R"({"Click":"\u0001"})",
};
// The first click shows the arithmetic: one frame has run before step 0, the click runs 6 more,
// and 7/60 s reads 117 ms. Its point is the middle of the rectangle, 300 + 82.8 / 2 = 341.4 and
// 120 + 28 / 2 = 134. The scale 1.1 passes through a float and comes back widened to
// 1.100000023841858. The unknown step has no frames or clock fields. Every line, the last
// included, ends in a newline.
constexpr const char* kGolden =
    R"({"target":{"id":"dcd364c5","role":"Button","parent":"ca587972","label":"Open docs","rect":[300.0,120.0,82.8,28.0],"visible":true,"clickable":true,"focusable":true,"toggled":false},"at":[341.4,134.0],"ok":true,"step":0,"verb":"click","frames":6,"clock_ms":117,"advanced_ms":100,"urls":["https://example.com/docs"]}
{"target":{"id":"ce109dfd","role":"Button","parent":"ca587972","label":"Copy greeting","rect":[420.0,120.0,103.7,28.0],"visible":true,"clickable":true,"focusable":true,"toggled":false},"at":[471.9,134.0],"ok":true,"step":1,"verb":"click","frames":6,"clock_ms":217,"advanced_ms":100,"copied":["hello from the fixture"]}
{"target":{"id":"de5044bf","role":"TextInput","parent":"ca587972","label":"Message","rect":[28.0,128.0,236.0,20.0],"visible":true,"clickable":true,"focusable":true},"at":[146.0,138.0],"ok":true,"step":2,"verb":"click","frames":6,"clock_ms":317,"advanced_ms":100}
{"focus":{"id":"de5044bf","role":"TextInput","parent":"ca587972","label":"Message","value":"a\"b\\cé","rect":[28.0,128.0,236.0,20.0],"visible":true,"clickable":true,"focusable":true},"ok":true,"step":3,"verb":"type","frames":4,"clock_ms":383,"advanced_ms":67}
{"scale":1.100000023841858,"ok":true,"step":4,"verb":"scale","frames":3,"clock_ms":433,"advanced_ms":50}
{"size":[1280.0,800.5],"ok":true,"step":5,"verb":"resize","frames":3,"clock_ms":483,"advanced_ms":50}
{"matches":[{"id":"0","role":"PaintedText","label":"Dragged 0 0","rect":[650.0,90.0,76.8,15.7],"visible":true}],"ok":true,"step":6,"verb":"find","frames":0,"clock_ms":483,"advanced_ms":0}
{"ok":false,"step":7,"verb":"unknown","error":"no known verb in {\"Click\":\"\\u0001\"}"}
)";

std::string join(std::string_view sep) {
  std::string s;
  for (const char* step : kGoldenSteps) {
    // No separator goes before the first step, so the result can be put between brackets as it is.
    if (!s.empty()) s += sep;
    s += step;
  }
  return s;
}

TEST(AgentRunner, GoldenBytesInBothForms) {
  const ScriptRun array = run_script("[" + join(",") + "]");
  // The capitalised Click at the end of the steps is not a known verb, which makes the whole run
  // false although the seven steps before it pass.
  EXPECT_EQ(array.result, false);
  EXPECT_EQ(array.out, kGolden);
  // Keys next to steps are ignored: the output must not differ from that of the bare array.
  const ScriptRun object = run_script(R"({"other":1,"steps":[)" + join(",") + "]}");
  EXPECT_EQ(object.result, false);
  EXPECT_EQ(object.out, kGolden);
  // On stdin the unknown step fails the run the same way.
  const ScriptRun lines = run_script("", join("\n") + "\n");
  EXPECT_EQ(lines.result, false);
  EXPECT_EQ(lines.out, kGolden);
}

TEST(AgentRunner, ScriptForms) {
  struct Row {
    const char* name;
    std::string script;
    std::expected<bool, std::string> result;
    std::string out;  // exact, or a prefix when ending in "…"
  };
  const std::string shape = R"(agent script must be a JSON array of steps or {"steps": [...]})";
  const std::vector<Row> rows = {
      {"empty array", "[]", true, ""},
      {"empty steps", R"({"steps": []})", true, ""},
      {"steps not an array", R"({"steps": {"click": "Send"}})", std::unexpected(shape), ""},
      {"a bare step", R"({"click": "Send"})", std::unexpected(shape), ""},
      {"a number", "5", std::unexpected(shape), ""},
      {"quit first", R"([{"quit": false}, {"click": "Nope"}])", true, ""},
      {"quit after a step", R"([{"find": "Send"}, {"quit": null}, {"click": "Nope"}])", true,
       R"({"matches":[{"id":"948452c9")"},
      {"a failed step stops the run", R"([{"click": "Nope"}, {"find": "Send"}])", false,
       R"({"ok":false,"error":"no element matches \"Nope\"","step":0,"verb":"click","frames":0,"clock_ms":17,"advanced_ms":0,"visible_controls":[)"},
      {"a bare string step", R"(["click"])", false,
       "{\"ok\":false,\"step\":0,\"verb\":\"unknown\",\"error\":\"no known verb in \\\"click\\\"\"}\n"},
  };
  for (const Row& r : rows) {
    // All rows share one set of file names; each run truncates them first.
    const ScriptRun run = run_script(r.script, std::nullopt, "forms");
    EXPECT_EQ(run.result, r.result) << r.name;
    // An expectation that is empty or ends in a newline is compared whole. Otherwise it is a
    // prefix, and exactly one newline in the output shows that the run stopped after its first
    // step: the find behind a failed click must leave no line.
    if (r.out.empty() || r.out.ends_with("\n")) {
      EXPECT_EQ(run.out, r.out) << r.name;
    } else {
      EXPECT_TRUE(run.out.starts_with(r.out)) << r.name << ": " << run.out;
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << r.name;
    }
  }
}

TEST(AgentRunner, BadScriptFiles) {
  k7_gui::HeadlessDriver gui({.nodes = true});
  const FrameStep nothing = [](k7_gui::GuiContext&) {};
  // Descriptor -1 accepts no write, so these errors have to come back as the result and not as an
  // output line.
  auto run = [&](const std::string& script) { return run_agent_script(gui, script, nothing, {0, -1}); };
  const std::string missing = temp_path("missing.json");
  EXPECT_EQ(run(missing).error(), missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(run(::testing::TempDir()).error(), ::testing::TempDir() + ": Is a directory (os error 21)");
  const std::string bad_utf8 = temp_path("bad-utf8.json");
  write_text(bad_utf8, "[\"\xff\"]");
  // Bytes 0 and 1 are the bracket and the quote, so the stray 0xff sits at byte 2. The check comes
  // before JSON parsing.
  EXPECT_EQ(run(bad_utf8).error(), bad_utf8 + ": invalid UTF-8 at byte 2");
  const std::string bad_json = temp_path("bad.json");
  write_text(bad_json, "[{\"find\":]");
  // The text before the closing bracket is 9 bytes long, which puts the bracket found in place of
  // a value at byte 9.
  EXPECT_EQ(run(bad_json).error(), bad_json + ": Invalid JSON at byte 9: expected a value");
  const std::string deep = temp_path("deep.json");
  write_text(deep, std::string(10000, '[') + std::string(10000, ']'));
  // The brackets at bytes 0 to 127 open 128 levels; the one at byte 128 would open the 129th and
  // is refused.
  EXPECT_EQ(run(deep).error(), deep + ": Invalid JSON at byte 128: nesting deeper than 128 levels");
  const std::string big = temp_path("big.json");
  {
    std::ofstream out(big, std::ios::binary | std::ios::trunc);
    // Seeking to the last byte and writing one gives a file of 314572800 bytes without writing the
    // rest. The inner scope closes the stream, so the byte is on file before the run opens it.
    out.seekp((300 << 20) - 1);
    out.put(' ');
  }
  EXPECT_EQ(run(big).error(),
            big + ": Invalid JSON at byte 0: text of 314572800 bytes is larger than the limit of 268435456 bytes");
  std::remove(big.c_str());
}

TEST(AgentRunner, StdinLines) {
  // Blank lines count; CRLF endings; a parse line fails the run but later
  // lines still run; end of input without quit ends normally.
  const ScriptRun r = run_script("", "\n   \n{\"find\":\n{\"find\":\"Delete\"}\r\n\t\n{\"advance_ms\":0}");
  EXPECT_EQ(r.result, false);
  std::vector<std::string> lines;
  std::stringstream s(r.out);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], R"({"ok":false,"step":2,"verb":"parse","error":"invalid JSON: Invalid JSON at byte 8: unexpected end of text"})");
  EXPECT_TRUE(lines[1].ends_with(R"("ok":true,"step":3,"verb":"find","frames":0,"clock_ms":17,"advanced_ms":0})"))
      << lines[1];
  EXPECT_EQ(lines[2], R"({"ok":true,"step":5,"verb":"advance_ms","frames":0,"clock_ms":17,"advanced_ms":0})");

  // quit ends the run whatever its value, 1 here and false or null in ScriptForms, so the click
  // that would fail is not reached.
  EXPECT_EQ(run_script("", "{\"find\":\"Send\"}\n{\"quit\":1}\n{\"click\":\"Nope\"}\n").result, true);
  EXPECT_EQ(run_script("", "{\"find\":\"Send\"}\n\xff\n").result,
            std::unexpected(std::string("stdin: invalid UTF-8 at byte 0 of line 1")));
  EXPECT_EQ(run_script("", "").result, true);
}

TEST(AgentRunner, ClosedOutputEndsTheRun) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // The pipe's read end is already closed, so writing the first result line fails with EPIPE. The
  // test gets an answer only if SIGPIPE does not end the process first.
  k7_gui::HeadlessDriver gui({.start_time = 0.0, .nodes = true});
  const std::string script = temp_path("closed.json");
  write_text(script, R"([{"advance_ms":0}])");
  auto r = run_agent_script(gui, script, [](k7_gui::GuiContext&) {}, {0, fds[1]});
  ::close(fds[1]);
  EXPECT_EQ(r, std::unexpected(std::string("Broken pipe (os error 32)")));
}

TEST(AgentRunner, ErrorLines) {
  EXPECT_EQ(error_line("agent step failed; see the last JSON line"),
            "Error: \"agent step failed; see the last JSON line\"\n");
  EXPECT_EQ(error_line(R"(agent script must be a JSON array of steps or {"steps": [...]})"),
            "Error: \"agent script must be a JSON array of steps or {\\\"steps\\\": [...]}\"\n");
  EXPECT_EQ(error_line("a\\b\nc\td\re\x01\x7f" "é"), "Error: \"a\\\\b\\nc\\td\\re\\u{1}\\u{7f}é\"\n");
}

// The self-test program: exit codes, stdout and stderr of `--agent`.
struct Program {
  // Stays -1 unless the command exited normally, so it cannot be mistaken for an exit code.
  int status = -1;
  std::string out, err;
};
Program run_selftest(const std::vector<std::string>& args, const std::string& input, const std::string& env = "") {
  const std::string in = temp_path("prog.in"), out = temp_path("prog.out"), err = temp_path("prog.err");
  write_text(in, input);
  // The command goes through the shell with paths and arguments in single quotes, so none of them
  // may contain one. env is left unquoted so that it can hold an assignment. DISPLAY is removed so
  // the program has to work without an X display.
  std::string cmd = "env -u DISPLAY " + env + " '" K7_SELFTEST_PATH "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " <'" + in + "' >'" + out + "' 2>'" + err + "'";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
}

TEST(AgentRunner, SelftestProgram) {
  const Program checks = run_selftest(
      {"--agent", "-"},
      "{\"click\":\"Send\",\"count\":2}\n{\"find\":{\"text\":\"Send clicked 2\"}}\n{\"click\":\"Save\"}\n{\"click\":\"Row 12\"}\n");
  EXPECT_EQ(checks.status, 1);
  EXPECT_EQ(checks.err, "Error: \"agent step failed; see the last JSON line\"\n");
  // All four steps print a line, the failing Row 12 included. The first click with count 2
  // accounts for the 8 frames.
  EXPECT_EQ(std::count(checks.out.begin(), checks.out.end(), '\n'), 4);
  EXPECT_NE(checks.out.find("\"frames\":8,"), std::string::npos);
  EXPECT_NE(checks.out.find("\"error\":\"element is not on screen: {"), std::string::npos);

  const std::string empty = temp_path("empty.json");
  write_text(empty, "[]");
  const Program ok = run_selftest({"--agent", empty}, "");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(ok.err, "");

  const std::string shape = temp_path("shape.json");
  write_text(shape, R"({"click":"Send"})");
  const Program bad = run_selftest({"--agent", shape}, "");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: \"agent script must be a JSON array of steps or {\\\"steps\\\": [...]}\"\n");

  // Without EGL (no vendor library for glvnd): a file with a snap fails
  // before any line; on stdin each snap says why and the run goes on.
  const std::string no_egl = "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json";
  const std::string snap = temp_path("snap.json");
  write_text(snap, R"([{"find":"Send"},{"snap":"never.png"}])");
  const Program file_no_egl = run_selftest({"--agent", snap}, "", no_egl);
  EXPECT_EQ(file_no_egl.status, 1);
  // The find comes before the snap, yet it prints nothing: the renderer is tried before any step
  // of a script file runs.
  EXPECT_EQ(file_no_egl.out, "");
  EXPECT_TRUE(file_no_egl.err.starts_with("Error: \"offscreen renderer: EGL failed at ")) << file_no_egl.err;
  const Program stdin_no_egl = run_selftest({"--agent", "-"}, "{\"snap\":\"never.png\"}\n{\"find\":\"Send\"}\n", no_egl);
  EXPECT_EQ(stdin_no_egl.status, 1);
  EXPECT_TRUE(stdin_no_egl.out.starts_with("{\"ok\":false,\"error\":\"offscreen renderer: EGL failed at "))
      << stdin_no_egl.out;
  // One line for the failed snap and one for the find after it; the failure still makes the exit
  // code 1.
  EXPECT_EQ(std::count(stdin_no_egl.out.begin(), stdin_no_egl.out.end(), '\n'), 2);

  const Program missing = run_selftest({"--agent"}, "");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: \"Missing --agent script (a JSON file, or - for stdin)\"\n");
}

}  // namespace
}  // namespace k7_agent::testing
