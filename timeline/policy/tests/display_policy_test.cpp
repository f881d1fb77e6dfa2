// Categories, the default table, group keys, failures, nested calls, paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "timeline/policy/display_policy.hpp"
#include "timeline/policy/tests/part_fixtures.hpp"

namespace policy {
namespace {

using testing::json;
using testing::tool_part;
using testing::tool_state;

// Checks the display policy functions with tables of inputs and expected results, from tool names
// and presets to failure states, nested calls and paths. Most tests build a row list, loop over it
// and print the row's input or label when an expectation fails. Parts and states come from the
// shared fixtures, with input and metadata written as JSON text. Expected values are spelled out
// as literals instead of the policy constants, so changing the text of a constant shows up here
// too. The tests share no state and can run in any order.
TEST(policy_table, Categories) {
  struct Row {
    std::string_view tool;
    std::string_view category;
  };
  const Row rows[] = {
      {"bash", "shell"},       {"shell", "shell"},          {"execute", "shell"}, {"edit", "edit"},
      {"write", "edit"},       {"patch", "edit"},           {"apply_patch", "edit"}, {"task", "subagents"},
      {"subagent", "subagents"}, {"read", "tools"},         {"Shell", "tools"},   {"", "tools"},
  };
  for (const Row& r : rows) EXPECT_EQ(part_category(tool_part(r.tool, tool_state("completed"))), r.category) << r.tool;
  EXPECT_EQ(part_category(TimelinePart::Reasoning{std::nullopt, "x"}), "thinking");
  EXPECT_EQ(part_category(TimelinePart::Text{"x"}), "commentary");
  EXPECT_EQ(part_category(TimelinePart::Unsupported{}), "commentary");
}

// The whole table is written out again, so an edit to one cell of kTable has to be made here on
// purpose as well.
TEST(policy_table, DefaultTable) {
  // Rows as the preset numbers read them; columns thinking .. tools.
  const char* expected[6][6] = {
      {"separate", "separate", "separate", "separate", "separate", "separate"},
      {"grouped", "separate", "separate", "separate", "separate", "grouped"},
      {"grouped", "separate", "grouped", "grouped", "separate", "grouped"},
      {"hidden", "separate", "hidden", "grouped", "separate", "hidden"},
      {"hidden", "separate", "hidden", "hidden", "hidden", "hidden"},
      {"separate", "separate", "separate", "separate", "separate", "grouped"},
  };
  // The loops use one index for this list and for the columns of `expected`, so both have to keep
  // the same order.
  const std::string_view categories[] = {"thinking", "commentary", "shell", "edit", "subagents", "tools"};
  for (int preset = 0; preset < 6; ++preset)
    for (int c = 0; c < 6; ++c)
      EXPECT_EQ(default_display_policy(static_cast<DisplayPreset>(preset), categories[c]), expected[preset][c])
          << preset << " " << categories[c];
  // Any other preset reads row 1.
  for (DisplayPreset preset : {DisplayPreset{6}, DisplayPreset{9}, DisplayPreset{255}})
    for (int c = 0; c < 6; ++c) EXPECT_EQ(default_display_policy(preset, categories[c]), expected[1][c]);
}

// Many rows come in pairs that differ in one thing, such as status, preset or a single metadata
// entry, so that a failing row points at one branch of part_group_key. Keep that when adding rows.
TEST(policy_table, GroupKeys) {
  struct Row {
    // Printed when the row fails, since the part itself would say little in the output.
    const char* what;
    TimelinePart part;
    DisplayPreset preset;
    std::optional<std::string_view> key;
  };
  const std::optional<std::string_view> none;
  // Blank means more than ASCII white space: U+00A0 and U+3000 count too. A failed bash is "part"
  // at preset 3, where only hiding is lifted, but "context" at preset 2, because grouping still
  // applies. The cut streaming read has no closing brace, so effective_input gives an empty
  // object, no path is found and the key is "read" although the text names a gif. In "read loaded"
  // the number 1 is passed over and "b.txt" makes the read stand alone.
  const Row rows[] = {
      {"blank text", TimelinePart::Text{" \n\t\u00A0"}, 0, none},
      {"text", TimelinePart::Text{" a "}, 4, "part"},
      {"blank reasoning p0", TimelinePart::Reasoning{std::nullopt, "  \n"}, 0, none},
      {"blank reasoning p1", TimelinePart::Reasoning{std::nullopt, "\u3000"}, 1, none},
      {"reasoning p1", TimelinePart::Reasoning{std::nullopt, "x"}, 1, "context"},
      {"reasoning p2", TimelinePart::Reasoning{std::nullopt, "x"}, 2, "context"},
      {"reasoning p3", TimelinePart::Reasoning{std::nullopt, "x"}, 3, none},
      {"reasoning p4", TimelinePart::Reasoning{std::nullopt, "x"}, 4, none},
      {"reasoning p5", TimelinePart::Reasoning{std::nullopt, "x"}, 5, "part"},
      {"unsupported", TimelinePart::Unsupported{}, 4, "part"},
      {"bash hidden p3", tool_part("bash", tool_state("completed")), 3, none},
      {"bash failed p3", tool_part("bash", tool_state("error")), 3, "part"},
      {"bash failed p2", tool_part("bash", tool_state("error")), 2, "context"},
      {"todowrite", tool_part("todowrite", tool_state("completed")), 0, none},
      {"todowrite failed", tool_part("todowrite", tool_state("error")), 0, "part"},
      {"question running", tool_part("question", tool_state("running")), 0, none},
      {"question streaming", tool_part("question", tool_state("streaming")), 2, none},
      {"question hidden p4 done", tool_part("question", tool_state("completed")), 4, "part"},
      {"question grouped p1 done", tool_part("question", tool_state("completed")), 1, "part"},
      {"read image", tool_part("read", tool_state("completed", R"({"path":"docs/logo.PNG"})")), 0, "part"},
      {"read text", tool_part("read", tool_state("completed", R"({"path":"src/notes.txt"})")), 0, "read"},
      {"read loaded",
       tool_part("read", tool_state("completed", R"({"path":"src/notes.txt"})", R"({"loaded":[1,"b.txt"]})")), 0,
       "part"},
      {"read loaded empty", tool_part("read", tool_state("completed", R"({"path":"a.txt"})", R"({"loaded":[]})")), 0,
       "read"},
      {"read loaded no strings",
       tool_part("read", tool_state("completed", R"({"path":"a.txt"})", R"({"loaded":[1,null]})")), 0, "read"},
      {"read loaded while running", tool_part("read", tool_state("running", R"({"path":"a"})", R"({"loaded":["x"]})")),
       0, "read"},
      {"read dot in directory", tool_part("read", tool_state("completed", R"({"path":"img.png/readme"})")), 0, "read"},
      {"read streaming image", tool_part("read", testing::streaming_state(R"({"path":"a.gif"})")), 0, "part"},
      {"read streaming cut", tool_part("read", testing::streaming_state(R"({"path":"a.gif)")), 0, "read"},
      {"read failed", tool_part("read", tool_state("error", R"({"path":"a.txt"})")), 0, "part"},
      {"read grouped p1", tool_part("read", tool_state("completed", R"({"path":"a.txt"})")), 1, "context"},
      {"apply_patch", tool_part("apply_patch", tool_state("completed")), 0, "part"},
      {"write", tool_part("write", tool_state("completed")), 0, "file"},
      {"edit", tool_part("edit", tool_state("completed")), 1, "file"},
      {"edit grouped p2", tool_part("edit", tool_state("completed")), 2, "context"},
      {"edit failed", tool_part("edit", tool_state("error")), 0, "part"},
      {"grep", tool_part("grep", tool_state("completed")), 0, "part"},
      {"grep p1", tool_part("grep", tool_state("completed")), 1, "context"},
      {"grep p9 reads row 1", tool_part("grep", tool_state("completed")), 9, "context"},
  };
  for (const Row& r : rows) EXPECT_EQ(part_group_key(r.part, r.preset), r.key) << r.what;
}

// Each row fixes one condition, and near misses sit beside the real ones: a "timeout" of 1 is not
// the boolean true, an "exit" of "2" is not a number, and an "error" of "yes" is not a boolean.
TEST(policy_table, ToolCallFailed) {
  struct Row {
    const char* tool;
    const char* status;
    const char* metadata;
    bool failed;
  };
  // The execute rows depend on tool_call_record_from_value. Status "pending" is not a known
  // status, and "input":3 is not an object, so neither entry becomes a record and the call is not
  // failed. A "toolCalls" that is an object instead of an array does not fail it either. The last
  // row shows that "error" in the metadata matters to execute but not to edit.
  const Row rows[] = {
      {"read", "error", "{}", true},
      {"shell", "completed", R"({"exit":0,"timeout":false})", false},
      {"shell", "completed", R"({"exit":2})", true},
      {"shell", "completed", R"({"exit":-1})", true},
      {"shell", "completed", R"({"exit":0.0})", false},
      {"shell", "completed", R"({"exit":"2"})", false},
      {"shell", "completed", R"({"timeout":true})", true},
      {"shell", "completed", R"({"timeout":1})", false},
      {"shell", "running", R"({"exit":1})", false},
      {"bash", "completed", R"({"exit":1})", false},  // only "shell" is checked
      {"execute", "completed", R"({"error":true})", true},
      {"execute", "completed", R"({"error":"yes"})", false},
      {"execute", "completed", R"({"toolCalls":[{"tool":"read","status":"pending"}]})", false},
      {"execute", "completed", R"({"toolCalls":[{"tool":"read","status":"completed"},{"tool":"read","status":"error"}]})",
       true},
      {"execute", "completed", R"({"toolCalls":[{"tool":"read","status":"error","input":3}]})", false},
      {"execute", "completed", R"({"toolCalls":{"tool":"read","status":"error"}})", false},
      {"edit", "completed", R"({"error":true})", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(tool_call_failed(r.tool, tool_state(r.status, "{}", r.metadata)), r.failed) << r.tool << " " << r.metadata;

  // A NaN exit is not zero. The reader gives no NaN, so it is built by hand.
  ToolPartState nan_exit = tool_state("completed");
  nan_exit.metadata = k7_json::JsonValue::object({{"exit", k7_json::JsonValue::of_double(std::nan(""))}});
  // NaN == 0.0 is false, so the negated test reports a failure. Rewriting it as a plain comparison
  // such as greater than zero would lose this case.
  EXPECT_TRUE(tool_call_failed("shell", nan_exit));
}

// Covers the streamed form, where the input is raw text that may be cut anywhere, and then the
// cases where the input is not such a text.
TEST(policy_table, EffectiveInput) {
  struct Row {
    const char* raw;
    // Null means the value is too deep to spell out; the loop then only checks that the key "a" is
    // there.
    const char* expected;
  };
  // 127 nested arrays, one short of the limit, leave room for the object around them: 1 + 127 is
  // 128 levels. One more array makes 129, which has to come back as an empty object.
  std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const std::string at_limit = "{\"a\":" + deep_ok + "}";                      // 128 levels
  const std::string past_limit = "{\"a\":[" + deep_ok + "]}";                  // 129 levels
  // The closing brace gets this past the cheap last-byte check, so the parser itself has to refuse
  // 100000 open brackets without failing the caller.
  const std::string storm = std::string(100000, '[') + "}";                    // ends in "}", fails to parse
  // Some rows hold pointers into the strings above, which therefore have to be declared first and
  // stay unchanged while the rows are used.
  const Row rows[] = {
      {R"({"command":"ls"})", R"({"command":"ls"})"},
      {"{\"command\":\"ls\"}\n  ", R"({"command":"ls"})"},
      {R"({"command":"l)", "{}"},
      {R"({"command":"ls")", "{}"},
      {R"(["x"])", "{}"},
      {"", "{}"},
      {at_limit.c_str(), nullptr},
      {past_limit.c_str(), "{}"},
      {storm.c_str(), "{}"},
  };
  for (const Row& r : rows) {
    const k7_json::JsonValue v = effective_input(testing::streaming_state(r.raw));
    // An object is required for every row, the rejected ones included, because callers look up
    // keys in the result without asking whether parsing worked.
    ASSERT_TRUE(v.is_object()) << r.raw;
    if (r.expected)
      EXPECT_TRUE(k7_json::equal_by_value(v, json(r.expected))) << r.raw;
    else
      EXPECT_TRUE(v.contains("a"));
  }
  // A streaming input that is not a string gives an empty object; other
  // statuses keep the input as it is.
  EXPECT_EQ(effective_input(tool_state("streaming", R"({"a":1})")).size(), 0u);
  // Once the call is no longer streaming the input is not forced into an object, so an array comes
  // back as an array.
  EXPECT_TRUE(effective_input(tool_state("running", "[1]")).is_array());
}

TEST(policy_table, Records) {
  // The record holds its own strings, so it can be used after the JSON parsed for the call is
  // gone.
  auto record = [](const char* text) { return tool_call_record_from_value(json(text)); };
  EXPECT_FALSE(record(R"({"tool":"read","status":"pending"})"));
  EXPECT_FALSE(record(R"({"tool":1,"status":"error"})"));
  EXPECT_FALSE(record(R"({"status":"error"})"));
  // Here "input" is present but null, which rejects the record. The bare record below leaves the
  // key out and is accepted.
  EXPECT_FALSE(record(R"({"tool":"read","status":"error","input":null})"));
  // A lookup in an array reads as missing, so there is neither tool nor status and the result is
  // none, not an error.
  EXPECT_FALSE(record(R"([1])"));

  auto bare = record(R"({"tool":"read","status":"running"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (ToolCallRecord{"read", "running", {}, {}}));
  EXPECT_EQ(nested_call_label(*bare), "read");

  // Five entries of different kinds show how the two lists differ. The arguments keep the string,
  // the number and the boolean, three texts, while input_fields keeps all five, including the null
  // and the object.
  auto full = record(R"({"tool":"grep","status":"completed","input":{"pattern":"a  b\nc","n":3,"x":null,"opts":{"n":1},"on":true}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->arguments, (std::vector<std::string>{"pattern=a b c", "n=3", "on=true"}));
  // The size is asserted before the elements are read by index, so a short list ends the test
  // instead of reading past its end.
  ASSERT_EQ(full->input_fields.size(), 5u);
  // The double space and the line break are kept here, whereas the same value in the arguments is
  // collapsed to "a b c".
  EXPECT_EQ(full->input_fields[0], (std::pair<std::string, std::string>{"pattern", "a  b\nc"}));
  EXPECT_EQ(full->input_fields[2].second, "null");
  EXPECT_EQ(full->input_fields[3].second, "{\n  \"n\": 1\n}");
  EXPECT_EQ(nested_call_label(*full), "grep [pattern=a b c, n=3, on=true]");

  // Neither record has failed, so the label comes from the last one.
  std::vector<ToolCallRecord> records = {*bare, *full};
  EXPECT_EQ(focus_call_label(records), "grep [pattern=a b c, n=3, on=true]");
  // Now the first record has failed and wins over the later completed one. It has no arguments, so
  // its label is the tool name without brackets.
  records[0].status = "error";
  EXPECT_EQ(focus_call_label(records), "read");
  EXPECT_EQ(focus_call_label({}), "");
  EXPECT_GT(full->heap_size(), 0u);
}

TEST(policy_table, ValueDisplayText) {
  struct Row {
    const char* value;
    std::optional<std::string> text;
  };
  // The second row mixes a no-break space, an ideographic space, a vertical tab and U+0085: each
  // becomes a plain space, and those at the ends stay because nothing is trimmed. Numbers show the
  // writer's form, not the source text: 1e2 comes out as 100.0, while 3 and 3.0 stay apart.
  const Row rows[] = {
      {"\"a  b\\n c\"", "path=a b c"},
      {"\"\\u00A0a\\u3000b\\u000Bc\\u0085\"", "path= a b c "},
      {"\"\"", "path="},
      {"3", "path=3"},
      {"3.0", "path=3.0"},
      {"1e2", "path=100.0"},
      {"-2", "path=-2"},
      {"false", "path=false"},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(value_display_text("path", json(r.value)), r.text) << r.value;
}

TEST(policy_table, ImageExtensions) {
  for (const char* yes : {"png", "PNG", "jpg", "jpeg", "JpEg", "gif", "webp", "avif", "svg", "bmp", "ico"})
    EXPECT_TRUE(is_image_extension(yes)) << yes;
  // Several of these have an allowed length and fail only in the comparison: ".png" and "png "
  // have four characters, and so do "tiff" and "heic". "pn" and "jpegs" are stopped by the length
  // check.
  for (const char* no : {"", "pn", "tiff", "jpegs", "txt", ".png", "png ", "heic"}) EXPECT_FALSE(is_image_extension(no)) << no;
}

TEST(policy_table, FileNameOf) {
  // Both separators count within one path, so "x/y\z" gives "z". A trailing separator is cut
  // before the search, so "src/dir/" gives "dir"; when nothing but separators is there, nothing is
  // left.
  const std::pair<const char*, const char*> rows[] = {
      {"src/a.txt", "a.txt"}, {"a.txt", "a.txt"},       {"src/dir/", "dir"},     {"C:\\p\\b.rs", "b.rs"},
      {"x/y\\z", "z"},        {"", ""},                 {"///", ""},             {"\\", ""},
      {"/a", "a"},
  };
  for (const auto& [path, name] : rows) EXPECT_EQ(file_name_of(path), name) << path;
}

// The directory text joins directly to a file name, so every expected value is either empty or
// ends in "/".
TEST(policy_paths, DisplayPath) {
  struct Row {
    // No root and an empty root are separate cases here, and both leave the directory unshortened.
    std::optional<std::string> root;
    const char* path;
    const char* shown;
  };
  const std::optional<std::string> none;
  // The first four rows differ only in the root's trailing slash and in whether the file lies
  // directly in the root. Without the slash the shown text keeps a leading one, "/src/" or "/";
  // with it the result is "src/" or empty. The "project" row guards against matching half a
  // component. A name without a directory shows "/", the same as "/a.txt".
  const Row rows[] = {
      {"/home/u/proj", "/home/u/proj/src/a.txt", "/src/"},
      {"/home/u/proj", "/home/u/proj/a.txt", "/"},
      {"/home/u/proj/", "/home/u/proj/src/a.txt", "src/"},
      {"/home/u/proj/", "/home/u/proj/a.txt", ""},
      {"/home/u/proj", "/home/u/project/a.txt", "/home/u/project/"},
      {"/home/u/proj", "/elsewhere/a.txt", "/elsewhere/"},
      {none, "a.txt", "/"},
      {none, "C:\\proj\\src\\a.txt", "C:/proj/src/"},
      {none, "", ""},
      {none, "/a.txt", "/"},
      {none, "src/dir/", "src/"},
      {"", "x/a.txt", "x/"},
      {"/", "/x/a.txt", "/x/"},
      {"\\", "/x/a.txt", "/x/"},
      // Windows roots: compared in their "/" form, the drive letter in any case.
      {"C:\\proj", "C:\\proj\\src\\a.txt", "/src/"},
      {"c:\\proj", "C:\\proj\\src\\a.txt", "/src/"},
      {"C:\\proj\\", "C:\\proj\\src\\a.txt", "src/"},
      {"C:\\proj", "C:\\proj\\a.txt", "/"},
      {"C:\\proj\\", "c:\\proj\\a.txt", ""},
      {"C:\\proj", "D:\\proj\\a.txt", "D:/proj/"},
      {"C:\\proj", "C:\\Proj\\a.txt", "C:/Proj/"},  // only the drive letter ignores case
  };
  for (const Row& r : rows) {
    // A fresh options object for each row keeps one row's root from reaching the next.
    PresentationOptions options;
    options.root = r.root;
    EXPECT_EQ(display_path(options, r.path), r.shown) << (r.root ? *r.root : "(none)") << " " << r.path;
  }
}

}  // namespace
}  // namespace policy
