#include "client/k7_state/json_convert.hpp"

#include <cmath>
#include <string_view>

#include "client/k7_json/unicode.hpp"

namespace k7_state {

namespace {

using k7_json::JsonValue;

JsonValue widened(float value) {
  if (!std::isfinite(value)) return JsonValue::null();
  return JsonValue::of_double(static_cast<double>(value));
}

// Sets `key` in `members`: a new key is appended, a known one keeps its place
// and takes `value`. Linear in the members so far.
void set_member(JsonPairs& members, std::string_view key, JsonValue value) {
  for (auto& [k, v] : members) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  members.emplace_back(std::string(key), std::move(value));
}

}  // namespace

JsonValue json_from_strings(std::span<const std::string> strings) {
  std::vector<JsonValue> items;
  items.reserve(strings.size());
  for (const auto& s : strings) items.push_back(JsonValue::of_string(s));
  return JsonValue::array(std::move(items));
}

JsonValue json_from_string_map(const std::map<std::string, std::string>& map) {
  JsonPairs members;
  members.reserve(map.size());
  for (const auto& [k, v] : map) members.emplace_back(k, JsonValue::of_string(v));
  return JsonValue::object(std::move(members));
}

JsonValue json_map_from_pairs(const JsonPairs& pairs) {
  JsonPairs members;
  members.reserve(pairs.size());
  for (const auto& [k, v] : pairs) set_member(members, k, v);
  return JsonValue::object(std::move(members));
}

JsonValue json_entries_into_map(std::optional<std::pair<float, float>> pair) {
  if (!pair) return JsonValue::null();
  return JsonValue::array({widened(pair->first), widened(pair->second)});
}

JsonValue json_entries_into_map_b(const std::pair<std::string, float>& pair) {
  return JsonValue::array({JsonValue::of_string(pair.first), widened(pair.second)});
}

JsonValue nonblank_fields_object(std::span<const std::pair<std::string, std::string>> fields) {
  JsonPairs members;
  for (const auto& [name, value] : fields) {
    const std::string_view trimmed = k7_json::trim_white_space(value);
    if (trimmed.empty()) continue;
    set_member(members, name, JsonValue::of_string(trimmed));
  }
  return JsonValue::object(std::move(members));
}

}  // namespace k7_state
