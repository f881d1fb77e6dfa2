// Helpers shared by the record decoder tests: parse a JSON fixture, and show
// a decoder's result as one comparable text (its to_json, or the error).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"

namespace k7_engine::fixture {

// The parsed fixture; a fixture that is not JSON fails the test and reads as
// null.
inline k7_json::JsonValue parse(std::string_view text) {
  auto value = k7_json::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : k7_json::JsonValue();
}

// "error: <text>" for a failure, else the record's JSON text.
template <class T>
std::string shown(const std::expected<T, std::string>& result) {
  if (!result) return "error: " + result.error();
  return k7_json::to_json_text(to_json(*result));
}

}  // namespace k7_engine::fixture
