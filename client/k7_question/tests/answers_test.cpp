// The answers check against a pending form and the answers' JSON.
#include "client/k7_question/answers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace k7_question {
namespace {

using k7_json::parse_json;

// Answers from a JSON object: each member through form_value_from_json.
FormAnswers answers_of(std::string_view text) {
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

EngineForm form_of(std::string_view fields) {
  const std::string text =
      std::string(R"({"id":"frm_1","sessionID":"ses_1","title":"T","fields":)") +
      std::string(fields) + "}";
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto form = decode_form(v ? *v : k7_json::JsonValue());
  EXPECT_TRUE(form.has_value()) << text;
  return form ? *form : EngineForm{};
}

// Two external fields, the first sorting last, and one field of every other
// type.
constexpr const char* kFields =
    R"([{"type":"external","key":"z_ext","url":"https://x"},)"
    R"({"type":"string","key":"s","required":true},)"
    R"({"type":"number","key":"n"},)"
    R"({"type":"integer","key":"i"},)"
    R"({"type":"boolean","key":"b"},)"
    R"({"type":"multiselect","key":"m","options":[{"value":"a","label":"A"}]},)"
    R"({"type":"external","key":"a_ext","url":""}])";

constexpr const char* kAcks = R"("z_ext":true,"a_ext":true)";

TEST(FormAnswersCheck, ExternalFieldsThenEachAnswerInKeyOrder) {
  const EngineForm form = form_of(kFields);
  struct Row {
    std::string answers;
    const char* error;  // nullptr: the answers pass
  };
  const std::string acks = kAcks;
  const Row rows[] = {
      // External acknowledgement, in field order (not key order).
      {"{}", "External form field must be acknowledged: z_ext"},
      {R"({"z_ext":true})", "External form field must be acknowledged: a_ext"},
      {R"({"a_ext":true})", "External form field must be acknowledged: z_ext"},
      {R"({"z_ext":true,"a_ext":false})", "External form field must be acknowledged: a_ext"},
      {R"({"z_ext":"true","a_ext":true})", "External form field must be acknowledged: z_ext"},
      {R"({"z_ext":1,"a_ext":true})", "External form field must be acknowledged: z_ext"},
      // The external step comes before unknown keys.
      {R"({"x":1})", "External form field must be acknowledged: z_ext"},
      {"{" + acks + "}", nullptr},
      // Unknown key and wrong kind: whichever key sorts first.
      {"{" + acks + R"(,"a":1,"b":"x"})", "Unknown form answer key"},
      {"{" + acks + R"(,"i":3.5,"j":1})", "Wrong form answer type for i"},
      {"{" + acks + R"(,"S":"x"})", "Unknown form answer key"},
      // integer
      {"{" + acks + R"(,"i":3})", nullptr},
      {"{" + acks + R"(,"i":3.0})", nullptr},
      {"{" + acks + R"(,"i":-3})", nullptr},
      {"{" + acks + R"(,"i":-0})", nullptr},
      {"{" + acks + R"(,"i":1e300})", nullptr},
      {"{" + acks + R"(,"i":3.5})", "Wrong form answer type for i"},
      {"{" + acks + R"(,"i":"3"})", "Wrong form answer type for i"},
      // number
      {"{" + acks + R"(,"n":1.5,"s":""})", nullptr},
      {"{" + acks + R"(,"n":"3"})", "Wrong form answer type for n"},
      {"{" + acks + R"(,"n":true})", "Wrong form answer type for n"},
      // string
      {"{" + acks + R"(,"s":1})", "Wrong form answer type for s"},
      {"{" + acks + R"(,"s":["a"]})", "Wrong form answer type for s"},
      // boolean
      {"{" + acks + R"(,"b":false})", nullptr},
      {"{" + acks + R"(,"b":"false"})", "Wrong form answer type for b"},
      {"{" + acks + R"(,"b":0})", "Wrong form answer type for b"},
      // multiselect: any list, option values or not
      {"{" + acks + R"(,"m":[]})", nullptr},
      {"{" + acks + R"(,"m":["zzz","a"]})", nullptr},
      {"{" + acks + R"(,"m":"a"})", "Wrong form answer type for m"},
  };
  for (const Row& row : rows) {
    auto result = validate_form_answers(form, answers_of(row.answers));
    if (row.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << row.answers << " -> " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << row.answers;
      EXPECT_EQ(result.error(), row.error) << row.answers;
    }
  }
}

TEST(FormAnswersCheck, LeavesPanelRulesToThePanel) {
  // Required, hidden, conditional and limited fields: none of it is checked.
  const EngineForm form = form_of(
      R"([{"type":"string","key":"a","required":true,"minLength":5,"pattern":"^x$",)"
      R"("format":"email"},)"
      R"({"type":"string","key":"b","hidden":true,)"
      R"("when":[{"op":"eq","value":"never","key":"a"}]},)"
      R"({"type":"multiselect","key":"c","options":[],"maxItems":0}])");
  for (const char* answers : {"{}", R"({"a":""})", R"({"a":"y","b":"shown anyway","c":["q"]})"}) {
    auto result = validate_form_answers(form, answers_of(answers));
    EXPECT_TRUE(result.has_value()) << answers << " -> " << result.error();
  }
}

TEST(FormAnswersJson, OneMemberPerAnswerInByteOrder) {
  struct Row {
    const char* answers;
    const char* json;
  };
  const Row rows[] = {
      {"{}", "{}"},
      {R"({"b":"x","a":"y"})", R"({"a":"y","b":"x"})"},
      // Bytes, not letters: upper case first, a prefix before its extensions,
      // and non-ASCII (lead byte 0xC3) after every ASCII key.
      {R"({"a":1,"B":2,"ab":3,"é":4,"z":5})", R"({"B":2,"a":1,"ab":3,"z":5,"é":4})"},
      {R"({"d":3.0,"u":18446744073709551615,"n":-5,"z":-0,"e":1e2})",
       R"({"d":3.0,"e":100.0,"n":-5,"u":18446744073709551615,"z":-0.0})"},
      {R"({"t":true,"f":false,"l":[],"m":["b","a"]})",
       R"({"f":false,"l":[],"m":["b","a"],"t":true})"},
      {R"({"s":"line\nbreak \"q\""})", R"({"s":"line\nbreak \"q\""})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(k7_json::to_json_text(form_answers_to_json(answers_of(row.answers))), row.json)
        << row.answers;
  }
}

// An external field behind a failing condition is never shown, so it is not
// demanded; one behind a holding condition is. A condition sees only the
// answers of earlier visible fields: a chain through a hidden field hides.
TEST(FormAnswersCheck, OnlyVisibleExternalFieldsMustBeAcknowledged) {
  const EngineForm form = form_of(
      R"([{"type":"boolean","key":"mode"},)"
      R"({"type":"string","key":"via","when":[{"key":"mode","op":"eq","value":true}]},)"
      R"({"type":"external","key":"ext","url":"https://x","when":[{"key":"via","op":"eq","value":"web"}]}])");
  struct Row {
    const char* answers;
    const char* error;
  } rows[] = {
      {"{}", nullptr},                                   // no answers: every conditional field hidden
      {R"({"mode":false,"via":"web"})", nullptr},         // "via" hidden, so "ext" is too
      {R"({"mode":true,"via":"mail"})", nullptr},         // visible chain, condition fails
      {R"({"mode":true,"via":"web"})", "External form field must be acknowledged: ext"},
      {R"({"mode":true,"via":"web","ext":true})", nullptr},
  };
  for (const Row& r : rows) {
    const auto got = validate_form_answers(form, answers_of(r.answers));
    if (r.error) {
      ASSERT_FALSE(got.has_value()) << r.answers;
      EXPECT_EQ(got.error(), r.error) << r.answers;
    } else {
      EXPECT_TRUE(got.has_value()) << r.answers << ": " << (got ? "" : got.error());
    }
  }
}

}  // namespace
}  // namespace k7_question
