/*
 * Checks how a JSON content entry of an assistant message turns into a text, reasoning or tool
 * part, how a whole content list is decoded, and how text entries are numbered. The table rows are
 * parsed, decoded and turned back into text for comparison. A failed decode is written as "error:
 * " plus its message, so both outcomes fit one column. The last test leaves the tables and looks
 * at copying, comparing and moving a decoded tool part.
 */
#include "client/k7_engine/assistant_part.hpp"

#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_engine/tests/json_fixture.hpp"

namespace k7_engine {
namespace {

using fixture::parse;
using fixture::shown;

using k7_json::parse_json;
using k7_json::to_json_text;

// The comparison is on the exact text, so member order and left-out members count as much as the
// values.
struct PartRow {
  const char* input;
  const char* want;
};

// Reasoning is finished as soon as time is an object with a completed member, whatever its value:
// null and false both give true. An empty time, no time, or the array ["completed"] gives false.
// An empty text is accepted, but a missing text or a number in its place fails. Type names are
// matched with case, so "Text" is unsupported.
TEST(AssistantPartTest, TextAndReasoning) {
  const PartRow rows[] = {
      {R"({"type":"text","text":"hi","time":{"completed":1}})", R"({"kind":"text","text":"hi"})"},
      {R"({"type":"text","text":""})", R"({"kind":"text","text":""})"},
      {R"({"type":"text"})", "error: Engine JSON missing string text"},
      {R"({"type":"reasoning","text":"r","time":{"completed":null}})",
       R"({"kind":"reasoning","text":"r","finished":true})"},
      {R"({"type":"reasoning","text":"r","time":{"completed":false}})",
       R"({"kind":"reasoning","text":"r","finished":true})"},
      {R"({"type":"reasoning","text":"r","time":{}})", R"({"kind":"reasoning","text":"r","finished":false})"},
      {R"({"type":"reasoning","text":"r"})", R"({"kind":"reasoning","text":"r","finished":false})"},
      {R"({"type":"reasoning","text":"r","time":["completed"]})", R"({"kind":"reasoning","text":"r","finished":false})"},
      {R"({"type":"reasoning","text":5})", "error: Engine JSON missing string text"},
      {R"({"text":"x"})", "error: Engine JSON missing string type"},
      {R"({"type":null})", "error: Engine JSON missing string type"},
      {R"({"type":"image"})", "error: Unsupported Engine assistant content: image"},
      {R"({"type":"Text","text":"x"})", "error: Unsupported Engine assistant content: Text"},
  };
  for (const auto& row : rows) EXPECT_EQ(shown(decode_assistant_part(parse(row.input))), row.want) << row.input;
}

// The status decides what input must be: streaming takes a text, which may be half-written JSON
// such as {"cm, and rejects an object, while completed rejects a text and running rejects null.
// Absent content becomes [] and absent metadata {}, yet null metadata stays null and null content
// fails. An error object reads as "T: M", the text "boom" as "Error: boom", and null as a fixed
// failure text. The status is checked before the input, so a call without state reports the
// status.
TEST(AssistantPartTest, ToolCalls) {
  const PartRow rows[] = {
      {R"({"type":"tool","id":"call_1","name":"bash","state":{"status":"completed","input":{"cmd":"ls"},
           "content":[{"type":"text","text":"out"},7],"metadata":{"exit":0},"error":{"message":"M","type":"T"}}})",
       R"({"kind":"tool","id":"call_1","name":"bash","state":{"status":"completed","input":{"cmd":"ls"},)"
       R"("content":[{"type":"text","text":"out"},7],"metadata":{"exit":0},"error":"T: M"}})"},
      {R"({"type":"tool","id":"c","name":"n","state":{"status":"streaming","input":"{\"cm"}})",
       R"({"kind":"tool","id":"c","name":"n","state":{"status":"streaming","input":"{\"cm","content":[],"metadata":{}}})"},
      {R"({"type":"tool","id":"c","name":"n","state":{"status":"running","input":{},"error":null,"metadata":null}})",
       R"({"kind":"tool","id":"c","name":"n","state":{"status":"running","input":{},"content":[],"metadata":null,)"
       R"("error":"Error: Engine execution failed"}})"},
      {R"({"type":"tool","id":"c","name":"n","state":{"status":"error","input":{},"error":"boom"}})",
       R"({"kind":"tool","id":"c","name":"n","state":{"status":"error","input":{},"content":[],"metadata":{},"error":"Error: boom"}})"},
      {R"({"type":"tool","id":"c","name":"n","state":{"status":"Running","input":{}}})",
       "error: Unsupported Engine tool status: Running"},
      {R"({"type":"tool","id":"c","name":"n","state":{"status":"pending","input":{}}})",
       "error: Unsupported Engine tool status: pending"},
      {R"({"type":"tool","id":"c","name":"n","state":{"input":{}}})", "error: Engine JSON missing string status"},
      {R"({"type":"tool","id":"c","name":"n"})", "error: Engine JSON missing string status"},
      {R"({"type":"tool","id":"c","name":"n","state":{"status":"streaming","input":{}}})",
       "error: Invalid Engine tool input"},
      {R"({"type":"tool","id":"c","name":"n","state":{"status":"completed","input":"x"}})",
       "error: Invalid Engine tool input"},
      {R"({"type":"tool","id":"c","name":"n","state":{"status":"running","input":null}})",
       "error: Invalid Engine tool input"},
      // A missing input is reported before the id is looked at.
      {R"({"type":"tool","state":{"status":"running"}})", "error: Engine tool missing input"},
      {R"({"type":"tool","name":"n","state":{"status":"running","input":{}}})", "error: Engine JSON missing string id"},
      {R"({"type":"tool","id":"c","state":{"status":"running","input":{}}})", "error: Engine JSON missing string name"},
      {R"({"type":"tool","id":"c","name":"n","state":{"status":"running","input":{},"content":{}}})",
       "error: Engine JSON missing array content"},
      {R"({"type":"tool","id":"c","name":"n","state":{"status":"running","input":{},"content":null}})",
       "error: Engine JSON missing array content"},
  };
  for (const auto& row : rows) EXPECT_EQ(shown(decode_assistant_part(parse(row.input))), row.want) << row.input;
}

