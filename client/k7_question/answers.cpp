/*
 * Checks a map of answers against a form in two passes and turns such a map into a JSON object.
 * The first pass follows the form's field order to decide visibility and demand acknowledgements;
 * the second follows the map's key order to check keys and value kinds. The order of the passes
 * decides which error is reported.
 */
#include "client/k7_question/answers.hpp"

#include "client/k7_question/visibility.hpp"

namespace k7_question {

std::expected<void, std::string> validate_form_answers(const EngineForm& form,
                                                       const FormAnswers& answers) {
  // Visibility as the panel decides it: in field order, each field over the
  // answers of the earlier visible fields (the hidden flag does not hide).
  FormAnswers visible;
  for (const FormField& field : form.fields) {
    if (!form_conditions_hold(field, visible)) continue;
    auto it = answers.find(field.key);
    // Recorded only for visible fields, so an answer to a field that is not shown cannot make a
    // later field visible.
    if (it != answers.end()) visible.insert_or_assign(field.key, it->second);
    if (field.type != FormFieldType::external) continue;
    const bool acknowledged =
        it != answers.end() && it->second.boolean() != nullptr && *it->second.boolean();
    if (!acknowledged) {
      return std::unexpected("External form field must be acknowledged: " + field.key);
    }
  }

  // This pass covers answers to fields that are not visible too: their keys and kinds must also
  // fit.
  for (const auto& [key, value] : answers) {
    const FormField* field = nullptr;
    for (const FormField& f : form.fields) {
      if (f.key == key) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) return std::unexpected(std::string("Unknown form answer key"));
    if (!form_value_suits_type(field->type, value)) {
      return std::unexpected("Wrong form answer type for " + key);
    }
  }
  return {};
}

k7_json::JsonValue form_answers_to_json(const FormAnswers& answers) {
  std::vector<std::pair<std::string, k7_json::JsonValue>> members;
  members.reserve(answers.size());
  for (const auto& [key, value] : answers) members.emplace_back(key, to_json(value));
  return k7_json::JsonValue::object(std::move(members));
}

}  // namespace k7_question
