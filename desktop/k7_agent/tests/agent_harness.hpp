// The agent over the fixture screen, for the agent's tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_agent/agent.hpp"
#include "testing/k7_agent_fixture/fixture.hpp"

namespace k7_agent::testing {

inline k7_json::JsonValue parse(std::string_view text) {
  auto v = k7_json::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : k7_json::JsonValue::null();
}

inline std::string text_of(k7_json::JsonRef v) { return k7_json::to_json_text(v); }

// A fixture screen, its GUI context and a driver that has run its initial
// frame (no renderer unless asked for).
struct Fixture {
  std::unique_ptr<k7_gui::HeadlessDriver> gui;
  k7_agent_fixture::FixtureScreen screen;
  FrameStep step;
  AgentDriver d;

  explicit Fixture(bool renderer = false) {
    gui = std::make_unique<k7_gui::HeadlessDriver>(
        k7_gui::HeadlessOptions{.size = {1280, 800}, .pixels_per_point = 2.0f, .start_time = 0.0, .nodes = true});
    k7_agent_fixture::install(gui->gui());
    step = [this](k7_gui::GuiContext& ctx) { screen(ctx); };
    d = agent_offscreen_renderer(*gui, renderer);
    agent_run_frame(d, {}, step);
  }
  // Runs one step (JSON text) and returns its line.
  k7_json::JsonValue run(std::string_view step_json, std::uint64_t index = 0) {
    return agent_step(d, index, parse(step_json), step);
  }
  // The labels of the painted texts of the last frame that are visible.
  bool painted(std::string_view text) {
    auto found = agent_selector(d, parse(k7_json::to_json_text(
                                    k7_json::JsonValue::object({{"text", k7_json::JsonValue::of_string(text)}}))));
    return found && !found->empty();
  }
};

}  // namespace k7_agent::testing
