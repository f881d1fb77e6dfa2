// Fuzz target for question forms: every form decoder on the parsed input and
// on its members, the pending-form list, the answers check and visibility.
// Traps when a decoded record breaks a rule its decoder promises.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "client/k7_json/json.hpp"
#include "fuzz/fuzz_check.hpp"
#include "client/k7_question/answers.hpp"
#include "client/k7_question/form.hpp"
#include "client/k7_question/visibility.hpp"

namespace {

using k7_json::JsonRef;
using k7_json::JsonValue;
namespace q = k7_question;

using k7_fuzz::check;
using k7_fuzz::check_prints;

void check_value(JsonRef json) {
  auto value = q::form_value_from_json(json);
  // Input the decoder refuses is no finding; only an accepted value has to round-trip.
  if (!value) return;
  // A value writes back exactly as read: texts, number forms, lists.
  check(q::to_json(*value) == json);
}

void check_option(JsonRef json) {
  if (auto option = q::decode_form_option(json)) check_prints(q::to_json(*option));
}

void check_condition(JsonRef json) {
  auto condition = q::decode_form_condition(json);
  if (!condition) return;
  // A condition holds a single value: a list must have been refused by the decoder.
  check(condition->value.list() == nullptr);
  check_prints(q::to_json(*condition));
}

// Runs the option, condition and default-value decoders on the raw members first, so they are
// exercised even when the field as a whole is refused below.
void check_field(JsonRef json) {
  for (JsonRef o : json.get("options").elements()) check_option(o);
  for (JsonRef c : json.get("when").elements()) check_condition(c);
  check_value(json.get("default"));
  auto field = q::parse_form_field(json);
  if (!field) return;
  if (field->default_value) check(q::form_value_suits_type(field->type, *field->default_value));
  if (field->type == q::FormFieldType::external) check(field->url.has_value());
  // Looks at the source JSON, not the decoded field: the key must be present, whatever it holds.
  if (field->type == q::FormFieldType::multiselect) check(json.contains("options"));
  check_prints(q::to_json(*field));
}

// Builds answers from whatever members decode and drops the others. With a repeated key the last
// decodable value wins, so a later undecodable one leaves the earlier in place.
q::FormAnswers answers_from(JsonRef json) {
  q::FormAnswers answers;
  for (auto member : json.members()) {
    if (auto value = q::form_value_from_json(member.value())) {
      answers.insert_or_assign(std::string(member.key), std::move(*value));
    }
  }
  return answers;
}

void check_form_rules(const q::EngineForm& form) {
  check(form.id.starts_with("frm_"));
  check(form.session_id.starts_with("ses_") && form.session_id.size() > 4);
  check(!form.fields.empty());
  check(form.metadata.is_object());
  std::set<std::string> seen;
  for (const auto& field : form.fields) {
    // Tested before the field's own key goes in, so a condition may name only an earlier field,
    // never itself or a later one. That rules out cycles.
    for (const auto& c : field.conditions) check(seen.contains(c.key));
    check(seen.insert(field.key).second);
  }
}

void check_answers(const q::EngineForm& form, const q::FormAnswers& answers) {
  for (const auto& field : form.fields) {
    const bool visible = q::form_conditions_hold(field, answers);
    if (field.conditions.empty()) check(visible);
    // With no answers at all, a field that has conditions must stay hidden.
    if (!field.conditions.empty() && answers.empty()) check(!visible);
  }
  const bool ok = q::validate_form_answers(form, answers).has_value();
  if (ok) {
    for (const auto& field : form.fields) {
      // Accepted answers must hold true for every external field; the loop does not ask whether
      // the field is visible.
      if (field.type != q::FormFieldType::external) continue;
      auto it = answers.find(field.key);
      check(it != answers.end() && it->second.boolean() && *it->second.boolean());
    }
  }
  const JsonValue written = q::form_answers_to_json(answers);
  check(written.size() == answers.size());
  std::string_view previous;
  // The flag lets an empty key come first, which would fail a strict comparison with the empty
  // starting text.
  bool first = true;
  for (auto member : written.members()) {
    check(first || previous < member.key);
    previous = member.key;
    first = false;
  }
  check_prints(written);
}

void check_form(const JsonValue& json) {
  for (JsonRef f : json.get("fields").elements()) check_field(f);
  auto form = q::decode_form(json);
  if (!form) return;
  check_form_rules(*form);
  check_prints(q::to_json(*form));
  check_answers(*form, answers_from(json.get("answers")));
  // A second pass without answers reaches the hidden-field rule whatever the input held.
  check_answers(*form, {});
}

void check_all(const JsonValue& json) {
  check_value(json);
  check_option(json);
  check_condition(json);
  check_field(json);
  check_form(json);
  if (json.is_array()) {
    // The first element names the session for the whole list; "ses_1" stands in when it has no
    // such text.
    std::string_view session = json.at(0).get("sessionID").as_string().value_or("ses_1");
    auto pairs = q::collect_pending_forms(json, session);
    if (pairs) {
      // The list decodes whole or not at all: an entry may not be skipped silently.
      check(pairs->size() == json.size());
      for (const auto& [id, form] : *pairs) {
        check(id == form.id && form.session_id == session);
        check_form_rules(form);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = k7_json::parse_json(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  const JsonValue& root = *parsed;
  check_all(root);
  // One level down: each member or element on its own.
  if (root.is_object()) {
    for (auto member : root.members()) check_all(root.share(member.value()));
  } else if (root.is_array()) {
    // For [form1, form2] the root exercises the pending list, and each form then goes through
    // check_form here.
    for (JsonRef element : root.elements()) check_all(root.share(element));
  }
  return 0;
}
