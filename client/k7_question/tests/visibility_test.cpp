// Visibility of form fields from their conditions and the answers so far.
#include "client/k7_question/visibility.hpp"

#include <gtest/gtest.h>

#include <string>

namespace k7_question {
namespace {

using k7_json::parse_json;

std::vector<FormCondition> conditions_of(std::string_view text) {
  std::vector<FormCondition> out;
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  if (!v) return out;
  for (auto element : v->elements()) {
    auto c = decode_form_condition(element);
    EXPECT_TRUE(c.has_value()) << text;
    if (c) out.push_back(std::move(*c));
  }
  return out;
}

FormAnswers answers_from(std::string_view text) {
  FormAnswers answers;
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  if (!v) return answers;
  for (auto member : v->members()) {
    auto value = form_value_from_json(member.value());
    EXPECT_TRUE(value.has_value()) << text;
    if (value) answers.insert_or_assign(std::string(member.key), std::move(*value));
  }
  return answers;
}

TEST(FormVisibility, ConditionsAgainstAnswers) {
  struct Row {
    const char* conditions;
    const char* answers;
    bool visible;
  };
  const Row rows[] = {
      // No conditions: visible, answered or not.
      {"[]", "{}", true},
      {"[]", R"({"a":1})", true},
      // Conditions and no answers at all: hidden, for neq as well.
      {R"([{"op":"neq","value":"x","key":"a"}])", "{}", false},
      {R"([{"op":"eq","value":"x","key":"a"}])", "{}", false},
      // An unanswered key fails the condition, neq included.
      {R"([{"op":"neq","value":"x","key":"a"}])", R"({"b":"y"})", false},
      // Numbers compare as doubles, whatever their form.
      {R"([{"op":"eq","value":2.0,"key":"a"}])", R"({"a":2})", true},
      {R"([{"op":"eq","value":3,"key":"a"}])", R"({"a":3.0})", true},
      {R"([{"op":"eq","value":-1,"key":"a"}])", R"({"a":-1.0})", true},
      {R"([{"op":"eq","value":0,"key":"a"}])", R"({"a":-0})", true},
      {R"([{"op":"eq","value":3,"key":"a"}])", R"({"a":3.5})", false},
      {R"([{"op":"neq","value":3,"key":"a"}])", R"({"a":3.5})", true},
      // A list answer holds the text or not.
      {R"([{"op":"eq","value":"a","key":"m"}])", R"({"m":["a","b"]})", true},
      {R"([{"op":"eq","value":"b","key":"m"}])", R"({"m":["a","b"]})", true},
      {R"([{"op":"neq","value":"a","key":"m"}])", R"({"m":["a","b"]})", false},
      {R"([{"op":"eq","value":"c","key":"m"}])", R"({"m":["a","b"]})", false},
      {R"([{"op":"neq","value":"c","key":"m"}])", R"({"m":[]})", true},
      // Texts byte for byte.
      {R"([{"op":"eq","value":"x","key":"a"}])", R"({"a":"x"})", true},
      {R"([{"op":"eq","value":"x","key":"a"}])", R"({"a":"X"})", false},
      {R"([{"op":"eq","value":"x","key":"a"}])", R"({"a":"x "})", false},
      // Booleans.
      {R"([{"op":"eq","value":true,"key":"a"}])", R"({"a":true})", true},
      {R"([{"op":"eq","value":false,"key":"a"}])", R"({"a":true})", false},
      // Different kinds never match.
      {R"([{"op":"eq","value":"true","key":"a"}])", R"({"a":true})", false},
      {R"([{"op":"neq","value":"true","key":"a"}])", R"({"a":true})", true},
      {R"([{"op":"eq","value":1,"key":"a"}])", R"({"a":"1"})", false},
      {R"([{"op":"eq","value":1,"key":"a"}])", R"({"a":true})", false},
      {R"([{"op":"eq","value":1,"key":"m"}])", R"({"m":["1"]})", false},
      // Every condition must hold.
      {R"([{"op":"eq","value":"x","key":"a"},{"op":"neq","value":2,"key":"b"}])",
       R"({"a":"x","b":3})", true},
      {R"([{"op":"eq","value":"x","key":"a"},{"op":"neq","value":2,"key":"b"}])",
       R"({"a":"x","b":2})", false},
      {R"([{"op":"eq","value":"x","key":"a"},{"op":"neq","value":2,"key":"b"}])",
       R"({"a":"x"})", false},
  };
  for (const Row& row : rows) {
    const auto conditions = conditions_of(row.conditions);
    EXPECT_EQ(form_conditions_hold(conditions, answers_from(row.answers)), row.visible)
        << row.conditions << " with " << row.answers;
  }
}

TEST(FormVisibility, FieldOfADecodedForm) {
  auto v = parse_json(
      R"({"id":"frm_1","sessionID":"ses_1","title":"T","fields":[)"
      R"({"type":"boolean","key":"more"},)"
      R"({"type":"string","key":"why","hidden":true,)"
      R"("when":[{"op":"eq","value":true,"key":"more"}]}]})");
  ASSERT_TRUE(v.has_value());
  auto form = decode_form(*v);
  ASSERT_TRUE(form.has_value()) << form.error();
  const FormField& why = form->fields.at(1);
  EXPECT_TRUE(form_conditions_hold(form->fields.at(0), {}));
  EXPECT_FALSE(form_conditions_hold(why, {}));
  EXPECT_TRUE(form_conditions_hold(why, answers_from(R"({"more":true})")));
  // The hidden flag is the caller's test, not part of the rule.
  EXPECT_TRUE(why.hidden);
}

TEST(FormVisibility, ListValuesMatchEqualLists) {
  // The question panel may hold a list as a condition value (the engine's
  // decoder never gives one): equal lists match, in order.
  using Texts = std::vector<std::string>;
  struct Row {
    Texts answer;
    Texts value;
    bool match;
  };
  const Row rows[] = {
      {{"a", "b"}, {"a", "b"}, true},
      {{}, {}, true},
      {{"a", "b"}, {"b", "a"}, false},
      {{"a", "b"}, {"a"}, false},
      {{"a"}, {"a", "b"}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(form_value_matches(FormValue{row.answer}, FormValue{row.value}), row.match);
  }
  // A text answer against a list value: no match (only list-holds-text is).
  EXPECT_FALSE(form_value_matches(FormValue{std::string("a")}, FormValue{Texts{"a"}}));
}

}  // namespace
}  // namespace k7_question
