// Small builders of JSON values from client-side containers, used when the
// client state and engine request bodies are written. None of them fails;
// each copies what it is given into a new document.
//
// Pure functions; any thread. Cost: linear in the input.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_state {

// A JSON array of the strings, in list order.
k7_json::JsonValue json_from_strings(std::span<const std::string> strings);

// A JSON object with one string member per entry, in the map's ascending
// (byte-wise) key order.
k7_json::JsonValue json_from_string_map(const std::map<std::string, std::string>& map);

// An insertion-ordered map: entries in the order they were inserted, each key
// once.
using JsonPairs = std::vector<std::pair<std::string, k7_json::JsonValue>>;

// A JSON object with the entries as members, in the same order. Should a key
// occur twice, the member stays at its first place and takes the last value,
// so the result never holds a repeated key.
k7_json::JsonValue json_map_from_pairs(const JsonPairs& pairs);

// Null when absent, else a two-element array of the floats widened to double
// (a non-finite value becomes null).
k7_json::JsonValue json_entries_into_map(std::optional<std::pair<float, float>> pair);

// A two-element array: the string, then the float widened to double (a
// non-finite value becomes null).
k7_json::JsonValue json_entries_into_map_b(const std::pair<std::string, float>& pair);

// The object of a form's non-blank fields. For each (name, value) pair in
// order: the value is trimmed of Unicode white space at both ends; a pair
// whose trimmed value is empty is left out; otherwise name -> trimmed value
// (a JSON string) is set, the name kept untrimmed. A name given again keeps
// the place of its first member and takes the later value. Used for the
// answers of an external provider connection.
k7_json::JsonValue nonblank_fields_object(std::span<const std::pair<std::string, std::string>> fields);

}  // namespace k7_state
