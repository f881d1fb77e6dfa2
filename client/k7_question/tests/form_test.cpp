// Decoding of question forms: values, options, conditions, fields, forms and
// the pending-form list, checked through the records' JSON and the exact
// failure texts.
#include "client/k7_question/form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace k7_question {
namespace {

using k7_json::parse_json;
using k7_json::to_json_text;

// The conditional yields a JsonValue by value, so callers own the result and need no parse result
// kept alive. If the text does not parse, the EXPECT records a failure that shows the text, and a
// default JsonValue is returned so that the calling test carries on instead of reading an empty
// result.
JsonValue parsed(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : JsonValue();
}

// The record's JSON, or "ERR " and the failure text.
template <typename Decode>
std::string outcome(Decode decode, std::string_view text) {
  // The parsed value is a temporary that ends with this statement, while the result is still read
  // on the lines below. A decoder passed in here must therefore return a record that does not
  // point into its argument.
  auto result = decode(parsed(text));
  // No JSON text starts with "E", so a failure can never be mistaken for a record's JSON, and one
  // string comparison in the caller covers both outcomes.
  if (!result) return "ERR " + result.error();
  // The overload of to_json follows from the type the decoder returned, which lets one template
  // serve values, options, conditions, fields and forms. A decoder for a new record type needs a
  // matching to_json before it can be used here.
  return to_json_text(to_json(*result));
}

// One case for the tests that go through outcome. Both members are plain literals, compared as
// exact text, so member order, spacing and number form in the expected JSON all matter.
struct Row {
  const char* input;
  const char* expected;  // the record's JSON, or "ERR " + failure text
};

// A whole number without fraction or exponent stays an integer, from -9223372036854775808 up to
// 18446744073709551615. A fraction or an exponent makes it a double, so 3.0 keeps its ".0" and 1e2
// comes back as 100.0. Lists keep their order and duplicates, and a non-string element fails with
// the "string" text, while null and objects fail with the "value" text.
TEST(FormValue, FromJsonKeepsNumberFormsAndChecksLists) {
  const Row rows[] = {
      {R"("x")", R"("x")"},
      {R"("")", R"("")"},
      {"true", "true"},
      {"false", "false"},
      {"3", "3"},
      {"18446744073709551615", "18446744073709551615"},
      {"-3", "-3"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"3.0", "3.0"},
      {"1e2", "100.0"},
      {"-2.5", "-2.5"},
      {"-0", "-0.0"},
      {"[]", "[]"},
      {R"(["b","a","b"])", R"(["b","a","b"])"},
      {R"(["a",1])", "ERR Invalid form answer string"},
      {"[null]", "ERR Invalid form answer string"},
      {R"([["a"]])", "ERR Invalid form answer string"},
      {"null", "ERR Invalid form answer value"},
      {"{}", "ERR Invalid form answer value"},
      {R"({"a":"b"})", "ERR Invalid form answer value"},
  };
  for (const Row& row : rows) {
    // The input is streamed into the message because the rows share this one line, and without it
    // a failure would not say which row broke. EXPECT rather than ASSERT lets the remaining rows
    // run.
    EXPECT_EQ(outcome(form_value_from_json, row.input), row.expected) << row.input;
  }
}

// The table above sees minus zero only as the text "-0.0". Here the stored value itself is
// examined, first for the alternative it holds and then for its sign.
TEST(FormValue, MinusZeroIsTheNegativeDouble) {
  auto value = form_value_from_json(parsed("-0"));
  ASSERT_TRUE(value.has_value());
  // number() gives a pointer that is null when the value is not a number, so this has to be a
  // fatal check before the pointer goes on to get_if.
  ASSERT_NE(value->number(), nullptr);
  // get_if returns null when the variant holds another alternative. A minus zero stored as an
  // integer would thus be caught by the next check, and it would have lost its sign.
  const double* d = std::get_if<double>(value->number());
  ASSERT_NE(d, nullptr);
  // Comparing with 0.0 would prove nothing, because -0.0 == 0.0 is true for doubles. Only the sign
  // bit tells the two apart.
  EXPECT_TRUE(std::signbit(*d));
}

// Value is required first and label second, and empty strings are accepted for both. A description
// may be absent, in which case it is left out of the output, but a null one is an error and not
// the same as absent. Unknown members such as "x" are dropped. A bare string instead of an object
// fails like an object without a value.
TEST(FormOption, Decoding) {
  const Row rows[] = {
      {R"({"value":"v","label":"L"})", R"({"value":"v","label":"L"})"},
      {R"({"label":"L","value":"","description":"","x":1})",
       R"({"value":"","label":"L","description":""})"},
      {R"({"label":"L"})", "ERR Engine JSON missing string value"},
      {R"({"value":null,"label":"L"})", "ERR Engine JSON missing string value"},
      {R"({"value":"v"})", "ERR Engine JSON missing string label"},
      {R"({"value":"v","label":"L","description":null})",
       "ERR Engine JSON missing string description"},
      {R"({"value":"v","label":"L","description":7})",
       "ERR Engine JSON missing string description"},
      {R"("v")", "ERR Engine JSON missing string value"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(outcome(decode_form_option, row.input), row.expected) << row.input;
  }
}

// The members are checked in the order op, value, key. The value first goes through the general
// answer decoding, so [1] fails there with "Invalid form answer string". ["a"] is a valid answer
// list and passes that step, and only then does the condition refuse it, as it does the empty
// list. An empty key is accepted at this level, since whether a key names a field is a matter for
// the whole form.
TEST(FormCondition, Decoding) {
  const Row rows[] = {
      {R"({"op":"eq","value":2.0,"key":"a"})", R"({"op":"eq","value":2.0,"key":"a"})"},
      {R"({"key":"a","value":true,"op":"neq"})", R"({"op":"neq","value":true,"key":"a"})"},
      {R"({"op":"eq","value":"x","key":""})", R"({"op":"eq","value":"x","key":""})"},
      {R"({"op":"eq","value":-0,"key":"a"})", R"({"op":"eq","value":-0.0,"key":"a"})"},
      {R"({"op":"ne","value":1,"key":"a"})", "ERR Invalid form condition operation"},
      {R"({"op":"EQ","value":1,"key":"a"})", "ERR Invalid form condition operation"},
      {R"({"value":1,"key":"a"})", "ERR Engine JSON missing string op"},
      {R"({"op":null,"value":1,"key":"a"})", "ERR Engine JSON missing string op"},
      // "value" is checked before "key".
      {R"({"op":"eq"})", "ERR Missing form condition value"},
      {R"({"op":"eq","value":null,"key":"a"})", "ERR Invalid form answer value"},
      {R"({"op":"eq","value":{},"key":"a"})", "ERR Invalid form answer value"},
      {R"({"op":"eq","value":["a"],"key":"a"})", "ERR Invalid form condition value"},
      {R"({"op":"eq","value":[],"key":"a"})", "ERR Invalid form condition value"},
      {R"({"op":"eq","value":[1],"key":"a"})", "ERR Invalid form answer string"},
      {R"({"op":"eq","value":1})", "ERR Engine JSON missing string key"},
      {R"({"op":"eq","value":1,"key":3})", "ERR Engine JSON missing string key"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(outcome(decode_form_condition, row.input), row.expected) << row.input;
  }
}

// The output order is fixed whatever the input order, and some names change on the way: "when"
// comes out as "conditions" and "minLength" as "min_length". Options, conditions and the three
// flags are written even when absent from the input, as empty lists and false, while the other
// optional members are left out. Nothing is cross-checked: the unclosed pattern "[" and a minimum
// length of 3 with a maximum of 1 both decode.
TEST(FormField, DecodesEveryMemberInOrder) {
  const Row rows[] = {
      {R"({"type":"string","key":"k"})",
       R"({"type":"string","options":[],"conditions":[],"key":"k","required":false,)"
       R"("hidden":false,"custom":false})"},
      {R"({"extra":[1],"maxItems":5,"minItems":0,"maximum":18446744073709551615,"minimum":-2.5,)"
       R"("maxLength":1,"minLength":3,"pattern":"[","placeholder":"P","custom":true,)"
       R"("hidden":false,"required":true,"description":"D","title":"T","key":"n","url":"",)"
       R"("format":"uri","default":2.0,"when":[],"options":[{"value":"a","label":"A"}],)"
       R"("type":"integer"})",
       R"({"type":"integer","options":[{"value":"a","label":"A"}],"conditions":[],)"
       R"("default":2.0,"format":"uri","url":"","key":"n","title":"T","description":"D",)"
       R"("required":true,"hidden":false,"custom":true,"placeholder":"P","pattern":"[",)"
       R"("min_length":3,"max_length":1,"minimum":-2.5,"maximum":18446744073709551615,)"
       R"("min_items":0,"max_items":5})"},
      // The last of repeated keys counts.
      {R"({"type":"string","type":"boolean","key":"k","default":false})",
       R"({"type":"boolean","options":[],"conditions":[],"default":false,"key":"k",)"
       R"("required":false,"hidden":false,"custom":false})"},
      {R"({"type":"number","key":"k","when":[{"op":"neq","value":"x","key":"a"}],)"
       R"("minimum":-0,"maximum":-7})",
       R"({"type":"number","options":[],"conditions":[{"op":"neq","value":"x","key":"a"}],)"
       R"("key":"k","required":false,"hidden":false,"custom":false,"minimum":-0.0,)"
       R"("maximum":-7})"},
  };
  // These rows hold complete records, so adding a member to a field's JSON, or moving one, changes
  // the expected text here and in the success rows of the other field and form tables.
  for (const Row& row : rows) {
    EXPECT_EQ(outcome(parse_form_field, row.input), row.expected) << row.input;
  }
}

// A default must fit the field's type. For an integer, -4 and -0 pass although -0 is held as a
// double, while 2.5 fails. An external field accepts true but not false, and a multiselect accepts
// any list of strings, so ["z"] passes with no options at all. Absent and null differ throughout:
// a string field may omit options, but "options":null is an error.
TEST(FormField, TypesOptionsDefaultsFormatAndUrl) {
  const Row rows[] = {
      // type
      {R"({"key":"k"})", "ERR Engine JSON missing string type"},
      {R"({"type":null,"key":"k"})", "ERR Engine JSON missing string type"},
      {R"({"type":"text","key":"k"})", "ERR Unsupported Engine form field type"},
      {R"({"type":"String","key":"k"})", "ERR Unsupported Engine form field type"},
      {R"({"type":"select"})", "ERR Unsupported Engine form field type"},
      // options
      {R"({"type":"multiselect","key":"k","options":[]})",
       R"({"type":"multiselect","options":[],"conditions":[],"key":"k","required":false,)"
       R"("hidden":false,"custom":false})"},
      {R"({"type":"multiselect","key":"k"})", "ERR Multiselect missing options"},
      {R"({"type":"multiselect","key":"k","options":null})", "ERR Engine JSON missing array options"},
      {R"({"type":"string","key":"k","options":{}})", "ERR Engine JSON missing array options"},
      {R"({"type":"string","key":"k","options":[{"value":"v"}]})",
       "ERR Engine JSON missing string label"},
      {R"({"type":"string","key":"k","options":[{"value":"v","label":"V"}]})",
       R"({"type":"string","options":[{"value":"v","label":"V"}],"conditions":[],"key":"k",)"
       R"("required":false,"hidden":false,"custom":false})"},
      // A multiselect without options fails before a bad "when" is read.
      {R"({"type":"multiselect","when":5})", "ERR Multiselect missing options"},
      // when
      {R"({"type":"string","key":"k","when":null})", "ERR Engine JSON missing array when"},
      {R"({"type":"string","key":"k","when":[{"op":"ne","value":1,"key":"a"}]})",
       "ERR Invalid form condition operation"},
      // default
      {R"({"type":"string","key":"k","default":null})", "ERR Invalid form answer value"},
      {R"({"type":"string","key":"k","default":["a",2]})", "ERR Invalid form answer string"},
      {R"({"type":"string","key":"k","default":3})", "ERR Invalid form default type"},
      {R"({"type":"number","key":"k","default":"3"})", "ERR Invalid form default type"},
      {R"({"type":"integer","key":"k","default":2.5})", "ERR Invalid form default type"},
      {R"({"type":"integer","key":"k","default":-0})",
       R"({"type":"integer","options":[],"conditions":[],"default":-0.0,"key":"k",)"
       R"("required":false,"hidden":false,"custom":false})"},
      {R"({"type":"integer","key":"k","default":-4})",
       R"({"type":"integer","options":[],"conditions":[],"default":-4,"key":"k",)"
       R"("required":false,"hidden":false,"custom":false})"},
      {R"({"type":"boolean","key":"k","default":"true"})", "ERR Invalid form default type"},
      {R"({"type":"multiselect","key":"k","options":[],"default":"a"})",
       "ERR Invalid form default type"},
      {R"({"type":"multiselect","key":"k","options":[],"default":["z"]})",
       R"({"type":"multiselect","options":[],"conditions":[],"default":["z"],"key":"k",)"
       R"("required":false,"hidden":false,"custom":false})"},
      {R"({"type":"external","key":"k","url":"u","default":false})",
       "ERR Invalid form default type"},
      {R"({"type":"external","key":"k","url":"u","default":true})",
       R"({"type":"external","options":[],"conditions":[],"default":true,"url":"u","key":"k",)"
       R"("required":false,"hidden":false,"custom":false})"},
      // format, whatever the type
      {R"({"type":"number","key":"k","format":"date"})",
       R"({"type":"number","options":[],"conditions":[],"format":"date","key":"k",)"
       R"("required":false,"hidden":false,"custom":false})"},
      {R"({"type":"string","key":"k","format":"date-time"})",
       R"({"type":"string","options":[],"conditions":[],"format":"date-time","key":"k",)"
       R"("required":false,"hidden":false,"custom":false})"},
      {R"({"type":"string","key":"k","format":"Date"})", "ERR Invalid form string format"},
      {R"({"type":"string","key":"k","format":""})", "ERR Invalid form string format"},
      {R"({"type":"string","key":"k","format":null})", "ERR Engine JSON missing string format"},
      // url
      {R"({"type":"external","key":"k"})", "ERR External form field missing URL"},
      {R"({"type":"external","key":"k","url":null})", "ERR Engine JSON missing string url"},
      {R"({"type":"external","key":"k","url":""})",
       R"({"type":"external","options":[],"conditions":[],"url":"","key":"k",)"
       R"("required":false,"hidden":false,"custom":false})"},
      // The url check comes before the key is read.
      {R"({"type":"external"})", "ERR External form field missing URL"},
      {R"({"type":"string","url":"u"})", "ERR Engine JSON missing string key"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(outcome(parse_form_field, row.input), row.expected) << row.input;
  }
}

// Counts must be unsigned integers as written, so 3.0 and 1e2 fail although they are whole, and -0
// fails too. 18446744073709551615 is the largest count accepted, and one more is refused. The
// decoder's own order decides which error is reported, not the order in the text: with
// "maxItems":-1 written before "required":0, the failure names required.
TEST(FormField, FlagsCountsNumbersAndOptionalTexts) {
  const Row rows[] = {
      {R"({"type":"string","key":5})", "ERR Engine JSON missing string key"},
      {R"({"type":"string","key":"k","title":null})", "ERR Engine JSON missing string title"},
      {R"({"type":"string","key":"k","description":1})",
       "ERR Engine JSON missing string description"},
      {R"({"type":"string","key":"k","placeholder":false})",
       "ERR Engine JSON missing string placeholder"},
      {R"({"type":"string","key":"k","pattern":[]})", "ERR Engine JSON missing string pattern"},
      {R"({"type":"string","key":"k","required":null})", "ERR Invalid form boolean required"},
      {R"({"type":"string","key":"k","hidden":1})", "ERR Invalid form boolean hidden"},
      {R"({"type":"string","key":"k","custom":"true"})", "ERR Invalid form boolean custom"},
      {R"({"type":"string","key":"k","minLength":3.0})", "ERR Invalid form count minLength"},
      {R"({"type":"string","key":"k","minLength":-1})", "ERR Invalid form count minLength"},
      {R"({"type":"string","key":"k","minLength":-0})", "ERR Invalid form count minLength"},
      {R"({"type":"string","key":"k","maxLength":2.5})", "ERR Invalid form count maxLength"},
      {R"({"type":"string","key":"k","minItems":1e2})", "ERR Invalid form count minItems"},
      {R"({"type":"string","key":"k","maxItems":"3"})", "ERR Invalid form count maxItems"},
      {R"({"type":"string","key":"k","maxItems":null})", "ERR Invalid form count maxItems"},
      {R"({"type":"string","key":"k","maxItems":18446744073709551616})",
       "ERR Invalid form count maxItems"},
      {R"({"type":"string","key":"k","minimum":"1"})", "ERR Invalid form number minimum"},
      {R"({"type":"string","key":"k","maximum":null})", "ERR Invalid form number maximum"},
      // Members are read in order: the first bad one is reported.
      {R"({"type":"string","key":"k","maxItems":-1,"required":0})",
       "ERR Invalid form boolean required"},
      {R"({"type":"string","key":"k","maximum":"x","minLength":0.5})",
       "ERR Invalid form count minLength"},
      {R"({"type":"string","key":"k","minLength":0,"maxLength":18446744073709551615})",
       R"({"type":"string","options":[],"conditions":[],"key":"k","required":false,)"
       R"("hidden":false,"custom":false,"min_length":0,"max_length":18446744073709551615})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(outcome(parse_form_field, row.input), row.expected) << row.input;
  }
}

// The start of a valid form object; rows add "title" and "fields".
constexpr const char* kHead = R"({"id":"frm_1","sessionID":"ses_1",)";

// The checks run in the order id, sessionID, fields, metadata, title, and the first failure is the
// one reported. The bare prefix "frm_" is accepted as a form ID, yet the bare "ses_" is refused as
// a session ID. Missing metadata becomes {}, but null is an error. Given metadata keeps its member
// order, so "b" stays before "a".
TEST(EngineFormDecoding, IdsFieldsKeysMetadataAndTitle) {
  auto decode = [](const JsonValue& v) { return decode_form(v); };
  const Row rows[] = {
      {R"({"id":"frm_","sessionID":"ses_a","fields":[{"type":"string","key":"a"}],"title":"T"})",
       R"({"id":"frm_","session_id":"ses_a","fields":[{"type":"string","options":[],)"
       R"("conditions":[],"key":"a","required":false,"hidden":false,"custom":false}],)"
       R"("metadata":{},"title":"T"})"},
      {R"({"title":"","metadata":{"b":1,"a":[2,{"c":null}]},"fields":[{"type":"boolean","key":"a"}],)"
       R"("sessionID":"ses_x","id":"frm_x"})",
       R"({"id":"frm_x","session_id":"ses_x","fields":[{"type":"boolean","options":[],)"
       R"("conditions":[],"key":"a","required":false,"hidden":false,"custom":false}],)"
       R"("metadata":{"b":1,"a":[2,{"c":null}]},"title":""})"},
      // ids
      {R"({"sessionID":"ses_a","fields":[],"title":"T"})", "ERR Engine JSON missing string id"},
      {R"({"id":5,"sessionID":"ses_a","fields":[],"title":"T"})",
       "ERR Engine JSON missing string id"},
      {R"({"id":"frm","sessionID":"ses_a","fields":[],"title":"T"})",
       "ERR Invalid Engine form ID"},
      {R"({"id":"FRM_1","sessionID":"ses_","fields":[],"title":"T"})",
       "ERR Invalid Engine form ID"},
      {R"({"id":"frm_1","sessionID":"ses_","fields":[],"title":"T"})",
       "ERR Invalid Engine session ID"},
      {R"({"id":"frm_1","sessionID":"SES_1","fields":[],"title":"T"})",
       "ERR Invalid Engine session ID"},
      {R"({"id":"frm_1","fields":[],"title":"T"})", "ERR Engine JSON missing string sessionID"},
      {R"(["frm_1"])", "ERR Engine JSON missing string id"},
      // fields
      {R"({"id":"frm_1","sessionID":"ses_1","title":"T"})", "ERR Engine JSON missing array fields"},
      {R"({"id":"frm_1","sessionID":"ses_1","fields":{},"title":"T"})",
       "ERR Engine JSON missing array fields"},
      {R"({"id":"frm_1","sessionID":"ses_1","fields":[],"title":"T"})",
       "ERR Engine form has no fields"},
      {R"({"id":"frm_1","sessionID":"ses_1","fields":[{"type":"string","key":"a"},{"type":"x"}]})",
       "ERR Unsupported Engine form field type"},
      // title: missing, and a bad field reported before it
      {R"({"id":"frm_1","sessionID":"ses_1","fields":[{"type":"string","key":"a"}]})",
       "ERR Engine JSON missing string title"},
      {R"({"id":"frm_1","sessionID":"ses_1","fields":[{"type":"string","key":"a"}],"title":null})",
       "ERR Engine JSON missing string title"},
      // metadata
      {R"({"id":"frm_1","sessionID":"ses_1","fields":[{"type":"string","key":"a"}],)"
       R"("metadata":null,"title":"T"})",
       "ERR Invalid Engine form metadata"},
      {R"({"id":"frm_1","sessionID":"ses_1","fields":[{"type":"string","key":"a"}],)"
       R"("metadata":[],"title":"T"})",
       "ERR Invalid Engine form metadata"},
      // metadata is checked before the title
      {R"({"id":"frm_1","sessionID":"ses_1","fields":[{"type":"string","key":"a"}],"metadata":1})",
       "ERR Invalid Engine form metadata"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(outcome(decode, row.input), row.expected) << row.input;
  }
}

// A condition may name only the key of an earlier field, which rules out its own field, later
// fields and unknown keys, and so also cycles. Keys must be unique within the form, compared with
// case.
TEST(EngineFormDecoding, KeysAndConditions) {
  // A flag is enough here, since duplicate keys and bad conditions share one failure text, which
  // the loop checks.
  struct KeyRow {
    const char* fields;
    bool ok;
  };
  const KeyRow rows[] = {
      // A condition on the first field, placed on the second.
      {R"([{"type":"string","key":"a"},)"
       R"({"type":"string","key":"b","when":[{"op":"eq","value":"x","key":"a"}]}])",
       true},
      // On the next field.
      {R"([{"type":"string","key":"a","when":[{"op":"eq","value":"x","key":"b"}]},)"
       R"({"type":"string","key":"b"}])",
       false},
      // On its own field.
      {R"([{"type":"string","key":"a","when":[{"op":"eq","value":"x","key":"a"}]}])", false},
      // On a key no field has.
      {R"([{"type":"string","key":"a"},)"
       R"({"type":"string","key":"b","when":[{"op":"neq","value":1,"key":"z"}]}])",
       false},
      // Two fields with one key, also apart.
      {R"([{"type":"string","key":"a"},{"type":"number","key":"a"}])", false},
      {R"([{"type":"string","key":"a"},{"type":"string","key":"b"},{"type":"string","key":"a"}])",
       false},
      // Keys differ only in case: distinct.
      {R"([{"type":"string","key":"a"},{"type":"string","key":"A"}])", true},
      // The empty key is a key like any other.
      {R"([{"type":"string","key":""},)"
       R"({"type":"string","key":"b","when":[{"op":"eq","value":"x","key":""}]}])",
       true},
      // Every condition of a field is checked, not only the first.
      {R"([{"type":"string","key":"a"},{"type":"string","key":"b","when":[)"
       R"({"op":"eq","value":"x","key":"a"},{"op":"eq","value":"y","key":"c"}]},)"
       R"({"type":"string","key":"c"}])",
       false},
  };
  for (const KeyRow& row : rows) {
    // kHead opens the object and ends with a comma, so the title and fields can follow directly,
    // and the last brace closes it. The other members are valid, which leaves the keys and
    // conditions as the only possible cause of a failure.
    const std::string text = std::string(kHead) + R"("title":"T","fields":)" + row.fields + "}";
    auto form = decode_form(parsed(text));
    if (row.ok) {
      // gtest evaluates the streamed part only when the check fails, so error() is not called on a
      // form that decoded.
      EXPECT_TRUE(form.has_value()) << row.fields << " -> " << form.error();
    } else {
      // This must be fatal because the next line reads error(), which a successful result does not
      // have. A failure here leaves the test, so later rows do not run.
      ASSERT_FALSE(form.has_value()) << row.fields;
      EXPECT_EQ(form.error(), "Invalid Engine form field keys/conditions") << row.fields;
    }
  }
}

// Guards the rule that a decoded form owns its data: title, nested fields and metadata must stay
// readable once the source text and the parsed JSON are gone.
TEST(EngineFormDecoding, RecordOutlivesTheParsedText) {
  EngineForm form;
  {
    std::string text = std::string(kHead) +
                       R"("title":"Pick","metadata":{"m":"v"},)"
                       R"("fields":[{"type":"string","key":"a","title":"A"}]})";
    auto decoded = decode_form(parsed(text));
    ASSERT_TRUE(decoded.has_value());
    // The form is moved out to the outer scope because decoded ends with this block.
    form = std::move(*decoded);
    // Overwriting the text with the same number of characters makes a leftover reference visible:
    // a title still pointing into it would read "xxxx" instead of "Pick".
    text.assign(text.size(), 'x');
  }
  EXPECT_EQ(form.title, "Pick");
  // at() throws if the fields were lost, which gtest reports as a failure, where plain indexing
  // would be undefined behaviour.
  EXPECT_EQ(form.fields.at(0).title, "A");
  EXPECT_EQ(to_json_text(form.metadata), R"({"m":"v"})");
}

// Forms are taken in list order, and each is decoded before its session is compared with the one
// asked for. One failure discards the forms already collected, so callers get the whole list or an
// error. With "frm_a" from another session ahead of the malformed "bad", the mismatch is reported
// because it comes first.
TEST(PendingForms, CollectsInOrderAndRejectsTheWholeList) {
  // Builds a minimal valid form in which only the two ids vary. Passing "bad" as the id therefore
  // breaks nothing but the form ID check.
  auto form = [](const char* id, const char* session) {
    return std::string(R"({"id":")") + id + R"(","sessionID":")" + session +
           R"(","title":"T","fields":[{"type":"string","key":"a"}]})";
  };
  struct ListRow {
    // An owning string, because most rows join temporaries that are gone once the table is built,
    // and a char pointer would dangle.
    std::string list;
    const char* session;
    std::vector<std::string> ids;  // expected ids in order, when it succeeds
    const char* error;             // expected failure, or nullptr
  };
  const ListRow rows[] = {
      {"[]", "ses_1", {}, nullptr},
      {"[" + form("frm_b", "ses_1") + "," + form("frm_a", "ses_1") + "]", "ses_1",
       {"frm_b", "frm_a"}, nullptr},
      // Repeated ids stay; the keyed collection decides later.
      {"[" + form("frm_a", "ses_1") + "," + form("frm_a", "ses_1") + "]", "ses_1",
       {"frm_a", "frm_a"}, nullptr},
      {"[" + form("frm_a", "ses_1") + "," + form("frm_b", "ses_2") + "]", "ses_1", {},
       "Engine form session mismatch"},
      // Session ids are compared byte for byte.
      {"[" + form("frm_a", "ses_A") + "]", "ses_a", {}, "Engine form session mismatch"},
      {"[" + form("frm_a", "ses_1") + "," + form("bad", "ses_1") + "]", "ses_1", {},
       "Invalid Engine form ID"},
      // The first failure wins, whether a decode failure or a mismatch.
      {"[" + form("frm_a", "ses_2") + "," + form("bad", "ses_1") + "]", "ses_1", {},
       "Engine form session mismatch"},
      {"[5]", "ses_1", {}, "Engine JSON missing string id"},
  };
  for (const ListRow& row : rows) {
    auto pairs = collect_pending_forms(parsed(row.list), row.session);
    if (row.error != nullptr) {
      ASSERT_FALSE(pairs.has_value()) << row.list;
      EXPECT_EQ(pairs.error(), row.error) << row.list;
      // Rows that expect a failure end here, since the checks below read the collected pairs,
      // which a failed result does not have.
      continue;
    }
    ASSERT_TRUE(pairs.has_value()) << row.list << " -> " << pairs.error();
    std::vector<std::string> ids;
    for (const auto& [id, f] : *pairs) {
      // The id paired with a form must match the one inside it, or a collection keyed by the first
      // would file the form under the wrong id.
      EXPECT_EQ(id, f.id);
      ids.push_back(id);
    }
    // Comparing whole vectors checks count, order and repeats at once, so a result that sorted
    // "frm_b","frm_a" or merged the two "frm_a" entries would fail.
    EXPECT_EQ(ids, row.ids) << row.list;
  }
}

}  // namespace
}  // namespace k7_question
