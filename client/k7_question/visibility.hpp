// k7_question: whether a form field is shown and answered.
//
// The one visibility rule of form fields, used by the question panel every
// frame and when it gathers the answers to send. The field's `hidden` flag is
// separate: a flagged field is never shown, whatever this says; that test is
// the caller's.
//
// Pure; any thread. Cost: O(conditions x log answers).
#pragma once

#include <span>

#include "client/k7_question/answers.hpp"
#include "client/k7_question/form.hpp"

namespace k7_question {

// Whether an answer matches a condition value:
//   both numbers: equal as doubles (2 matches 2.0);
//   a list answer and a text value: the list holds the text;
//   both texts: equal byte for byte;
//   both booleans: equal;
//   both lists: same length and equal texts in the same order;
//   any other pair of kinds (true against "true", 1 against "1"): no match.
bool form_value_matches(const FormValue& answer, const FormValue& value);

// A field's visibility given the answers so far:
//   no conditions: visible;
//   conditions and no answers at all: hidden;
//   otherwise every condition must hold: its key is answered and the answer
//   matches (eq) or does not match (neq). An unanswered key makes the
//   condition fail for neq as much as for eq.
bool form_conditions_hold(std::span<const FormCondition> conditions, const FormAnswers& answers);
bool form_conditions_hold(const FormField& field, const FormAnswers& answers);

}  // namespace k7_question
