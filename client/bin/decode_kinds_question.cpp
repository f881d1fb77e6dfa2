// Kinds of question forms and their answers.
//
//   form_value      a default, condition or answer value
//   form_option     one element of a field's "options"
//   form_condition  one element of a field's "when"
//   form_field      one element of a form's "fields"
//   form            one form object
//   pending_forms   a session's listed forms (an array); --id SESSION is the
//                   session asked for. Prints [[id, form], ...].
//   form_answers    {"form": F, "answers": {key: value, ...}}: checks the
//                   answers against F and prints the JSON they are sent as.
#include <utility>

#include "client/bin/decode_kinds.hpp"
#include "client/k7_question/answers.hpp"
#include "client/k7_question/form.hpp"

namespace k7_decode {

namespace {

using k7_json::JsonValue;
using Result = std::expected<JsonValue, std::string>;

template <typename T>
Result print(std::expected<T, std::string> decoded) {
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return k7_question::to_json(*decoded);
}

Result pending_forms_kind(const JsonValue& v, const DecodeArgs& args) {
  if (!args.id) return std::unexpected(std::string("pending_forms needs --id SESSION_ID"));
  auto pairs = k7_question::collect_pending_forms(v, *args.id);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  std::vector<JsonValue> out;
  out.reserve(pairs->size());
  for (const auto& [id, form] : *pairs) {
    out.push_back(JsonValue::array({JsonValue::of_string(id), k7_question::to_json(form)}));
  }
  return JsonValue::array(std::move(out));
}

Result form_answers_kind(const JsonValue& v, const DecodeArgs&) {
  auto form = k7_question::decode_form(v.share(v.get("form")));
  if (!form) return std::unexpected(std::move(form.error()));
  const auto answers_json = v.get("answers");
  if (!answers_json.is_object()) {
    return std::unexpected(std::string("form_answers needs an \"answers\" object"));
  }
  k7_question::FormAnswers answers;
  for (auto member : answers_json.members()) {
    auto value = k7_question::form_value_from_json(member.value());
    if (!value) return std::unexpected(std::move(value.error()));
    answers.insert_or_assign(std::string(member.key), std::move(*value));
  }
  if (auto ok = k7_question::validate_form_answers(*form, answers); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return k7_question::form_answers_to_json(answers);
}

}  // namespace

std::vector<DecodeKind> question_kinds() {
  return {
      {"form_value", [](const JsonValue& v, const DecodeArgs&) {
         return print(k7_question::form_value_from_json(v));
       }},
      {"form_option", [](const JsonValue& v, const DecodeArgs&) {
         return print(k7_question::decode_form_option(v));
       }},
      {"form_condition", [](const JsonValue& v, const DecodeArgs&) {
         return print(k7_question::decode_form_condition(v));
       }},
      {"form_field", [](const JsonValue& v, const DecodeArgs&) {
         return print(k7_question::parse_form_field(v));
       }},
      {"form", [](const JsonValue& v, const DecodeArgs&) {
         return print(k7_question::decode_form(v));
       }},
      {"pending_forms", pending_forms_kind},
      {"form_answers", form_answers_kind},
  };
}

}  // namespace k7_decode
