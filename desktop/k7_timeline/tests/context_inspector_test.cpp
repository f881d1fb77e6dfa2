// Decoding the context inspector's captures: header, section titles and
// bodies, tool choice, errors, replies for another session, and the
// filter over the sections.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_timeline/context_inspector.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"

namespace k7_timeline {
namespace {

using Reply = k7_engine::EngineUpdate::ContextSnapshot;

// A reply has three outcomes: an error, a success holding no capture, and a success holding text.
// This builds the last, for session "ses_1".
Reply capture(std::string text) { return Reply{"ses_1", std::optional<std::string>(std::move(text))}; }

// The session must equal the one in capture(), since replies for another session are ignored.
ContextInspector inspecting() {
  ContextInspector i;
  i.session = "ses_1";
  i.open = true;
  return i;
}

// Keeps the section order, so comparing the result checks the order as well as the titles.
std::vector<std::string> titles(const ContextInspector& i) {
  std::vector<std::string> out;
  for (const auto& s : i.sections) out.push_back(s.title);
  return out;
}

// Each case starts from a new inspector and checks the complete result: header, titles, raw text,
// no error and a cleared filter.
TEST(context_inspector, ParsingTable) {
  struct Case {
    const char* name;
    std::string snapshot;
    std::string header;
    std::vector<std::string> titles;
  };
  // Fields absent from the snapshot appear as null. Present ones appear as JSON, so a string keeps
  // its quotes.
  const std::string no_header = "Model: null \u00b7 Request: null \u00b7 Captured at: null (Unix ms)";
  // Elements are numbered from 1 within their group and labelled by role, else by name. In the
  // full capture the third message has the number 7 as its role and no name, so its title is
  // "Messages 3 " with nothing after the space. Valid JSON of an unexpected shape, such as [1,2],
  // is no error: it yields no sections.
  const std::vector<Case> cases = {
      {"full capture",
       R"({"model":"m-1","requestID":"req_9","capturedAt":1700000000000,)"
       R"("system":[{"role":"system","content":"Be brief"}],)"
       R"("messages":[{"role":"user","content":"hi"},{"name":"n"},{"role":7}],)"
       R"("tools":[{"name":"bash"}],"toolChoice":"auto"})",
       "Model: \"m-1\" \u00b7 Request: \"req_9\" \u00b7 Captured at: 1700000000000 (Unix ms)",
       {"System instructions 1 system", "Messages 1 user", "Messages 2 n", "Messages 3 ", "Tool definitions 1 bash",
        "Tool choice"}},
      {"nameless element keeps its trailing space", R"({"system":[{"content":"x"}]})", no_header,
       {"System instructions 1 "}},
      {"null tool choice adds nothing", R"({"toolChoice":null})", no_header, {}},
      {"object tool choice", R"({"toolChoice":{"type":"tool"}})", no_header, {"Tool choice"}},
      {"groups that are not arrays add nothing", R"({"system":"x","messages":{},"tools":3})", no_header, {}},
      {"not an object", R"([1,2])", no_header, {}},
  };
  for (const auto& c : cases) {
    ContextInspector i = inspecting();
    // Filled beforehand so that the check below proves parsing clears it.
    i.filter = "old filter";
    parse_context_snapshot(i, capture(c.snapshot));
    EXPECT_EQ(i.header, c.header) << c.name;
    EXPECT_EQ(titles(i), c.titles) << c.name;
    // The text is kept exactly as received, even when no section came out of it.
    EXPECT_EQ(i.captured_json, c.snapshot) << c.name;
    EXPECT_FALSE(i.error) << c.name;
    EXPECT_EQ(i.filter, "") << c.name;
  }
}

TEST(context_inspector, SectionBodies) {
  ContextInspector i = inspecting();
  parse_context_snapshot(i, capture(R"({"messages":[{"role":"user","content":"Hi"}],"toolChoice":{"type":"auto"}})"));
  ASSERT_EQ(i.sections.size(), 2u);
  // Array elements are laid out with two-space indents, keeping their key order, while the tool
  // choice stays on one line.
  EXPECT_EQ(i.sections[0].body, "{\n  \"role\": \"user\",\n  \"content\": \"Hi\"\n}");
  EXPECT_EQ(i.sections[1].body, R"({"type":"auto"})");
}

// One inspector goes through the replies in turn, so each step also checks that the state left by
// the step before is replaced or, for ignored replies, kept.
TEST(context_inspector, ErrorsNothingCapturedAndOtherSessions) {
  ContextInspector i = inspecting();
  i.pending = true;
  parse_context_snapshot(i, capture("not json"));
  EXPECT_EQ(i.error, "Invalid context snapshot JSON");
  EXPECT_FALSE(i.captured_json);
  // Even a reply that can't be parsed ends the wait.
  EXPECT_FALSE(i.pending);

  parse_context_snapshot(i, Reply{"ses_1", std::unexpected(std::string("Capture expired"))});
  EXPECT_EQ(i.error, "Capture expired");

  // The request succeeded but its optional is empty, which is not an error.
  parse_context_snapshot(i, Reply{"ses_1", std::optional<std::string>()});
  EXPECT_TRUE(i.empty());

  // A late reply for the previous session leaves the new one's state alone.
  i.session = "ses_2";
  // An applied reply would clear this flag, so its staying true shows that the reply was ignored.
  i.pending = true;
  parse_context_snapshot(i, capture(R"({"system":[{"role":"system"}]})"));
  EXPECT_TRUE(i.pending);
  EXPECT_TRUE(i.empty());
  // No session inspected: nothing applies.
  i.session.reset();
  // "{}" is a valid snapshot, so only the unset session can be the reason it is ignored.
  parse_context_snapshot(i, capture("{}"));
  EXPECT_TRUE(i.empty());
}

TEST(context_inspector, DropKeepsSessionAndOpen) {
  ContextInspector i = inspecting();
  parse_context_snapshot(i, capture(R"({"tools":[{"name":"bash"}]})"));
  i.filter = "bash";
  i.pending = true;
  drop_context_snapshot(i);
  EXPECT_TRUE(i.empty());
  EXPECT_EQ(i.filter, "");
  EXPECT_FALSE(i.pending);
  EXPECT_EQ(i.session, "ses_1");
  EXPECT_TRUE(i.open);
}

// "grep" must find the title ending in "Grep", and "über" the body's "ÜBER", so case folding has
// to reach beyond ASCII.
TEST(context_inspector, FilterMatchesTitlesAndBodiesWithoutCase) {
  ContextInspector i = inspecting();
  parse_context_snapshot(i, capture(R"({"system":[{"role":"system","content":"Use ÜBER care"}],)"
                                    R"("tools":[{"name":"Grep"}]})"));
  ASSERT_EQ(i.sections.size(), 2u);
  const struct {
    std::string filter;  // lower-cased, as the window passes it
    // One flag per section, in order: the system instruction, then the tool.
    std::vector<bool> shown;
  } cases[] = {{"", {true, true}}, {"über", {true, false}}, {"grep", {false, true}},
               {"tool definitions", {false, true}}, {"nothing", {false, false}}};
  for (const auto& c : cases) {
    std::vector<bool> shown;
    for (const auto& s : i.sections) shown.push_back(section_matches(s, lowercase(c.filter)));
    EXPECT_EQ(shown, c.shown) << c.filter;
  }
}

}  // namespace
}  // namespace k7_timeline
