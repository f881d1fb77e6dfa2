/*
 * Decodes a question form from engine JSON into owned records and writes such records back as
 * JSON. Small readers each handle one kind of member and return either a value or an error text;
 * the record decoders call them in a fixed order and pass the first error up unchanged, so the
 * reading order decides which error a form with several faults gives. Rules that span fields are
 * checked once all fields are decoded. One value type serves defaults, conditions and answers, and
 * keeps each number in the form it was read in.
 */
#include "client/k7_question/form.hpp"

#include <array>
#include <cmath>
#include <set>

#include "client/k7_engine/json_read.hpp"

namespace k7_question {

namespace {

using k7_engine::json_array_field;
using k7_engine::json_opt_str_field;
using k7_engine::json_str_field;

using Error = std::unexpected<std::string>;

// The order must match FormFieldType: parse_form_field casts an index here to the enum, and
// form_field_type_name uses the enum as an index. A name out of place would silently give fields
// the wrong type.
constexpr std::array<std::string_view, 6> kFieldTypeNames = {
    "string", "number", "integer", "boolean", "multiselect", "external"};

constexpr std::array<std::string_view, 4> kFormats = {"uri", "email", "date", "date-time"};

// Asks for the number's form first and then reads it by that form alone, so 3 and 3.0 stay
// distinct instead of both becoming doubles. None means that the value is not a number.
std::optional<FormNumber> number_of(JsonRef value) {
  auto form = value.number_form();
  if (!form) return std::nullopt;
  switch (*form) {
    case k7_json::NumberForm::Unsigned:
      if (auto u = value.as_unsigned()) return FormNumber{*u};
      break;
    case k7_json::NumberForm::Negative:
      if (auto n = value.as_negative()) return FormNumber{*n};
      break;
    case k7_json::NumberForm::Double:
      if (auto d = value.as_double()) return FormNumber{*d};
      break;
  }
  return std::nullopt;
}

// Moves a successful reading into `slot`; keeps the failure text otherwise.
template <typename T>
bool take(std::expected<T, std::string>&& reading, T& slot, std::string& failure) {
  // `slot` is left untouched on failure and `failure` on success, so one failure text can serve a
  // whole chain of readings.
  if (!reading) {
    failure = std::move(reading.error());
    return false;
  }
  slot = std::move(*reading);
  return true;
}

// Optional text: absent gives none; present must be a text.
std::expected<std::optional<std::string>, std::string> opt_text(JsonRef obj, std::string_view key) {
  auto text = json_opt_str_field(obj, key);
  if (!text) return Error(std::move(text.error()));
  // Two levels of emptiness: the outer result tells a failure, the inner optional an absent
  // member. An empty text is neither and is kept as a present value.
  if (!*text) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**text));
}

std::expected<std::string, std::string> req_text(JsonRef obj, std::string_view key) {
  auto text = json_str_field(obj, key);
  if (!text) return Error(std::move(text.error()));
  return std::string(*text);
}

// Absence is settled before the type is looked at, so a member that is present but not a boolean
// is an error, not false.
std::expected<bool, std::string> flag(JsonRef obj, std::string_view key) {
  auto member = obj.find(key);
  if (!member) return false;
  if (auto b = member->as_bool()) return *b;
  return Error("Invalid form boolean " + std::string(key));
}

std::expected<std::optional<std::uint64_t>, std::string> count(JsonRef obj, std::string_view key) {
  auto member = obj.find(key);
  if (!member) return std::optional<std::uint64_t>();
  if (auto u = member->as_unsigned()) return std::optional<std::uint64_t>(*u);
  return Error("Invalid form count " + std::string(key));
}

// Like count(), but it takes a number of any form, so bounds may be negative or fractional.
std::expected<std::optional<FormNumber>, std::string> number(JsonRef obj, std::string_view key) {
  auto member = obj.find(key);
  if (!member) return std::optional<FormNumber>();
  if (auto n = number_of(*member)) return std::optional<FormNumber>(*n);
  return Error("Invalid form number " + std::string(key));
}

