// k7_question: the user's answers to a pending form.
//
// When the user answers a form, the worker checks the answers against the
// pending form with `validate_form_answers` and, only when that passes,
// writes them into the reply body with `form_answers_to_json`.
//
// Both functions are pure, never throw and may run on any thread.
#pragma once

#include <expected>
#include <map>
#include <string>

#include "client/k7_json/json.hpp"
#include "client/k7_question/form.hpp"

namespace k7_question {

// One entry per answered field: field key -> value. Ordered by the keys'
// bytes, unsigned, position by position, a prefix first ("B" before "a", no
// locale, no case folding): std::string's comparison does exactly that, as
// char_traits<char> compares bytes as unsigned char. Empty: nothing answered.
using FormAnswers = std::map<std::string, FormValue>;

// Checks the answers against `form`, first failure wins:
//   1. every visible external field, in field order, must be answered with
//      the boolean true, else "External form field must be acknowledged:
//      {key}". Fields are walked in order; each is visible when its
//      conditions hold over the answers of the earlier visible fields (the
//      panel's rule; the hidden flag does not hide). An external field
//      behind a failing condition is never shown, so it is not demanded;
//   2. each answer, in ascending key order: a field with that key must exist
//      ("Unknown form answer key"), and the value's kind must suit the
//      field's type ("Wrong form answer type for {key}"): string a text,
//      number a number, integer an integral number, boolean a boolean,
//      multiselect a list, external the boolean true.
// Not checked: required fields, visibility, hidden flags, lengths, bounds,
// item counts, pattern, format, option membership, empty texts.
// Cost: O(answers x fields).
std::expected<void, std::string> validate_form_answers(const EngineForm& form,
                                                       const FormAnswers& answers);

// One member per answer in ascending key order: texts as strings, numbers in
// their own form (3.0 stays a double), booleans, lists as arrays of strings.
// The reply body puts this object under "answer". Never fails.
k7_json::JsonValue form_answers_to_json(const FormAnswers& answers);

}  // namespace k7_question
