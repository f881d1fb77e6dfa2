// Invariant checks shared by the decoder fuzz targets: a broken invariant
// traps, so libFuzzer keeps the input as a crash.
#pragma once

#include <string>

#include "client/k7_json/json.hpp"

namespace k7_fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A printed record must be JSON that parses and prints the same again.
inline void check_prints(const k7_json::JsonValue& value) {
  const std::string text = k7_json::to_json_text(value);
  auto back = k7_json::parse_json(text);
  check(back.has_value());
  check(k7_json::to_json_text(*back) == text);
}

}  // namespace k7_fuzz
