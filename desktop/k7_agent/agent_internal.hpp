// Helpers the agent's files share; not part of the module's interface.
#pragma once

#include <cstdint>
#include <string>

#include "client/k7_json/json.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_agent {

// A coordinate rounded to one decimal place, halves away from zero; null
// when not finite.
k7_json::JsonValue tenth(double v);
// [x, y], each as `tenth` writes it.
k7_json::JsonValue point_json(k7_gui::Vec2 p);
// Lower-case hexadecimal without leading zeros.
std::string hex_id(std::uint64_t id);

}  // namespace k7_agent
