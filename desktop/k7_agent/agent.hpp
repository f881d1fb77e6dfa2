// The headless agent mode: runs a JSON script of steps against a GUI context
// driven without a window, calling `frame_step` for every frame it lays out,
// and prints one JSON line per step.
//
//   auto ok = run_agent_script(driver, "-", [&](k7_gui::GuiContext& ctx) { agent_frame(app, ctx); });
//
// Result: true when every step succeeded, false when a step failed and the
// script stopped, or the error text when the script cannot be read or is not
// valid. The runner is not built yet: every script gets kAgentNotBuiltText.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "gui/k7_gui/headless.hpp"

namespace k7_agent {

inline constexpr std::string_view kAgentNotBuiltText = "The agent script runner is not built yet";

std::expected<bool, std::string> run_agent_script(k7_gui::HeadlessDriver& driver, std::string_view script,
                                                  const std::function<void(k7_gui::GuiContext&)>& frame_step);

}  // namespace k7_agent
