#include "client/k7_state/json_convert.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace k7_state {
namespace {

using k7_json::JsonValue;
using k7_json::to_json_text;

TEST(JsonConvert, NonblankFieldsObject) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    Fields fields;
    const char* expected;
  };
  const std::vector<Row> rows{
      {{}, "{}"},
      {{{"key", "  value \t"}}, R"({"key":"value"})"},
      {{{"blank", "   "}, {"empty", ""}, {"kept", "x"}}, R"({"kept":"x"})"},
      // Unicode white space: no-break space, ideographic space, line separator
      {{{"k", "\u00a0\u3000a b\u2028"}}, R"({"k":"a b"})"},
      {{{"k", "\u00a0\u3000"}}, "{}"},
      // a zero-width space is not white space
      {{{"k", "\u200b"}}, "{\"k\":\"\u200b\"}"},
      // names are kept untrimmed
      {{{" name ", "v"}}, R"({" name ":"v"})"},
      // a repeated name keeps its first place and takes the later value
      {{{"a", "1"}, {"b", "2"}, {"a", "3"}}, R"({"a":"3","b":"2"})"},
      // a later blank value does not remove or change the earlier member
      {{{"a", "1"}, {"b", "2"}, {"a", " "}}, R"({"a":"1","b":"2"})"},
      {{{"a", " "}, {"b", "2"}, {"a", "3"}}, R"({"b":"2","a":"3"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    const auto object = nonblank_fields_object(row.fields);
    EXPECT_EQ(to_json_text(object), row.expected);
    // No repeated member hides behind the writer's folding of repeated keys.
    std::vector<std::string> keys;
    for (const auto m : object.members()) {
      for (const auto& k : keys) EXPECT_NE(k, m.key);
      keys.emplace_back(m.key);
    }
  }
}

TEST(JsonConvert, StringContainers) {
  const std::vector<std::string> strings{"b", "", "a\"\n", "b"};
  EXPECT_EQ(to_json_text(json_from_strings(strings)), R"(["b","","a\"\n","b"])");
  EXPECT_EQ(to_json_text(json_from_strings({})), "[]");

  // byte-wise key order: upper case before lower case, a prefix first,
  // bytes above 0x7F after ASCII
  const std::map<std::string, std::string> map{{"b", "1"}, {"B", "2"}, {"ba", "3"}, {"\xc3\xa4", "4"}, {"a", "5"}};
  EXPECT_EQ(to_json_text(json_from_string_map(map)), "{\"B\":\"2\",\"a\":\"5\",\"b\":\"1\",\"ba\":\"3\",\"\xc3\xa4\":\"4\"}");
  EXPECT_EQ(to_json_text(json_from_string_map({})), "{}");
}

TEST(JsonConvert, MapFromPairsKeepsInsertionOrder) {
  JsonPairs pairs;
  pairs.emplace_back("z", JsonValue::of_int(1));
  pairs.emplace_back("a", JsonValue::array({JsonValue::null()}));
  pairs.emplace_back("m", JsonValue::of_string("x"));
  const auto object = json_map_from_pairs(pairs);
  EXPECT_EQ(to_json_text(object), R"({"z":1,"a":[null],"m":"x"})");
  EXPECT_EQ(object.size(), 3u);

  pairs.emplace_back("z", JsonValue::of_bool(false));
  const auto folded = json_map_from_pairs(pairs);
  EXPECT_EQ(folded.size(), 3u);
  EXPECT_EQ(to_json_text(folded), R"({"z":false,"a":[null],"m":"x"})");
}

TEST(JsonConvert, FloatPairs) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    std::optional<std::pair<float, float>> pair;
    const char* expected;
  };
  const std::vector<Row> rows{
      {std::nullopt, "null"},
      {std::pair{1.5f, -2.0f}, "[1.5,-2.0]"},
      // widened, not re-rounded to the float's shortest decimal
      {std::pair{0.1f, 0.0f}, "[0.10000000149011612,0.0]"},
      {std::pair{inf, nan}, "[null,null]"},
      {std::pair{-0.0f, -inf}, "[-0.0,null]"},
  };
  for (const auto& row : rows) EXPECT_EQ(to_json_text(json_entries_into_map(row.pair)), row.expected);

  EXPECT_EQ(to_json_text(json_entries_into_map_b({"s", 3.0f})), R"(["s",3.0])");
  EXPECT_EQ(to_json_text(json_entries_into_map_b({"", nan})), R"(["",null])");
}

}  // namespace
}  // namespace k7_state