// List member: absent gives the empty list; each element through `decode`.
template <typename T, typename Decode>
std::expected<std::vector<T>, std::string> list(JsonRef obj, std::string_view key, Decode decode) {
  std::vector<T> out;
  // Absence has to be caught here, because json_array_field reports a missing array as a failure.
  if (!obj.contains(key)) return out;
  auto array = json_array_field(obj, key);
  if (!array) return Error(std::move(array.error()));
  out.reserve(array->size());
  for (JsonRef element : array->elements()) {
    // The first bad element ends the reading, and the elements decoded so far are discarded with
    // `out`.
    auto item = decode(element);
    if (!item) return Error(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// Keys and conditions: each condition names a field that comes before its
// own field, and no key repeats.
bool keys_and_conditions_hold(const std::vector<FormField>& fields) {
  // Views into the fields' own keys; they stay valid because the vector is not changed during the
  // check.
  std::set<std::string_view> seen;
  for (const FormField& field : fields) {
    // Conditions are checked before the field's own key is added, so a field that depends on
    // itself fails. Fields a, then b with a condition on a, pass; the reverse order fails.
    for (const FormCondition& condition : field.conditions) {
      if (!seen.contains(condition.key)) return false;
    }
    if (!seen.insert(field.key).second) return false;
  }
  return true;
}

JsonValue text_json(const std::string& s) { return JsonValue::of_string(s); }

void add_opt_text(std::vector<std::pair<std::string, JsonValue>>& members, const char* name,
                  const std::optional<std::string>& text) {
  if (text) members.emplace_back(name, text_json(*text));
}

void add_opt_count(std::vector<std::pair<std::string, JsonValue>>& members, const char* name,
                   const std::optional<std::uint64_t>& n) {
  if (n) members.emplace_back(name, JsonValue::of_unsigned(*n));
}

void add_opt_number(std::vector<std::pair<std::string, JsonValue>>& members, const char* name,
                    const std::optional<FormNumber>& n) {
  if (n) members.emplace_back(name, to_json(*n));
}

}  // namespace

// ---------------------------------------------------------------------------
// Values

double form_number_to_double(const FormNumber& n) {
  // The generic lambda covers all three alternatives, so callers need not know which form the
  // number has.
  return std::visit([](auto v) { return static_cast<double>(v); }, n);
}

bool form_number_is_integral(const FormNumber& n) {
  const double d = form_number_to_double(n);
  // 2.5 - 2.0 = 0.5 fails, and -3 gives 0 and passes. An infinite double would fail as well, since
  // infinity minus infinity is NaN, which equals nothing.
  return d - std::trunc(d) == 0.0;
}

JsonValue to_json(const FormNumber& n) {
  // One exact overload for each alternative, so no form is converted to another on the way out.
  struct Visit {
    JsonValue operator()(std::uint64_t v) const { return JsonValue::of_unsigned(v); }
    JsonValue operator()(std::int64_t v) const { return JsonValue::of_int(v); }
    JsonValue operator()(double v) const { return JsonValue::of_double(v); }
  };
  return std::visit(Visit{}, n);
}

std::expected<FormValue, std::string> form_value_from_json(JsonRef value) {
  switch (value.kind()) {
    case k7_json::Kind::Bool:
      // The switch on the kind is what allows as_bool() and as_string() to be dereferenced here
      // without a test.
      return FormValue{*value.as_bool()};
    case k7_json::Kind::Number:
      if (auto n = number_of(value)) return FormValue{*n};
      break;
    case k7_json::Kind::String:
      return FormValue{std::string(*value.as_string())};
    case k7_json::Kind::Array: {
      std::vector<std::string> texts;
      texts.reserve(value.size());
      for (JsonRef element : value.elements()) {
        auto text = element.as_string();
        // One element that is not a string rejects the whole array; mixed lists are not filtered.
        if (!text) return Error("Invalid form answer string");
        texts.emplace_back(*text);
      }
      return FormValue{std::move(texts)};
    }
    case k7_json::Kind::Null:
    case k7_json::Kind::Object:
      break;
  }
  return Error("Invalid form answer value");
}

JsonValue to_json(const FormValue& value) {
  struct Visit {
    JsonValue operator()(const std::string& s) const { return JsonValue::of_string(s); }
    // The number is itself a variant, so it goes through a second visit in the FormNumber
    // overload.
    JsonValue operator()(const FormNumber& n) const { return to_json(n); }
    JsonValue operator()(bool b) const { return JsonValue::of_bool(b); }
    JsonValue operator()(const std::vector<std::string>& texts) const {
      std::vector<JsonValue> items;
      items.reserve(texts.size());
      for (const auto& t : texts) items.push_back(JsonValue::of_string(t));
      return JsonValue::array(std::move(items));
    }
  };
  // The cast hands std::visit the variant base itself, as FormValue is a struct derived from it.
  return std::visit(Visit{}, static_cast<const FormValue::variant&>(value));
}

// ---------------------------------------------------------------------------
// Decoders

bool form_value_suits_type(FormFieldType type, const FormValue& value) {
  // The accessors return null for another kind, so each pointer test is a kind test. The cases
  // that also look at the value test the pointer first, as it would otherwise be dereferenced
  // while null.
  switch (type) {
    case FormFieldType::string:
      return value.text() != nullptr;
    case FormFieldType::number:
      return value.number() != nullptr;
    case FormFieldType::integer:
      // An integer field takes 3 and 3.0 alike, and the value keeps its form; 2.5 is refused.
      return value.number() != nullptr && form_number_is_integral(*value.number());
    case FormFieldType::boolean:
      return value.boolean() != nullptr;
    case FormFieldType::multiselect:
      return value.list() != nullptr;
    case FormFieldType::external:
      return value.boolean() != nullptr && *value.boolean();
  }
  return false;
}

std::string_view form_field_type_name(FormFieldType type) {
  // `type` must be one of the enumerators, since the index is not checked.
  return kFieldTypeNames[static_cast<std::size_t>(type)];
}

// "value" is read before "label", so an option lacking both reports "value".
std::expected<FormOption, std::string> decode_form_option(JsonRef value) {
  FormOption option;
  auto v = req_text(value, "value");
  if (!v) return Error(std::move(v.error()));
  option.value = std::move(*v);
  auto label = req_text(value, "label");
  if (!label) return Error(std::move(label.error()));
  option.label = std::move(*label);
  auto description = opt_text(value, "description");
  if (!description) return Error(std::move(description.error()));
  option.description = std::move(*description);
  return option;
}

std::expected<FormCondition, std::string> decode_form_condition(JsonRef value) {
  FormCondition condition;
  auto op = json_str_field(value, "op");
  if (!op) return Error(std::move(op.error()));
  // The match is exact and case-sensitive, so "EQ" is refused.
  if (*op == "eq") {
    condition.op = FormConditionOp::eq;
  } else if (*op == "neq") {
    condition.op = FormConditionOp::neq;
  } else {
    return Error("Invalid form condition operation");
  }

  auto member = value.find("value");
  if (!member) return Error("Missing form condition value");
  auto converted = form_value_from_json(*member);
  if (!converted) return Error(std::move(converted.error()));
  // form_value_from_json accepts arrays, so lists must be ruled out separately to keep a
  // condition's value a single text, number or boolean.
  if (converted->list() != nullptr) return Error("Invalid form condition value");
  condition.value = std::move(*converted);

  auto key = req_text(value, "key");
  if (!key) return Error(std::move(key.error()));
  condition.key = std::move(*key);
  return condition;
}

std::expected<FormField, std::string> parse_form_field(JsonRef value) {
  FormField field;

  // The type comes first because the rules for options, default and url depend on it.
  auto type = json_str_field(value, "type");
  if (!type) return Error(std::move(type.error()));
  bool known = false;
  for (std::size_t i = 0; i < kFieldTypeNames.size(); ++i) {
    if (*type == kFieldTypeNames[i]) {
      // Position i in the name table is the enumerator's value: "boolean" at 3 becomes
      // FormFieldType::boolean.
      field.type = static_cast<FormFieldType>(i);
      known = true;
    }
  }
  if (!known) return Error("Unsupported Engine form field type");

  auto options = list<FormOption>(value, "options", decode_form_option);
  if (!options) return Error(std::move(options.error()));
  field.options = std::move(*options);
  // Tested on the JSON, not on `field.options`, because list() gives an empty vector both for an
  // absent member and for []. A multiselect with [] is accepted.
  if (field.type == FormFieldType::multiselect && !value.contains("options")) {
    return Error("Multiselect missing options");
  }

  auto conditions = list<FormCondition>(value, "when", decode_form_condition);
  if (!conditions) return Error(std::move(conditions.error()));
  field.conditions = std::move(*conditions);

  if (auto member = value.find("default")) {
    auto converted = form_value_from_json(*member);
    if (!converted) return Error(std::move(converted.error()));
    // A boolean field with the default "yes" fails here, and so does an external field whose
    // default is false.
    if (!form_value_suits_type(field.type, *converted)) return Error("Invalid form default type");
    field.default_value = std::move(*converted);
  }

  auto format = opt_text(value, "format");
  if (!format) return Error(std::move(format.error()));
  // An absent format passes, but an empty text is present and matches no name, so it fails. The
  // field's type plays no part in this check.
  if (*format) {
    bool listed = false;
    for (auto name : kFormats) listed = listed || **format == name;
    if (!listed) return Error("Invalid form string format");
  }
  field.format = std::move(*format);

  auto url = opt_text(value, "url");
  if (!url) return Error(std::move(url.error()));
  field.url = std::move(*url);
  // Only presence is tested: an empty url text satisfies the rule, and other types may carry a url
  // too.
  if (field.type == FormFieldType::external && !field.url) {
    return Error("External form field missing URL");
  }

  auto key = req_text(value, "key");
  if (!key) return Error(std::move(key.error()));
  field.key = std::move(*key);

  // The remaining members, each by its rule, in reading order; `||` stops
  // at the first failure.
  std::string failure;
  // Each reader runs only when all those before it succeeded, so reordering these lines changes
  // which error is reported. A partly filled `field` never leaves the function, as a failure
  // returns only the text.
  if (!take(opt_text(value, "title"), field.title, failure) ||
      !take(opt_text(value, "description"), field.description, failure) ||
      !take(flag(value, "required"), field.required, failure) ||
      !take(flag(value, "hidden"), field.hidden, failure) ||
      !take(flag(value, "custom"), field.custom, failure) ||
      !take(opt_text(value, "placeholder"), field.placeholder, failure) ||
      !take(opt_text(value, "pattern"), field.pattern, failure) ||
      !take(count(value, "minLength"), field.min_length, failure) ||
      !take(count(value, "maxLength"), field.max_length, failure) ||
      !take(number(value, "minimum"), field.minimum, failure) ||
      !take(number(value, "maximum"), field.maximum, failure) ||
      !take(count(value, "minItems"), field.min_items, failure) ||
      !take(count(value, "maxItems"), field.max_items, failure)) {
    return Error(std::move(failure));
  }
  return field;
}

std::expected<EngineForm, std::string> decode_form(const JsonValue& value) {
  EngineForm form;

  auto id = json_str_field(value, "id");
  if (!id) return Error(std::move(id.error()));
  // The id is checked as a view before it is copied into the record.
  if (auto ok = k7_engine::check_form_id(*id); !ok) return Error(std::move(ok.error()));
  form.id = std::string(*id);

  auto session_id = json_str_field(value, "sessionID");
  if (!session_id) return Error(std::move(session_id.error()));
  if (auto ok = k7_engine::check_session_id(*session_id); !ok) return Error(std::move(ok.error()));
  form.session_id = std::string(*session_id);

  auto fields = json_array_field(value, "fields");
  if (!fields) return Error(std::move(fields.error()));
  form.fields.reserve(fields->size());
  for (JsonRef element : fields->elements()) {
    // One bad field rejects the form, so a decoded form never lacks a field that the engine sent.
    auto field = parse_form_field(element);
    if (!field) return Error(std::move(field.error()));
    form.fields.push_back(std::move(*field));
  }
  if (form.fields.empty()) return Error("Engine form has no fields");
  // Needs the complete list, since parse_form_field sees one field at a time and cannot know the
  // keys of the others. validate_form_answers relies on the result: a condition refers only to
  // fields it has already walked.
  if (!keys_and_conditions_hold(form.fields)) {
    return Error("Invalid Engine form field keys/conditions");
  }

  if (auto metadata = value.find("metadata")) {
    if (!metadata->is_object()) return Error("Invalid Engine form metadata");
    // The handle comes from `value`, which is why this function takes a JsonValue while the field
    // decoders take a JsonRef.
    form.metadata = value.share(*metadata);
  } else {
    // An empty object stands in for absent metadata, so to_json writes an object in either case.
    form.metadata = JsonValue::object({});
  }

  auto title = req_text(value, "title");
  if (!title) return Error(std::move(title.error()));
  form.title = std::move(*title);
  return form;
}

std::expected<std::vector<std::pair<std::string, EngineForm>>, std::string> collect_pending_forms(
    const JsonValue& forms, std::string_view session_id) {
  std::vector<std::pair<std::string, EngineForm>> out;
  out.reserve(forms.size());
  // Anything but an array gives an empty list, not an error.
  if (!forms.is_array()) return out;
  for (JsonRef element : forms.elements()) {
    // share() turns the element into the JsonValue that decode_form needs for its metadata handle.
    auto form = decode_form(forms.share(element));
    if (!form) return Error(std::move(form.error()));
    // Checked after decoding, so a malformed form of another session reports its decoding error,
    // not the mismatch.
    if (form->session_id != session_id) return Error("Engine form session mismatch");
    // The key is copied out before the form is moved into the pair.
    std::string id = form->id;
    out.emplace_back(std::move(id), std::move(*form));
  }
  return out;
}

// ---------------------------------------------------------------------------
// JSON of the records

JsonValue to_json(const FormOption& option) {
  // Members are collected in a vector because their order is part of the output and absent
  // optionals must leave no entry.
  std::vector<std::pair<std::string, JsonValue>> m;
  m.emplace_back("value", text_json(option.value));
  m.emplace_back("label", text_json(option.label));
  add_opt_text(m, "description", option.description);
  return JsonValue::object(std::move(m));
}

JsonValue to_json(const FormCondition& condition) {
  // The condition's value is written through the FormValue overload, so a number keeps its form
  // here too.
  return JsonValue::object({
      {"op", JsonValue::of_string(condition.op == FormConditionOp::eq ? "eq" : "neq")},
      {"value", to_json(condition.value)},
      {"key", text_json(condition.key)},
  });
}

// The names follow the record, not the engine's JSON: "when" comes out as "conditions" and
// "minLength" as "min_length". parse_form_field would therefore not find these members if it were
// given this output.
JsonValue to_json(const FormField& field) {
  std::vector<std::pair<std::string, JsonValue>> m;
  m.emplace_back("type", JsonValue::of_string(form_field_type_name(field.type)));
  std::vector<JsonValue> options;
  for (const auto& o : field.options) options.push_back(to_json(o));
  // Options and conditions are written even when empty, so an absent list and [] give the same
  // output.
  m.emplace_back("options", JsonValue::array(std::move(options)));
  std::vector<JsonValue> conditions;
  for (const auto& c : field.conditions) conditions.push_back(to_json(c));
  m.emplace_back("conditions", JsonValue::array(std::move(conditions)));
  if (field.default_value) m.emplace_back("default", to_json(*field.default_value));
  add_opt_text(m, "format", field.format);
  add_opt_text(m, "url", field.url);
  m.emplace_back("key", text_json(field.key));
  add_opt_text(m, "title", field.title);
  add_opt_text(m, "description", field.description);
  m.emplace_back("required", JsonValue::of_bool(field.required));
  m.emplace_back("hidden", JsonValue::of_bool(field.hidden));
  m.emplace_back("custom", JsonValue::of_bool(field.custom));
  add_opt_text(m, "placeholder", field.placeholder);
  add_opt_text(m, "pattern", field.pattern);
  add_opt_count(m, "min_length", field.min_length);
  add_opt_count(m, "max_length", field.max_length);
  add_opt_number(m, "minimum", field.minimum);
  add_opt_number(m, "maximum", field.maximum);
  add_opt_count(m, "min_items", field.min_items);
  add_opt_count(m, "max_items", field.max_items);
  return JsonValue::object(std::move(m));
}

// "sessionID" comes out as "session_id", so decode_form would refuse this output for its missing
// session id.
JsonValue to_json(const EngineForm& form) {
  std::vector<JsonValue> fields;
  fields.reserve(form.fields.size());
  for (const auto& f : form.fields) fields.push_back(to_json(f));
  return JsonValue::object({
      {"id", text_json(form.id)},
      {"session_id", text_json(form.session_id)},
      {"fields", JsonValue::array(std::move(fields))},
      {"metadata", form.metadata},
      {"title", text_json(form.title)},
  });
}

}  // namespace k7_question