// The parts keep their order, and the first entry that fails decides the result: image is
// reported, the later bogus is not, and the good text part before them is not returned.
TEST(AssistantPartTest, WholeContent) {
  const PartRow rows[] = {
      {R"({"content":[{"type":"text","text":"a"},{"type":"reasoning","text":"b"}]})",
       R"([{"kind":"text","text":"a"},{"kind":"reasoning","text":"b","finished":false}])"},
      {R"({"content":[]})", "[]"},
      {R"({"content":[{"type":"text","text":"a"},{"type":"image"},{"type":"bogus"}]})",
       "error: Unsupported Engine assistant content: image"},
      {R"({"content":{}})", "error: Engine JSON missing array content"},
      {R"({})", "error: Engine JSON missing array content"},
  };
  for (const auto& row : rows) {
    auto r = decode_assistant_content(parse(row.input));
    std::string got;
    if (!r) {
      got = "error: " + r.error();
    } else {
      std::vector<JsonValue> parts;
      for (const auto& p : *r) parts.push_back(to_json(p));
      got = to_json_text(JsonValue::array(std::move(parts)));
    }
    EXPECT_EQ(got, row.want) << row.input;
  }
}

// Only entries of type text take a number, so the tool and reasoning entries between a, b and c
// leave them at 0, 1 and 2. Unlike the part decoder, this one skips unknown, missing and non-text
// types without an error. A text entry without a readable text still fails the whole call, and an
// input that is no array gives no texts.
TEST(AssistantPartTest, TextOrdinals) {
  const PartRow rows[] = {
      {R"([{"type":"text","text":"a"},{"type":"tool"},{"type":"text","text":"b"},{"type":"reasoning"},{"type":"text","text":"c"}])",
       "0=a 1=b 2=c"},
      {R"([{"type":"image"},{"text":"no type"},{"type":5,"text":"x"},{"type":"text","text":"a"}])", "0=a"},
      {R"([{"type":"text","text":"a"},{"type":"text","text":null},{"type":"text"}])",
       "error: Engine JSON missing string text"},
      {R"([])", ""},
      {R"({"type":"text","text":"a"})", ""},
  };
  for (const auto& row : rows) {
    auto r = text_parts_by_ordinal(parse(row.input));
    std::string got;
    if (!r) {
      got = "error: " + r.error();
    } else {
      // A space goes only between pairs, so an empty result stays the empty text that the last two
      // rows want.
      for (const auto& [ordinal, text] : *r) got += (got.empty() ? "" : " ") + std::to_string(ordinal) + "=" + text;
    }
    EXPECT_EQ(got, row.want) << row.input;
  }
}

TEST(AssistantPartTest, PartsCopyAndMoveAsValues) {
  // A move that cannot throw lets std::vector move its parts when it grows; a copyable type
  // without that promise would be copied.
  static_assert(std::is_copy_constructible_v<AssistantPart> && std::is_nothrow_move_constructible_v<AssistantPart>);
  auto decoded = decode_assistant_part(
      parse(R"({"type":"tool","id":"c","name":"n","state":{"status":"running","input":{"a":1}}})"));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  AssistantPart copy = *decoded;
  EXPECT_TRUE(copy == *decoded);
  // The copy owns its own call: changing it leaves the original alone.
  std::get<ToolPart>(copy).call->name = "other";
  // The name is reached through the call member's arrow, so a target shared by both parts would
  // show "other" here.
  EXPECT_EQ(std::get<ToolPart>(*decoded).call->name, "n");
  EXPECT_FALSE(copy == *decoded);

  AssistantPart moved = std::move(copy);
  EXPECT_EQ(std::get<ToolPart>(moved).call->name, "other");
  copy = moved;  // a moved-from part can be assigned again
  EXPECT_TRUE(copy == moved);
}

}  // namespace
}  // namespace k7_engine
