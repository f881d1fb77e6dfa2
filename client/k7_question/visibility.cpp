/*
 * Treats a field's conditions as one AND: the field overload hands them to the span overload,
 * which looks up each key, has form_value_matches compare the pair, and stops at the first
 * failure.
 */
#include "client/k7_question/visibility.hpp"

#include <algorithm>

namespace k7_question {

bool form_value_matches(const FormValue& answer, const FormValue& value) {
  if (answer.number() && value.number()) {
    return form_number_to_double(*answer.number()) == form_number_to_double(*value.number());
  }
  // One way round only: a text answer against a list value reaches the final false.
  if (answer.list() && value.text()) {
    return std::ranges::find(*answer.list(), *value.text()) != answer.list()->end();
  }
  if (answer.text() && value.text()) return *answer.text() == *value.text();
  if (answer.boolean() && value.boolean()) return *answer.boolean() == *value.boolean();
  if (answer.list() && value.list()) return *answer.list() == *value.list();
  return false;
}

bool form_conditions_hold(std::span<const FormCondition> conditions, const FormAnswers& answers) {
  if (conditions.empty()) return true;
  if (answers.empty()) return false;
  for (const FormCondition& condition : conditions) {
    auto it = answers.find(condition.key);
    if (it == answers.end()) return false;
    const bool matches = form_value_matches(it->second, condition.value);
    // Serves both operators: for neq 2, answer 3 gives false != false and the loop goes on, while
    // answer 2 gives true != false and hides the field.
    if (matches != (condition.op == FormConditionOp::eq)) return false;
  }
  return true;
}

bool form_conditions_hold(const FormField& field, const FormAnswers& answers) {
  return form_conditions_hold(field.conditions, answers);
}

}  // namespace k7_question
