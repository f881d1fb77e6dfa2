#include "client/k7_question/answers.hpp"

namespace k7_question {

std::expected<void, std::string> validate_form_answers(const EngineForm& form,
                                                       const FormAnswers& answers) {
  for (const FormField& field : form.fields) {
    if (field.type != FormFieldType::external) continue;
    auto it = answers.find(field.key);
    const bool acknowledged =
        it != answers.end() && it->second.boolean() != nullptr && *it->second.boolean();
    if (!acknowledged) {
      return std::unexpected("External form field must be acknowledged: " + field.key);
    }
  }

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
