// k7_question: the engine's question forms.
//
// The engine can pause a session and ask the user a form of one or more
// fields. This header holds the records of such a form as the engine's JSON
// gives them (`EngineForm`, `FormField`, `FormOption`, `FormCondition`), the
// value type `FormValue` shared by defaults, conditions and answers, and the
// strict decoders: the first rule a form breaks rejects the whole form with
// one error text, and a list with one bad form is rejected as a whole.
//
// The limits a field carries (pattern, lengths, bounds, item counts, format)
// are stated by the engine for the question panel; nothing here applies them
// to an answer.
//
// Every function is pure, never throws and may run on any thread. Records own
// their texts; `EngineForm::metadata` is a shared handle into the parsed
// document (immutable, safe to hand to another thread).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_question {

using k7_json::JsonRef;
using k7_json::JsonValue;

// ---------------------------------------------------------------------------
// Values

// A JSON number in the form the reader kept: unsigned 64-bit, negative
// 64-bit, or double (in the order of k7_json::NumberForm). "-0" is the
// double -0.0.
using FormNumber = std::variant<std::uint64_t, std::int64_t, double>;

// The number converted to double precision (an unsigned above 2^53 loses its
// lowest bits).
double form_number_to_double(const FormNumber& n);

// True when the number has no fractional part: its double value minus its
// truncation is zero (every integer form passes, 2.0 and -0.0 pass, 2.5
// fails).
bool form_number_is_integral(const FormNumber& n);

// The JSON number of the same form: 3 stays 3, 3.0 stays 3.0, -0.0 is -0.0.
JsonValue to_json(const FormNumber& n);

// The kinds of a FormValue, in the order of its alternatives.
enum class FormValueKind : std::uint8_t { text, number, boolean, list };

// One value of an answer, a default or a condition: a text (UTF-8), a JSON
// number as read, a boolean, or a list of texts in the given order.
struct FormValue : std::variant<std::string, FormNumber, bool, std::vector<std::string>> {
  using variant::variant;

  FormValueKind kind() const { return static_cast<FormValueKind>(index()); }
  const std::string* text() const { return std::get_if<std::string>(this); }
  const FormNumber* number() const { return std::get_if<FormNumber>(this); }
  const bool* boolean() const { return std::get_if<bool>(this); }
  const std::vector<std::string>* list() const { return std::get_if<std::vector<std::string>>(this); }
};

// From JSON: a boolean, a number (form kept) or a string as themselves; an
// array whose elements are all strings as a list (the empty array gives the
// empty list). Failures: an array element that is not a string,
// "Invalid form answer string" (the first such element); null or an object,
// "Invalid form answer value".
std::expected<FormValue, std::string> form_value_from_json(JsonRef value);

// The JSON of a value: a string, a number of the same form, true/false, or
// an array of strings.
JsonValue to_json(const FormValue& value);

// ---------------------------------------------------------------------------
// Records

// The type of a field, in this order; JSON names "string", "number",
// "integer", "boolean", "multiselect", "external".
enum class FormFieldType : std::uint8_t { string, number, integer, boolean, multiselect, external };

// The JSON name of a field type.
std::string_view form_field_type_name(FormFieldType type);

// Whether a value is of the kind a field of `type` takes, as a default or as
// an answer: string a text, number a number, integer a number without
// fractional part, boolean a boolean, multiselect a list (its texts need not
// be option values), external the boolean true.
bool form_value_suits_type(FormFieldType type, const FormValue& value);

struct FormOption {
  std::string value;                       // "value"
  std::string label;                       // "label"
  std::optional<std::string> description;  // "description"
};

// Operation of a condition; JSON "eq" and "neq".
enum class FormConditionOp : std::uint8_t { eq, neq };

// A visibility condition of a field: the answer under `key` (an earlier
// field of the same form) compared with `value`.
struct FormCondition {
  FormConditionOp op = FormConditionOp::eq;  // "op"
  FormValue value;                           // "value"; decoded ones are never lists
  std::string key;                           // "key"
};

struct FormField {
  FormFieldType type = FormFieldType::string;  // "type"
  std::vector<FormOption> options;             // "options"
  std::vector<FormCondition> conditions;       // "when"
  std::optional<FormValue> default_value;      // "default": the preset answer
  std::optional<std::string> format;           // "format": uri, email, date, date-time
  std::optional<std::string> url;              // "url": where an external action is done
  std::string key;                             // "key": names the answer; unique in the form
  std::optional<std::string> title;            // "title"
  std::optional<std::string> description;      // "description"
  bool required = false;                       // "required": the user must answer
  bool hidden = false;                         // "hidden": the panel never shows it
  bool custom = false;                         // "custom": an own answer besides the options
  std::optional<std::string> placeholder;      // "placeholder"
  std::optional<std::string> pattern;          // "pattern", stored unchanged
  std::optional<std::uint64_t> min_length;     // "minLength"
  std::optional<std::uint64_t> max_length;     // "maxLength"
  std::optional<FormNumber> minimum;           // "minimum"
  std::optional<FormNumber> maximum;           // "maximum"
  std::optional<std::uint64_t> min_items;      // "minItems"
  std::optional<std::uint64_t> max_items;      // "maxItems"
};

