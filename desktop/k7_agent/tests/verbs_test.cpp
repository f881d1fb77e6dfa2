// The thirteen verbs over the fixture screen: frames, clock, results, exact
// errors and what the interface shows afterwards.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_agent/tests/agent_harness.hpp"

namespace k7_agent::testing {
namespace {

using k7_json::JsonRef;

// Runs the agent's verbs on the fixture screen and compares the result line, the frames run, the
// clock and what is painted afterwards. The table test does this from VerbRow entries, with
// shows() and field_is() making the usual follow-up checks; a row gets its own Fixture, so rows do
// not affect each other and can be reordered. The later tests cover what a row cannot hold:
// several steps watched on one fixture, whole lines, the modifier parser called directly, and the
// file that tree writes.
constexpr std::uint64_t kAnyFrames = ~std::uint64_t{0};

// name is used only in failure traces. error is compared only when ok is false. after runs for
// passing and failing rows alike and may be empty.
struct VerbRow {
  const char* name;
  std::vector<const char*> before;  // steps run first (each must pass)
  const char* step;
  bool ok;
  std::uint64_t frames;
  std::string error;            // exact; or a prefix when it ends in "{"
  std::function<void(Fixture&, JsonRef line)> after = {};
};

// The text is captured by value because the returned check is stored in the table and runs long
// after the argument is gone.
std::function<void(Fixture&, JsonRef)> shows(std::string text) {
  return [text](Fixture& f, JsonRef) { EXPECT_TRUE(f.painted(text)) << text; };
}
// Compares the JSON text, so number format and key order count: a scale of 4 has to read 4.0.
std::function<void(Fixture&, JsonRef)> field_is(std::string key, std::string json) {
  return [key, json](Fixture&, JsonRef line) { EXPECT_EQ(text_of(line.get(key)), json) << key; };
}

TEST(AgentVerbs, Table) {
  // The frame counts follow simple sums. A click costs 4 frames plus 2 for each press: 6, 8 and 10
  // for one, two and three. A drag costs 6 plus its steps, so 14 means the default is 8, steps 0
  // counts as 1 and gives 7, and steps 500 is capped at 120 and gives 126. An advance runs enough
  // frames to cover the time: 16.67 ms is just over one frame of 16.667 ms and takes 2. A change
  // to a verb's frame sequence has to be carried through all its rows.
  const std::vector<VerbRow> rows = {
      {"click twice", {}, R"({"click":"Send","count":2})", true, 8, "", shows("Send clicked 2")},
      {"count 9 clicks three times", {}, R"({"click":"Send","count":9})", true, 10, "", shows("Send clicked 3")},
      {"count 0 clicks once", {}, R"({"click":"Send","count":0})", true, 6, "", shows("Send clicked 1")},
      {"count 2.0 is absent", {}, R"({"click":"Send","count":2.0})", true, 6, "", shows("Send clicked 1")},
      {"click reports target and point", {}, R"({"click":"Corner"})", true, 6, "", field_is("at", "[40.0,15.0]")},
      {"visible Save wins", {}, R"({"click":"Save"})", true, 6, "", field_is("at", "[123.3,62.0]")},
      {"nth past the visible ones", {}, R"({"click":{"label":"Save","nth":1}})", false, 0,
       R"(no element 1 for {"label":"Save","nth":1})"},
      {"hover checks the button", {}, R"({"hover":"Send","button":"left"})", false, 0, "unknown button left"},
      {"modifiers not an array after one frame", {}, R"({"click":"Send","modifiers":"shift"})", false, 1,
       "modifiers must be an array"},
      {"unknown modifier", {}, R"({"click":"Send","modifiers":["Shift"]})", false, 1,
       R"(unknown modifier "Shift")"},
      {"disabled", {}, R"({"click":"Delete"})", false, 0, "element is disabled: {"},
      {"edge is visible but not on screen", {}, R"({"click":"Edge"})", false, 0, "element is not on screen: {"},
      {"row under the list's edge", {}, R"({"click":"Row 12"})", false, 0, "element is not on screen: {"},
      {"nothing matches", {}, R"({"click":"Trash"})", false, 0, R"(no element matches "Trash")"},
      {"ambiguous", {}, R"({"click":{"label_contains":"Row "}})", false, 0, R"(10 elements match {"label_contains":"Row "}; add role or nth: [{)"},
      {"url captured", {}, R"({"click":"Open docs"})", true, 6, "", field_is("urls", R"(["https://example.com/docs"])")},
      {"copy captured", {}, R"({"click":"Copy greeting"})", true, 6, "", field_is("copied", R"(["hello from the fixture"])")},
      {"switch toggles", {}, R"({"click":"Wrap lines"})", true, 6, "",
       [](Fixture& f, JsonRef) {
         // The element is looked up again after the click, because the target in the result line
         // is not where this check takes its state from.
         auto n = agent_resolve(f.d, parse(R"("Wrap lines")"));
         ASSERT_TRUE(n.has_value());
         EXPECT_EQ(n->toggled, true);
       }},
      {"hover", {}, R"({"hover":"Send"})", true, 4, "", field_is("at", "[39.8,62.0]")},
      {"tooltip after its delay", {R"({"hover":"Send"})"}, R"({"advance_ms":400})", true, 24, "",
       shows("Sends the message")},
      {"type needs a string", {}, R"({"type":5})", false, 0, "type needs a string"},
      {"type into the field", {R"({"click":"Message"})"}, R"({"type":"héllo \"x\""})", true, 4, "",
       field_is("focus", R"({"id":"de5044bf","role":"TextInput","parent":"ca587972","label":"Message","value":"héllo \"x\"","rect":[28.0,128.0,236.0,20.0],"visible":true,"clickable":true,"focusable":true})")},
      {"enter submits", {R"({"click":"Message"})", R"({"type":"hello"})"}, R"({"key":"Enter"})", true, 5, "",
       [](Fixture& f, JsonRef line) {
         EXPECT_TRUE(f.painted("Submitted: hello"));
         // The runner's golden lines show the empty Message field without a value key, so the
         // missing key here means that no text is left after the submit.
         EXPECT_FALSE(line.get("focus").contains("value"));
       }},
      {"key needs a name", {}, R"({"key":5})", false, 0, R"(key needs a key name such as "Enter")"},
      {"key names are case-sensitive", {}, R"({"key":"enter"})", false, 0, "unknown key enter"},
      {"F13 is a name", {}, R"({"key":"F13"})", true, 5, ""},
      {"punctuation", {}, R"({"key":","})", true, 5, ""},
      {"Insert", {}, R"({"key":"Insert","modifiers":["cmd"]})", true, 5, ""},
      {"key checks modifiers before any frame", {}, R"({"key":"Enter","modifiers":"shift"})", false, 0,
       "modifiers must be an array"},
      {"scroll at the centre", {}, R"({"scroll":[0,-120]})", true, 32, "", field_is("at", "[640.0,400.0]")},
      {"scroll where the click was", {R"({"click":"Send"})"}, R"({"scroll":[0,-120]})", true, 32, "",
       field_is("at", "[39.8,62.0]")},
      {"scroll at a point is refused", {}, R"({"scroll":[0,1],"at":[10,10]})", false, 0,
       "selector must be a label string or an object"},
      {"scroll needs two numbers", {}, R"({"scroll":[0]})", false, 0, "scroll needs [dx, dy] in points"},
      {"scroll beyond a float", {}, R"({"scroll":[0,1e39]})", false, 0, "scroll needs [dx, dy] in points"},
      {"long turn reaches the end", {}, R"({"scroll":[0,-5000],"at":"Row 0"})", true, 32, "",
       [](Fixture& f, JsonRef) {
         auto row = agent_resolve(f.d, parse(R"("Row 49")"));
         ASSERT_TRUE(row.has_value()) << row.error();
         EXPECT_TRUE(row->visible);
         // Before the scroll the label Save resolves to the single visible match. Once the list
         // has moved, a second one is in view and the label alone is ambiguous.
         auto save = agent_resolve(f.d, parse(R"("Save")"));
         ASSERT_FALSE(save.has_value());
         EXPECT_TRUE(save.error().starts_with("2 elements match")) << save.error();
       }},
      {"drag a point", {}, R"({"drag":{"from":[620,100],"to":[720,100]}})", true, 14, "", shows("Dragged 100 0")},
      {"steps 0 moves once", {}, R"({"drag":{"from":[620,100],"to":[620,150]},"steps":0})", true, 7, "",
       shows("Dragged 0 50")},
      {"steps 500 is 120", {}, R"({"drag":{"from":[620,100],"to":[600,100]},"steps":500})", true, 126, "",
       shows("Dragged -20 0")},
      {"drag needs both ends", {}, R"({"drag":{"from":[1,1]}})", false, 0, "drag needs from and to"},
      {"drag needs an object", {}, R"({"drag":[1,1]})", false, 0, "drag needs from and to"},
      {"drag to an end off screen", {}, R"({"drag":{"from":"Drag me","to":"Edge"}})", false, 0,
       "element is not on screen: {"},
      {"resize below", {}, R"({"resize":[199,500]})", false, 0, "resize must be between 200 and 8192 points"},
      {"resize limits", {}, R"({"resize":[200,8192]})", true, 3, "", field_is("size", "[200.0,8192.0]")},
      {"resize one number", {}, R"({"resize":[300]})", false, 0, "resize needs [width, height] in points"},
      {"resize beyond a float", {}, R"({"resize":[1e39,300]})", false, 0, "resize needs [width, height] in points"},
      {"scale low", {}, R"({"scale":0.5})", true, 3, "", field_is("scale", "0.5")},
      {"scale high", {}, R"({"scale":4})", true, 3, "", field_is("scale", "4.0")},
      {"scale widened", {}, R"({"scale":1.1})", true, 3, "", field_is("scale", "1.100000023841858")},
      {"scale text", {}, R"({"scale":"2"})", false, 0, "scale needs a number"},
      {"scale beyond a float", {}, R"({"scale":1e39})", false, 0, "scale must be between 0.5 and 4"},
      {"advance a little", {}, R"({"advance_ms":16.67})", true, 2, ""},
      {"advance a second", {}, R"({"advance_ms":1000})", true, 60, ""},
      {"advance 4150 runs 250", {}, R"({"advance_ms":4150})", true, 250, ""},
      {"advance negative", {}, R"({"advance_ms":-1})", false, 0, "advance_ms needs 0..600000"},
      {"advance too far", {}, R"({"advance_ms":600001})", false, 0, "advance_ms needs 0..600000"},
      {"wait gives up at once", {}, R"({"wait":"Done","timeout_ms":0})", false, 0,
       R"(timed out after 0 ms waiting for "Done" to appear)"},
      // It holds at the first look: no frame runs. "waited_ms" is the wall
      // clock's, which a loaded machine can move while the tree is searched.
      {"wait already holds", {}, R"({"wait":"Send","timeout_ms":0})", true, 0, "",
       [](Fixture&, JsonRef line) { EXPECT_TRUE(line.get("waited_ms").as_unsigned().has_value()) << text_of(line); }},
      {"wait counts hidden matches", {}, R"({"wait":"Row 12","gone":true,"timeout_ms":0})", false, 0,
       R"(timed out after 0 ms waiting for "Row 12" to disappear)"},
      // "Ready" is painted after a second of the frames' clock; wait's time-out
      // is real time, and a busy machine may take longer than the default ten
      // seconds for those sixty frames: the time-out is not what this row tests.
      {"wait for a painted text", {}, R"({"wait":{"text":"Ready"},"timeout_ms":600000})", true, kAnyFrames, "",
       shows("Ready")},
      {"find is exact", {}, R"({"find":{"label":"send"}})", true, 0, "", field_is("matches", "[]")},
      {"find a painted text", {R"({"click":"Send","count":2})"}, R"({"find":{"text":"Send clicked 2"}})", true, 0, "",
       field_is("matches", R"([{"id":"0","role":"PaintedText","label":"Send clicked 2","rect":[16.0,84.0,90.5,15.7],"visible":true}])")},
      {"tree true is tree {}", {}, R"({"tree":true})", true, 0, "", field_is("focus", "null")},
      {"snap without a renderer", {}, R"({"snap":"x.png"})", false, 0,
       "offscreen renderer not started: the script has no snap step"},
      {"snap needs a path", {}, R"({"snap":5})", false, 0, "snap needs a PNG path"},
  };
  for (const VerbRow& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    // A setup step that fails ends the whole test here, since the row's result would mean nothing.
    for (const char* b : row.before) ASSERT_TRUE(f.run(b).get("ok").as_bool().value_or(false)) << b;
    // Read after the setup steps, so that advanced_ms is compared with the time of the tested step
    // alone.
    const double clock_before = f.d.clock;
    const k7_json::JsonValue line = f.run(row.step);
    EXPECT_EQ(line.get("ok").as_bool(), row.ok) << text_of(line);
    // The marker value skips the count for the row whose frames depend on how fast the machine is.
    if (row.frames != kAnyFrames) {
      EXPECT_EQ(line.get("frames").as_unsigned(), row.frames) << text_of(line);
    }
    // Rounded to the nearest millisecond: the first frame, 16.67 ms, reads 17.
    const auto clock_ms = static_cast<std::uint64_t>(std::llround(f.d.clock * 1000));
    EXPECT_EQ(line.get("clock_ms").as_unsigned(), clock_ms);
    EXPECT_EQ(line.get("advanced_ms").as_unsigned(),
              static_cast<std::uint64_t>(std::llround((f.d.clock - clock_before) * 1000)));
    if (!row.ok) {
      const std::string error(line.get("error").as_string().value_or(""));
      // A closing brace opener marks a prefix, because the JSON of an element follows it in the
      // message and would tie the row to the layout.
      if (row.error.ends_with("{")) {
        EXPECT_TRUE(error.starts_with(row.error)) << error;
      } else {
        EXPECT_EQ(error, row.error);
      }
      // Holds for the failures in the table, but a failed tree or an unknown verb has no such
      // list; those cases belong in StepLines.
      EXPECT_TRUE(line.get("visible_controls").is_array());
    }
    if (row.after) row.after(f, line);
  }
}

TEST(AgentVerbs, ReadyOnlyAfterOneSecond) {
  Fixture f;
  // 900 ms are 54 frames. The second advance adds 12 more and goes past the one-second mark, so
  // the text must appear between the two.
  f.run(R"({"advance_ms":900})");  // the last frame ran at 0.9 s
  EXPECT_FALSE(f.painted("Ready"));
  f.run(R"({"advance_ms":200})");
  EXPECT_TRUE(f.painted("Ready"));
}

TEST(AgentVerbs, StepLines) {
  Fixture f;
  // Table order wins over key order; the first step without frames reads 17 ms.
  EXPECT_EQ(f.run(R"({"tree":{},"click":"Send"})").get("verb").as_string(), "tree");
  const auto first = f.run(R"({"find":"Send"})");
  EXPECT_EQ(first.get("frames").as_unsigned(), 0u);
  EXPECT_EQ(first.get("clock_ms").as_unsigned(), 17u);
  // The second argument is the step number that the line reports.
  EXPECT_EQ(text_of(f.run(R"({"Click":"Send"})", 0)),
            R"({"ok":false,"step":0,"verb":"unknown","error":"no known verb in {\"Click\":\"Send\"}"})");
  EXPECT_EQ(text_of(f.run(R"("click")", 3)),
            R"({"ok":false,"step":3,"verb":"unknown","error":"no known verb in \"click\""})");
  // A failed tree has no visible controls; other failures do (at most 40).
  const auto tree = f.run(R"({"tree":{"out":"/proc/no/such/dir/t.json"}})");
  // The fallback is true so that a line without ok fails this check; where success is expected the
  // fallback is false for the same reason.
  EXPECT_FALSE(tree.get("ok").as_bool().value_or(true));
  EXPECT_FALSE(tree.contains("visible_controls"));
  const auto miss = f.run(R"({"click":"Nope"})");
  // Checked with ASSERT because the loop below reads the list as an array of controls.
  ASSERT_TRUE(miss.get("visible_controls").is_array());
  EXPECT_LE(miss.get("visible_controls").size(), 40u);
  for (JsonRef n : miss.get("visible_controls").elements()) {
    EXPECT_TRUE(n.get("visible").as_bool().value_or(false));
    EXPECT_TRUE(n.get("clickable").as_bool().value_or(false));
    EXPECT_TRUE(n.contains("label"));
  }
}

TEST(AgentVerbs, ModifiersTable) {
  struct Row {
    const char* step;
    k7_gui::Modifiers mods;
    const char* error;
  };
  // cmd, command and control all set ctrl; option and alt both set alt. A missing list and an
  // empty one both mean no modifiers. The parser reads only the modifiers key, so these steps need
  // no verb.
  const Row rows[] = {
      {R"({})", {}, nullptr},
      {R"({"modifiers":[]})", {}, nullptr},
      {R"({"modifiers":["cmd"]})", {.ctrl = true}, nullptr},
      {R"({"modifiers":["command","shift","option"]})", {.ctrl = true, .shift = true, .alt = true}, nullptr},
      {R"({"modifiers":["control","alt"]})", {.ctrl = true, .alt = true}, nullptr},
      {R"({"modifiers":"shift"})", {}, "modifiers must be an array"},
      {R"({"modifiers":["meta"]})", {}, R"(unknown modifier "meta")"},
      {R"({"modifiers":[1]})", {}, "unknown modifier 1"},
  };
  for (const Row& r : rows) {
    auto m = agent_modifiers(parse(r.step));
    // A null error marks a row that must parse; its mods are compared only then.
    if (r.error) {
      ASSERT_FALSE(m.has_value()) << r.step;
      EXPECT_EQ(m.error(), r.error);
    } else {
      ASSERT_TRUE(m.has_value()) << r.step;
      EXPECT_EQ(*m, r.mods) << r.step;
      // No accepted name sets super, and meta is refused, not mapped to it.
      EXPECT_FALSE(m->super);
    }
  }
}

TEST(AgentVerbs, TreeOutFileIsIndented) {
  Fixture f;
  // Neither directory exists yet, so the step has to create both levels. The process id keeps
  // parallel test processes apart.
  const std::string path = ::testing::TempDir() + "agent-tree-" + std::to_string(::getpid()) + "/sub/t.json";
  const auto line = f.run(R"({"tree":{"out":")" + path + R"("}})");
  ASSERT_TRUE(line.get("ok").as_bool().value_or(false)) << text_of(line);
  EXPECT_EQ(line.get("out").as_string(), path);
  // Collected without a frame in between, so the count must match the one the step reported.
  const auto nodes = agent_collect_nodes(f.d, false, false);
  EXPECT_EQ(line.get("nodes").as_unsigned(), nodes.size());
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // The buffer takes at most 1 MiB and is then cut to the bytes read. A larger file would be
  // truncated and no longer parse below.
  std::string text(1 << 20, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  EXPECT_TRUE(text.starts_with("{\n  \"size\": [\n    1280.0,\n    800.0\n  ],\n  \"scale\": 2.0,\n  \"focus\": null,\n"
                               "  \"nodes\": [\n    {\n      \"id\": "))
      << text.substr(0, 200);
  EXPECT_FALSE(text.ends_with("\n"));
  // Parsing the file and writing it compactly again removes the indentation, so both sides can be
  // compared as text. The inline tree runs no frames, which keeps ids and rectangles the same.
  EXPECT_EQ(text_of(parse(text).get("nodes")), text_of(f.run(R"({"tree":{}})").get("nodes")));
  // Empty arrays and objects stay on one line, each level adds two spaces, and the control
  // character is escaped again on the way out.
  EXPECT_EQ(to_indented_json(parse(R"({"a":[],"b":{},"c":[{"d":"\u0001"}]})")),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    {\n      \"d\": \"\\u0001\"\n    }\n  ]\n}");
}

}  // namespace
}  // namespace k7_agent::testing
