#include "desktop/k7_agent/agent.hpp"

namespace k7_agent {

std::expected<bool, std::string> run_agent_script(k7_gui::HeadlessDriver& driver, std::string_view script,
                                                  const std::function<void(k7_gui::GuiContext&)>& frame_step) {
  (void)script;
  // One frame, so that the application's start-up work (the first pump)
  // runs as it would under a real script.
  driver.frame(frame_step);
  return std::unexpected(std::string(kAgentNotBuiltText));
}

}  // namespace k7_agent