// One pending form. Forms are compared and looked up by their id text.
struct EngineForm {
  std::string id;                  // "id": "frm_" prefix (alone accepted)
  std::string session_id;          // "sessionID": "ses_" and at least one byte more
  std::vector<FormField> fields;   // "fields": at least one, in the order given
  JsonValue metadata;              // "metadata": an object, received order; {} when absent
  std::string title;               // "title"
};

// ---------------------------------------------------------------------------
// Decoders. Member rules shared by all of them:
//   required text  absent / null / not a text: "Engine JSON missing string {key}"
//   optional text  absent: none; a text (empty included); anything else, null
//                  included: the missing-string text for the key
//   flag           absent: false; a boolean; else "Invalid form boolean {key}"
//   count          absent: none; the unsigned-integer form only (3 passes;
//                  -1, -0, 2.5, 3.0, 1e2, "3", null fail):
//                  "Invalid form count {key}"
//   number         absent: none; any number, form kept; else
//                  "Invalid form number {key}"
//   list           absent: empty; an array decoded element by element (the
//                  first failing element's text ends it); anything else, null
//                  included: "Engine JSON missing array {key}"

// "value" (required text), "label" (required text), "description"
// (optional text).
std::expected<FormOption, std::string> decode_form_option(JsonRef value);

// "op" (required text; "eq" or "neq", else "Invalid form condition
// operation"), "value" (absent: "Missing form condition value"; converted by
// form_value_from_json, whose text ends the decoding; a list: "Invalid form
// condition value"), "key" (required text). The key is checked against the
// form by decode_form.
std::expected<FormCondition, std::string> decode_form_condition(JsonRef value);

// One element of a form's "fields", in this order:
//   "type" (required text naming a type, else "Unsupported Engine form field
//   type"); "options" (list); a multiselect without the "options" key:
//   "Multiselect missing options"; "when" (list); "default" (converted, then
//   its kind must suit the type, else "Invalid form default type": string a
//   text, number a number, integer an integral number, boolean a boolean,
//   multiselect a list, external the boolean true); "format" (optional text
//   among "uri", "email", "date", "date-time", else "Invalid form string
//   format"); "url" (optional text); an external field without a url text:
//   "External form field missing URL"; then "key", "title", "description",
//   "required", "hidden", "custom", "placeholder", "pattern", "minLength",
//   "maxLength", "minimum", "maximum", "minItems", "maxItems".
// No member is compared with another (minimum above maximum is kept).
std::expected<FormField, std::string> parse_form_field(JsonRef value);

// One form object, in this order: "id" ("Invalid Engine form ID" without
// the "frm_" prefix), "sessionID" ("Invalid Engine session ID" without
// "ses_" and one byte more), "fields" (required array of parse_form_field;
// empty: "Engine form has no fields"), the keys and conditions (every
// condition names a field before its own, and no key repeats, else "Invalid
// Engine form field keys/conditions"), "metadata" (an object when present,
// else "Invalid Engine form metadata"; kept as a handle into `value`'s
// document), "title" (required text).
std::expected<EngineForm, std::string> decode_form(const JsonValue& value);

// The pending forms of one session: `forms` is the array the engine listed
// (a value that is not an array has no elements). Each element is decoded in
// order; a failure, or a form whose session id is not `session_id` byte for
// byte ("Engine form session mismatch"), fails the whole list. Result: pairs
// (the form's id, the form) in the received order; repeated ids are kept
// here (the keyed collection decides which one stays).
std::expected<std::vector<std::pair<std::string, EngineForm>>, std::string> collect_pending_forms(
    const JsonValue& forms, std::string_view session_id);

// ---------------------------------------------------------------------------
// JSON of the records: members named as the fields above, in that order;
// absent optionals left out; flags always written; the field type and the
// condition operation as their JSON names.
JsonValue to_json(const FormOption& option);
JsonValue to_json(const FormCondition& condition);
JsonValue to_json(const FormField& field);
JsonValue to_json(const EngineForm& form);

}  // namespace k7_question
