// Small builders of timeline parts for tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "timeline/policy/timeline_part.hpp"

namespace policy::testing {

// Builds JSON values and tool parts from short literals for the tests. The parser's result goes
// into a state's input and metadata, and a finished state is then moved into a part; fields not
// set here keep their defaults.
inline k7_json::JsonValue json(std::string_view text) {
  if (text.empty()) return k7_json::JsonValue();
  auto v = k7_json::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  // EXPECT_TRUE records a failure but does not stop the function, so an empty parse result must
  // not be dereferenced here.
  return v ? *v : k7_json::JsonValue();
}

inline ToolPartState tool_state(std::string_view status, std::string_view input = "{}",
                                std::string_view metadata = "{}") {
  ToolPartState s;
  s.status = status;
  s.input = json(input);
  s.metadata = json(metadata);
  return s;
}

// A streaming state: the raw input text as a JSON string.
inline ToolPartState streaming_state(std::string_view raw_input) {
  ToolPartState s;
  s.status = "streaming";
  s.input = k7_json::JsonValue::of_string(raw_input);
  s.metadata = json("{}");
  return s;
}

inline TimelinePart tool_part(std::string_view name, ToolPartState state, std::string_view id = "call-1") {
  return TimelinePart::Tool{std::string(id), std::string(name), std::move(state)};
}

}  // namespace policy::testing
