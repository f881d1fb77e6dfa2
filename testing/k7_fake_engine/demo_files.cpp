/*
 * Builds the JSON and the texts a fake engine serves: tool parts that change files, large texts to
 * diff, long message histories and the scenarios that carry them. Small builders wrap texts,
 * tools, times and messages, and the generators string these together. A scenario function starts
 * from demo_scenario(), puts its own sessions at the front of the list and replaces the document
 * with messages keyed by the same session ids, so the listed id and the key have to match. Random
 * content comes from a std::mt19937 created inside the call, so calls share no generator state,
 * but an added or removed draw shifts the values drawn after it.
 */
#include "testing/k7_fake_engine/demo_files.hpp"

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "testing/k7_fake_engine/fake_engine.hpp"
#include "timeline/diff/line_diff.hpp"

namespace k7_fake_engine {
namespace {

using k7_json::JsonValue;

JsonValue s(std::string_view text) { return JsonValue::of_string(text); }

// Wraps a tool call in the completed state with a fixed "Done." text as its result. Input and
// metadata sit side by side under "state", so a caller with nothing to report still passes an
// empty object for the metadata.
JsonValue completed_tool(const std::string& id, std::string_view name, JsonValue input, JsonValue metadata) {
  return JsonValue::object(
      {{"type", s("tool")},
       {"id", s(id)},
       {"name", s(name)},
       {"state", JsonValue::object({{"status", s("completed")},
                                    {"input", std::move(input)},
                                    {"content", JsonValue::array({JsonValue::object({{"type", s("text")},
                                                                                     {"text", s("Done.")}})})},
                                    {"metadata", std::move(metadata)}})}});
}

// The counts are taken as given and not worked out from the patch, so a caller that changes a
// patch has to change its numbers too.
JsonValue file_entry(std::string_view file, std::string_view patch, std::uint64_t additions,
                     std::uint64_t deletions, std::string_view status) {
  return JsonValue::object({{"file", s(file)},
                            {"patch", s(patch)},
                            {"additions", JsonValue::of_unsigned(additions)},
                            {"deletions", JsonValue::of_unsigned(deletions)},
                            {"status", s(status)}});
}

std::string demo_source(std::string_view word) {
  std::string text =
      "// The lantern path: lights along the garden walk.\n"
      "use std::time::Duration;\n"
      "\n"
      "pub struct Lantern {\n"
      "    pub name: String,\n"
      "    pub lit: bool,\n"
      "    pub glow: u8,\n"
      "}\n"
      "\n"
      "impl Lantern {\n"
      "    pub fn new(name: &str) -> Self {\n"
      "        Lantern { name: name.to_string(), lit: false, glow: 0 }\n"
      "    }\n"
      "\n"
      "    pub fn light(&mut self) {\n"
      "        self.lit = true;\n"
      "\t\tself.glow = 200; // tab-indented on purpose\n"
      "    }\n"
      "\n"
      "    pub fn dim(&mut self, by: u8) {\n"
      "        self.glow = self.glow.saturating_sub(by);\n"
      "    }\n"
      "}\n"
      "\n"
      "/* Walk the path and light every lantern\n"
      "   that is not lit yet. */\n"
      "pub fn walk(path: &mut Vec<Lantern>) -> usize {\n"
      "    let mut count = 0;\n"
      "    for lantern in path.iter_mut() {\n"
      "        if !lantern.lit {\n"
      "            lantern.light();\n"
      "            count += 1;\n"
      "        }\n"
      "    }\n"
      "    count\n"
      "}\n"
      "\n"
      "pub fn pause() -> Duration {\n"
      "    Duration::from_millis(WORD)\n"
      "}\n";
  // Replaces the first match of the four letters, which is also the sole one. The template must
  // keep the placeholder: without it find() returns npos and replace() throws std::out_of_range.
  text.replace(text.find("WORD"), 4, word);
  return text;
}

}  // namespace

DemoEdit demo_edit() { return {"src/demo.rs", demo_source("250"), demo_source("400")}; }

// Writes the git header and then one hunk holding the full line diff, unchanged lines included, so
// the hunk's line counts are the sizes of the two texts.
std::string whole_file_patch(const std::string& path, const std::string& old_text, const std::string& new_text) {
  const auto old_lines = diff::split_lines(old_text);
  const auto new_lines = diff::split_lines(new_text);
  // A side without lines starts at 0 instead of 1, as unified diffs write it: two old lines and no
  // new ones give "@@ -1,2 +0,0 @@".
  std::string patch = fmt::format("diff --git a/{0} b/{0}\n--- a/{0}\n+++ b/{0}\n@@ -{1},{2} +{3},{4} @@\n", path,
                                  old_lines.empty() ? 0 : 1, old_lines.size(), new_lines.empty() ? 0 : 1,
                                  new_lines.size());
  for (const auto& line : diff::line_diff(old_text, new_text)) {
    patch += line.kind;
    patch += line.text;
    // A line's text carries its own newline, so nothing is added for a normal line. A last line
    // without one gets the newline here, followed by the marker that tells a patch reader the
    // newline is not part of the file.
    if (line.text.empty() || line.text.back() != '\n') patch += "\n\\ No newline at end of file\n";
  }
  return patch;
}

std::vector<JsonValue> demo_file_change_parts(const std::string& id_prefix) {
  const DemoEdit edit = demo_edit();
  // The script holds one character per diff line, so counting '+' and '-' in it gives the
  // additions and deletions. They come from the same two texts as the patch below, which keeps the
  // numbers and the patch in agreement.
  const std::string script = diff::line_diff_ops(edit.old_text, edit.new_text);
  const auto count = [&](char kind) { return static_cast<std::uint64_t>(std::count(script.begin(), script.end(), kind)); };
  std::vector<JsonValue> parts;
  parts.push_back(completed_tool(
      id_prefix + "_edit", "edit",
      JsonValue::object({{"path", s(edit.path)}, {"oldString", s(edit.old_text)}, {"newString", s(edit.new_text)}}),
      JsonValue::object({{"files", JsonValue::array({file_entry(edit.path, whole_file_patch(edit.path, edit.old_text,
                                                                                           edit.new_text),
                                                                count('+'), count('-'), "modified")})}})));
  // The metadata is empty here, with no "files" list, patch or counts. What was written can be
  // seen from the "content" input alone.
  parts.push_back(completed_tool(
      id_prefix + "_write", "write",
      JsonValue::object({{"path", s("docs/plan.md")},
                         {"content", s("# Plan\n\n1. Light the lanterns along the path.\n"
                                       "2. Dim them at midnight.\n3. Check the `pause` between lanterns.\n")}}),
      JsonValue::object({})));
  parts.push_back(completed_tool(
      id_prefix + "_patch", "patch",
      JsonValue::object({{"patchText", s("*** Begin Patch\n*** End Patch\n")}}),
      JsonValue::object(
          {{"files", JsonValue::array(
                         {file_entry("src/lantern.rs",
                                     "@@ -3,3 +3,3 @@\n fn light() {\n-    dim();\n+    glow();\n }\n", 1, 1,
                                     "modified"),
                          file_entry("docs/notes.md", "@@ -0,0 +1,2 @@\n+# Notes\n+Lantern at the bend.\n", 2, 0,
                                     "added"),
                          file_entry("src/lantern.rs", "@@ -20,2 +20,3 @@\n fn trim() {\n+    snip();\n }\n", 1, 0,
                                     "modified")})}})));
  return parts;
}

// One generator feeds the old lines, then the edits, then the written file, in that order.
// Changing how many numbers an earlier stage draws changes the later stages as well, even for the
// same seed.
BigDiffTexts big_diff_texts(std::size_t lines, std::uint32_t seed) {
  std::mt19937 rng(seed);
  // Both numbers are drawn before the shape of the line is chosen, so a row uses two draws
  // whichever branch it takes. Rows 0, 10, 20 and so on get the tab-indented form.
  const auto line = [&](std::size_t i) {
    const unsigned a = rng() % 1000, b = rng() % 1000;
    if (i % 10 == 0) return fmt::format("\tif table[{}] > {} {{ table[{}] = mix({}, {}); }}\n", i, a, i, a, b);
    return fmt::format("    let value_{} = compute({}, {}); // row {}\n", i, a, b, i);
  };
  std::vector<std::string> old_lines(lines);
  for (std::size_t i = 0; i < lines; ++i) old_lines[i] = line(i);
  // The new text starts as a copy, so a line that is not picked below stays byte for byte equal to
  // its old one.
  std::vector<std::string> new_lines = old_lines;
  // Integer division sets the number of edits: 100,000 lines give 1,000, 250 give 2, and fewer
  // than 100 give none, which leaves both texts equal. With zero lines the body does not run, so
  // the modulo below does not divide by zero.
  for (std::size_t e = 0; e < lines / 100; ++e) {
    // The same position can come up twice, in which case the later edit replaces the earlier one.
    // The number of edited lines can thus be a little below the number of rounds. A picked row
    // that was tab-indented loses that form.
    const std::size_t at = rng() % lines;
    new_lines[at] = fmt::format("    let value_{} = changed({}); // edited\n", at, rng() % 1000);
  }
  BigDiffTexts out;
  for (const auto& l : old_lines) out.old_text += l;
  for (const auto& l : new_lines) out.new_text += l;
  for (std::size_t i = 0; i < lines; ++i) out.written += fmt::format("pub const ENTRY_{}: u32 = {};\n", i, rng());
  return out;
}

// The demo's other sessions stay in the list, but the new document has messages for this session
// alone.
Scenario big_diff_scenario() {
  Scenario sc = demo_scenario();
  sc.name = "big-diff";
  const std::string id = "ses_bigdiff01";
  sc.sessions.insert(sc.sessions.begin(),
                     JsonValue::object({{"id", s(id)},
                                        {"title", s("Regenerate the tables")},
                                        {"projectID", s("prj_demo")},
                                        {"time", JsonValue::object({{"created", JsonValue::of_unsigned(1700000300000)},
                                                                    {"updated", JsonValue::of_unsigned(1700000300000)}})}}));
  // Uses the default size and seed, so both tool calls below carry texts of 100,000 lines.
  const BigDiffTexts texts = big_diff_texts();
  const JsonValue user = JsonValue::object({{"id", s("msg_bigdiff01a")},
                                            {"type", s("user")},
                                            {"text", s("Regenerate the tables.")},
                                            {"time", JsonValue::object({{"created", JsonValue::of_unsigned(1700000301000)}})}});
  const JsonValue answer = JsonValue::object(
      {{"id", s("msg_bigdiff01b")},
       {"type", s("assistant")},
       {"time", JsonValue::object({{"created", JsonValue::of_unsigned(1700000302000)},
                                   {"completed", JsonValue::of_unsigned(1700000303000)}})},
       {"content",
        JsonValue::array({JsonValue::object({{"type", s("text")}, {"text", s("Updating both files.")}}),
                          completed_tool("call_bigdiff_edit", "edit",
                                         JsonValue::object({{"path", s("src/tables.rs")},
                                                            {"oldString", s(texts.old_text)},
                                                            {"newString", s(texts.new_text)}}),
                                         JsonValue::object({})),
                          completed_tool("call_bigdiff_write", "write",
                                         JsonValue::object({{"path", s("src/generated.rs")}, {"content", s(texts.written)}}),
                                         JsonValue::object({})),
                          JsonValue::object({{"type", s("text")}, {"text", s("Both files are regenerated.")}})})}});
  sc.document = JsonValue::object({{"messages", JsonValue::object({{id, JsonValue::array({user, answer})}})}});
  return sc;
}

namespace {

// Without a completion time the "completed" key is left out altogether and not set to null.
// Prompts and notices use this form, finished answers the other.
JsonValue time_of(std::uint64_t created, std::optional<std::uint64_t> completed = std::nullopt) {
  if (!completed) return JsonValue::object({{"created", JsonValue::of_unsigned(created)}});
  return JsonValue::object({{"created", JsonValue::of_unsigned(created)}, {"completed", JsonValue::of_unsigned(*completed)}});
}

JsonValue text_part(std::string text) { return JsonValue::object({{"type", s("text")}, {"text", s(text)}}); }

constexpr std::string_view kTopics[] = {"the tide table", "the lantern script", "the garden path", "the bench layout",
                                        "the harbour map", "the weather log", "the ferry timetable", "the reed beds"};

// An answer in markdown: a heading, paragraphs, a list, a table and code.
std::string markdown_answer(std::size_t turn, std::mt19937& rng) {
  // Draws nine numbers in all: the topic, the number of places, six table cells and the constant
  // in the code. The count does not depend on the values drawn, so a markdown answer moves the
  // shared generator on by the same amount whatever it says.
  const std::string_view topic = kTopics[rng() % std::size(kTopics)];
  std::string out = fmt::format("## Step {}: {}\n\n", turn, topic);
  // The number of places runs from 2 to 6, so the plural in the sentence is right for each value.
  out += fmt::format("I looked at {} again and found {} places to change. The first one is the loop that reads "
                     "the rows; it walks the file twice where once is enough.\n\n",
                     topic, 2 + rng() % 5);
  out += "- keep the reader in one pass\n- check the last row\n- write the totals once\n\n";
  out += "| row | before | after |\n|---|---:|---:|\n";
  for (int r = 0; r < 3; ++r) out += fmt::format("| {} | {} | {} |\n", r + 1, rng() % 900, rng() % 900);
  // The leading newline leaves a blank line after the table, so the fence does not run into its
  // rows. Doubled braces are how fmt writes a literal brace.
  out += fmt::format("\n```rust\nfn total(rows: &[u32]) -> u32 {{\n    rows.iter().sum::<u32>() + {}\n}}\n```\n\n",
                     rng() % 10);
  out += "That keeps the output the same and halves the reads.";
  return out;
}

// An answer completes 900 ms after its creation. Messages in long_session_messages() are 1,000 ms
// apart, so it is finished 100 ms before the next one is created.
JsonValue assistant_message(const std::string& id, std::uint64_t created, std::vector<JsonValue> content) {
  return JsonValue::object({{"id", s(id)},
                            {"type", s("assistant")},
                            {"time", time_of(created, created + 900)},
                            {"content", JsonValue::array(std::move(content))}});
}

}  // namespace

// Adds one message per round until `count` is reached. Content depends on the position and the
// fixed seed, so a shorter history is an exact prefix of a longer one with the same prefix for its
// ids. It takes a count of at least 9 to include the special messages at 2 and 5 and the
// attachments at 8; a count of 0 gives an empty list.
std::vector<JsonValue> long_session_messages(const std::string& session_id, std::size_t count,
                                             std::string_view id_prefix) {
  (void)session_id;
  std::mt19937 rng(2027);
  std::vector<JsonValue> out;
  out.reserve(count);
  const std::uint64_t start = 1700010000000;
  // Counts question and answer pairs. It goes up after the answer, so a question and its answer
  // carry the same number.
  std::size_t turn = 0;
  bool user_next = true;  // prompts and answers alternate around the special messages
  // The position is padded to five digits, so 7 with the default prefix becomes "msg_long00007"
  // and ids sort as text in message order up to position 99999.
  auto id_of = [&](std::size_t n) { return fmt::format("{}{:05}", id_prefix, n); };
  while (out.size() < count) {
    const std::size_t n = out.size();
    // With the default count the last message is at 9999 and gets 1700019999000, one second before
    // the "updated" time that long_session_scenario() gives its session.
    const std::uint64_t created = start + 1000 * n;
    // The special messages leave user_next and turn alone, so the alternation resumes where it
    // stopped. The start runs: prompt 0, answer 1, notice 2, prompt 3, answer 4, model switch 5,
    // prompt 6, answer 7, prompt 8.
    if (n == 2) {
      // The instruction notice.
      out.push_back(JsonValue::object(
          {{"id", s(id_of(n))},
           {"type", s("system")},
           {"description", s("Instructions updated")},
           {"metadata", JsonValue::object({{"notice", s("instructions")},
                                           {"instructionSources", JsonValue::array({s("AGENTS.md")})}})},
           {"time", time_of(created)}}));
      continue;
    }
    if (n == 5) {
      out.push_back(JsonValue::object({{"id", s(id_of(n))}, {"type", s("model-switched")}, {"time", time_of(created)}}));
      continue;
    }
    if (user_next) {
      user_next = false;
      // A prompt; the one at 8 carries two attachments.
      std::vector<std::pair<std::string, JsonValue>> members = {
          {"id", s(id_of(n))},
          {"type", s("user")},
          {"text", s(fmt::format("Question {}: what should change in {}?", turn, kTopics[turn % std::size(kTopics)]))},
          {"time", time_of(created)}};
      // Position 8 is a prompt only because two special messages come before it. Without the one
      // at 2, for example, position 8 would be an answer and no message would carry attachments.
      if (n == 8)
        members.emplace_back(
            "files", JsonValue::array({JsonValue::object({{"type", s("file")}, {"name", s("notes.md")},
                                                          {"mime", s("text/markdown")},
                                                          {"url", s("file:///demo/notes.md")}}),
                                       JsonValue::object({{"type", s("file")}, {"name", s("sketch.png")},
                                                          {"mime", s("image/png")},
                                                          {"url", s("file:///demo/sketch.png")}})}));
      out.push_back(JsonValue::object(std::move(members)));
      continue;
    }
    // An answer, one of four shapes.
    std::vector<JsonValue> content;
    // The shape follows the turn number: turn 0 is plain markdown, turn 1 adds reasoning before
    // it, turn 2 runs tools, turn 3 is one short line, and turn 4 starts over.
    switch (turn % 4) {
      case 0:
        content.push_back(text_part(markdown_answer(turn, rng)));
        break;
      case 1:
        // The reasoning ends 400 ms after the message is created, which lies inside the 900 ms the
        // whole answer takes.
        content.push_back(JsonValue::object({{"type", s("reasoning")},
                                             {"text", s("The user wants the smallest change that keeps the totals.")},
                                             {"time", JsonValue::object({{"completed", JsonValue::of_unsigned(created + 400)}})}}));
        content.push_back(text_part(markdown_answer(turn, rng)));
        break;
      case 2:
        content.push_back(text_part("Let me look at the files first."));
        // The two call ids share the message position and differ in the last letter, so they are
        // distinct within a history. They do not include id_prefix, so histories built with
        // different prefixes use the same call ids.
        content.push_back(completed_tool(fmt::format("call_long{:05}a", n), "read",
                                         JsonValue::object({{"path", s("src/tables.rs")}}), JsonValue::object({})));
        content.push_back(completed_tool(fmt::format("call_long{:05}b", n), "bash",
                                         JsonValue::object({{"command", s("cargo test --quiet")}}),
                                         JsonValue::object({{"output", s("test result: ok. 42 passed")},
                                                            {"exit", JsonValue::of_unsigned(0)}})));
        content.push_back(text_part(fmt::format("All {} tests pass after the change.", 40 + rng() % 10)));
        break;
      default:
        content.push_back(text_part(fmt::format("Done with step {}. Nothing else needs to move.", turn)));
        break;
    }
    out.push_back(assistant_message(id_of(n), created, std::move(content)));
    user_next = true;
    ++turn;
  }
  return out;
}

// The request number goes into both the id and the capture time, so request 3 of "ses_long0001"
// gives "req_ses_long0001_3" and a time ending in 3. Later requests thus have later times.
std::string context_capture_text(const std::string& session_id, std::uint64_t request) {
  const JsonValue capture = JsonValue::object({
      {"model", s("heron/heron-large")},
      {"requestID", s(fmt::format("req_{}_{}", session_id, request))},
      {"capturedAt", JsonValue::of_unsigned(1700020000000 + request)},
      {"system", JsonValue::array({JsonValue::object(
                     {{"role", s("system")}, {"content", s("You are a careful coding agent. Follow AGENTS.md.")}})})},
      {"messages",
       JsonValue::array({JsonValue::object({{"role", s("user")}, {"content", s("Where should the garden path go?")}}),
                         JsonValue::object({{"role", s("assistant")},
                                            {"content", s("Run it from the east gate to the bench.")}})})},
      {"tools", JsonValue::array({JsonValue::object({{"name", s("bash")}, {"description", s("Runs a shell command")}}),
                                  JsonValue::object({{"name", s("read")}, {"description", s("Reads a file")}})})},
      {"toolChoice", s("auto")},
  });
  return k7_json::to_json_text(capture);
}

// Puts the history first in the session list and fills it with the default 10,000 messages. The
// document is replaced, so the demo's own sessions have no messages in it.
Scenario long_session_scenario() {
  Scenario sc = demo_scenario();
  sc.name = "long-session";
  const std::string id = "ses_long0001";
  sc.sessions.insert(sc.sessions.begin(),
                     JsonValue::object({{"id", s(id)},
                                        {"title", s("Walk the long history")},
                                        {"projectID", s("prj_demo")},
                                        {"time", JsonValue::object({{"created", JsonValue::of_unsigned(1700010000000)},
                                                                    {"updated", JsonValue::of_unsigned(1700020000000)}})}}));
  sc.context_delay_ms = 250;
  sc.document = JsonValue::object({{"messages", JsonValue::object({{id, JsonValue::array(long_session_messages(id))}})}});
  return sc;
}

Scenario benchmark_scenario() {
  Scenario sc = demo_scenario();
  sc.name = "benchmark";
  // Nothing runs: a running session's spinner would keep the idle phase
  // drawing.
  sc.active_sessions.clear();
  std::vector<std::pair<std::string, JsonValue>> messages;
  const char* const titles[] = {"Measure the first history", "Measure the second history"};
  // The titles are picked by the same index as the ids, so a new id in kBenchmarkSessionIds needs
  // a title as well.
  for (std::size_t k = 0; k < std::size(kBenchmarkSessionIds); ++k) {
    const std::string id(kBenchmarkSessionIds[k]);
    // Inserting at position k keeps the sessions in the order of their ids at the front of the
    // list. Inserting at begin() each time would turn the order round.
    sc.sessions.insert(sc.sessions.begin() + static_cast<std::ptrdiff_t>(k),
                       JsonValue::object({{"id", s(id)},
                                          {"title", s(titles[k])},
                                          {"projectID", s("prj_demo")},
                                          {"time", JsonValue::object({{"created", JsonValue::of_unsigned(1700030000000 + k)},
                                                                      {"updated", JsonValue::of_unsigned(1700040000000 + k)}})}}));
    // Both histories come from the same seed and have the same content. The prefixes "msg_bench1_"
    // and "msg_bench2_" keep their message ids apart.
    messages.emplace_back(id, JsonValue::array(long_session_messages(id, kBenchmarkSessionMessages,
                                                                     fmt::format("msg_bench{}_", k + 1))));
  }
  sc.document = JsonValue::object({{"messages", JsonValue::object(std::move(messages))}});
  return sc;
}

}  // namespace k7_fake_engine
