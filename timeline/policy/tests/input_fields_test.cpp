// The readers of tool inputs.
#include <gtest/gtest.h>

#include "timeline/policy/input_fields.hpp"
#include "timeline/policy/tests/part_fixtures.hpp"

namespace policy {
namespace {

using testing::json;
using Strings = std::vector<std::string>;

// Feeds small JSON literals to the tool input readers and compares the returned texts, order
// included. Input of the wrong shape, such as an array where an object is read, gives an empty
// result. Values of an unsuitable type are left out while their neighbours are kept, and an empty
// string still counts as a value.
TEST(tool_input_fields, QuestionsAndAnswers) {
  EXPECT_EQ(collect_string_fields(json(R"([{"question":"a"},{"q":"x"},{"question":2},"s",{"question":"b"}])"), "question"),
            (Strings{"a", "b"}));
  EXPECT_TRUE(collect_string_fields(json(R"({"question":"a"})"), "question").empty());
  // Four elements give two lists: "plain" is no list, and [1] and [] together leave only one empty
  // list.
  EXPECT_EQ(collect_answer_lists(json(R"([["a","b"],"plain",[1],[]])")),
            (std::vector<Strings>{{"a", "b"}, {}}));
  EXPECT_TRUE(collect_answer_lists(json("null")).empty());
}

TEST(tool_input_fields, CallFieldsAndRanges) {
  // The anchor comes first and without its key, even when empty. The others follow as key=value in
  // the order of the key list, and the boolean sheet is dropped.
  EXPECT_EQ(collect_call_fields(json(R"({"anchor":"","from":2,"to":"end","sheet":true})"), "anchor", {"sheet", "from", "to"}),
            (Strings{"", "from=2", "to=end"}));
  // A number is no anchor, yet it is accepted for the listed keys.
  EXPECT_EQ(collect_call_fields(json(R"({"anchor":3,"sheet":1.5})"), "anchor", {"sheet", "from", "to"}),
            (Strings{"sheet=1.5"}));
  // Here a numeric string does not count as a number, so "10" is dropped.
  EXPECT_EQ(collect_json_texts(json(R"({"offset":"10","limit":50})"), {"offset", "limit"}), (Strings{"limit=50"}));
  // 1e2 is a floating-point value and is written as 100.0, while the integer -1 keeps its form.
  EXPECT_EQ(collect_json_texts(json(R"({"offset":1e2,"limit":-1})"), {"offset", "limit"}),
            (Strings{"offset=100.0", "limit=-1"}));
  EXPECT_TRUE(collect_json_texts(json("[1]"), {"offset"}).empty());
}

TEST(tool_input_fields, SearchArguments) {
  const auto input = json(R"({"pattern":"","include":"*.txt"})");
  // With the flag set, grep leaves the pattern out and keeps include.
  EXPECT_EQ(collect_search_arguments(input, "grep", true), (Strings{"include=*.txt"}));
  EXPECT_EQ(collect_search_arguments(input, "grep", false), (Strings{"pattern=", "include=*.txt"}));
  EXPECT_EQ(collect_search_arguments(input, "glob", false), (Strings{"pattern="}));
  EXPECT_TRUE(collect_search_arguments(input, "list", false).empty());
  EXPECT_TRUE(collect_search_arguments(json(R"({"pattern":3})"), "glob", false).empty());
}

TEST(tool_input_fields, OtherArguments) {
  const auto input = json(R"({"path":"a","x":1,"y":null,"z":"q","w":true,"v":2})");
  // x, z and w fill the limit of 3, so v is cut off. The null y uses up no place.
  EXPECT_EQ(collect_other_arguments(input, kSubtitleKeys, 3), (Strings{"x=1", "z=q", "w=true"}));
  EXPECT_EQ(collect_other_arguments(json(R"({"e":"","a":[1],"o":{}})"), kSubtitleKeys, 3), (Strings{"e="}));
  EXPECT_TRUE(collect_other_arguments(json("\"text\""), kSubtitleKeys, 3).empty());
  // A repeated key counts once, at its first place, with its last value.
  EXPECT_EQ(collect_other_arguments(json(R"({"a":1,"b":2,"a":3})"), kSubtitleKeys, 3), (Strings{"a=3", "b=2"}));
  EXPECT_EQ(json_entry_skip_keys("query", json("\"x\""), kSubtitleKeys), std::nullopt);
}

TEST(tool_input_fields, ContentTexts) {
  ToolPartState s;
  s.content = {std::nullopt, "one", std::nullopt, "two"};
  EXPECT_EQ(collect_content_texts(s), (std::vector<std::string_view>{"one", "two"}));
}

TEST(tool_input_fields, SubcallFields) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Strings come back bare, without quotes; other values become JSON text, nested ones indented by
  // two spaces.
  EXPECT_EQ(collect_subcall_fields(json(R"({"path":"a.txt","opts":{"n":1}})")),
            (Pairs{{"path", "a.txt"}, {"opts", "{\n  \"n\": 1\n}"}}));
  EXPECT_EQ(collect_subcall_fields(json(R"({"a":null,"b":[],"c":"q\"","d":[1,"x"]})")),
            (Pairs{{"a", "null"}, {"b", "[]"}, {"c", "q\""}, {"d", "[\n  1,\n  \"x\"\n]"}}));
  EXPECT_TRUE(collect_subcall_fields(json("[1]")).empty());
}

TEST(tool_input_fields, ObjectEntriesOfLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Writes k3 a second time, so 41 members must give 40 entries, with "last" at index 3 where k3
  // first stood.
  text += "\"k3\":\"last\"}";
  const auto entries = object_entries(json(text));
  ASSERT_EQ(entries.size(), 40u);
  EXPECT_EQ(entries[3].first, "k3");
  EXPECT_EQ(entries[3].second.as_string(), "last");
}

TEST(tool_input_fields, LatestHeadingCandidate) {
  using C = HeadingCandidate;
  EXPECT_EQ(latest_heading_candidate(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(latest_heading_candidate(C{5, "a"}, C{3, "b"}, std::nullopt), (C{5, "a"}));
  // At equal positions the later argument wins; a larger position wins whatever the argument
  // order.
  EXPECT_EQ(latest_heading_candidate(C{5, "a"}, C{5, "b"}, std::nullopt), (C{5, "b"}));
  EXPECT_EQ(latest_heading_candidate(C{5, "a"}, std::nullopt, C{5, "c"}), (C{5, "c"}));
  EXPECT_EQ(latest_heading_candidate(std::nullopt, C{9, "b"}, C{2, "c"}), (C{9, "b"}));
}

}  // namespace
}  // namespace policy
