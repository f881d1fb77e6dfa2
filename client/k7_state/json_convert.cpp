/*
 * Builds JSON values out of plain containers by filling a vector of elements or members and moving
 * it into the finished document. Inputs that may repeat a key go through MemberSet, which pairs
 * the ordered member vector with a hash index of positions. A std::map cannot repeat a key, so its
 * entries skip that step. Floats pass through one helper that deals with values JSON cannot
 * express.
 */
#include "client/k7_state/json_convert.hpp"

#include <cmath>
#include <string_view>
#include <unordered_map>

#include "client/k7_json/unicode.hpp"

namespace k7_state {

namespace {

using k7_json::JsonValue;

// JSON has no notation for NaN or infinity, hence the null. Widening is exact, so 0.1f comes out
// as 0.10000000149011612, not 0.1.
JsonValue widened(float value) {
  if (!std::isfinite(value)) return JsonValue::null();
  return JsonValue::of_double(static_cast<double>(value));
}

// Members with each key once: a new key is appended, a known one keeps its
// place and takes the later value. Linear in the number of sets.
class MemberSet {
 public:
  // Setting a=1, b=2, a=3 gives {"a":3,"b":2}. Stored positions stay right because members are
  // only ever appended.
  void set(std::string_view key, JsonValue value) {
    // The size is read before the append, so it is the position the new member will occupy.
    auto [it, inserted] = index_.try_emplace(std::string(key), members_.size());
    if (inserted) {
      members_.emplace_back(std::string(key), std::move(value));
    } else {
      members_[it->second].second = std::move(value);
    }
  }
  // Empties members_ but leaves index_ filled, so set must not be called afterwards; the &&
  // qualifier makes callers spell out the move.
  JsonValue object() && { return JsonValue::object(std::move(members_)); }

 private:
  JsonPairs members_;
  std::unordered_map<std::string, std::size_t> index_;
};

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
  MemberSet members;
  for (const auto& [k, v] : pairs) members.set(k, v);
  return std::move(members).object();
}

JsonValue json_entries_into_map(std::optional<std::pair<float, float>> pair) {
  if (!pair) return JsonValue::null();
  return JsonValue::array({widened(pair->first), widened(pair->second)});
}

JsonValue json_entries_into_map_b(const std::pair<std::string, float>& pair) {
  return JsonValue::array({JsonValue::of_string(pair.first), widened(pair.second)});
}

JsonValue nonblank_fields_object(std::span<const std::pair<std::string, std::string>> fields) {
  MemberSet members;
  for (const auto& [name, value] : fields) {
    const std::string_view trimmed = k7_json::trim_white_space(value);
    if (trimmed.empty()) continue;
    members.set(name, JsonValue::of_string(trimmed));
  }
  return std::move(members).object();
}

}  // namespace k7_state
