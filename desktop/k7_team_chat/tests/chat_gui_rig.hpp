// A headless GUI for the chat's drawing tests: the program's fonts, theme 0
// in the light or dark form, a full-window window, the node list on, and a
// TeamChat with a fixed clock and random source.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace chat_gui_test {

// Runs a real TeamChat inside a headless GUI, so tests can draw chat parts, click on them and read
// the resulting node list. A test passes a body to frame or settle, then looks up nodes in the
// returned output and queues clicks at their centres for later frames. The chat's environment
// callback captures the rig's address, so a rig must stay where it was constructed.
struct ChatGuiRig {
  k7_gui::HeadlessDriver d;
  bool dark = false;
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  std::string env;
  std::unique_ptr<k7_team_chat::TeamChat> chat;

  explicit ChatGuiRig(std::string endpoint = "", k7_gui::Vec2 size = {720, 800}, float ppp = 1.0f)
      : d({.size = size, .pixels_per_point = ppp, .nodes = true}), env(std::move(endpoint)) {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
    d.gui().viewport().focused = true;
    k7_team_chat::ChatOptions o;
    o.clock = clock;
    // Any variable name gets the same answer: the endpoint, or null as if unset when it is empty.
    o.getenv = [this](const char*) -> const char* { return env.empty() ? nullptr : env.c_str(); };
    // Repeatable bytes 0, 17, 34 and so on, wrapping after 255: index 16 gives 272 - 256 = 16.
    o.random = [](std::span<std::byte> out) -> std::expected<void, std::string> {
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(i * 17);
      return {};
    };
    chat = std::make_unique<k7_team_chat::TeamChat>(std::move(o));
  }

  k7_gui::FrameOutput frame(const std::function<void(k7_gui::Region&)>& body) {
    return d.frame([&](k7_gui::GuiContext& ctx) {
      // The palette is installed again in each frame, so changing `dark` takes effect from the
      // next one.
      widgets::install_palette(ctx, dark ? widgets::kModeDark : widgets::kModeLight, 0);
      k7_gui::fullscreen_window("chat", [&] {
        k7_gui::Region region = k7_gui::current_region(ctx);
        body(region);
      });
    });
  }
  // Frames until the queued input is used up.
  k7_gui::FrameOutput settle(const std::function<void(k7_gui::Region&)>& body) {
    // Stops after the first frame that leaves no input waiting. After 16 frames it returns the
    // last output even if input remains.
    k7_gui::FrameOutput out;
    for (int i = 0; i < 16; ++i) {
      out = frame(body);
      if (!out.input_waiting) break;
    }
    return out;
  }
};

// Some labels carry their text in `value` with an empty `label`, so both are tried for that role.
// The result points into `out.nodes` and is valid only while that output lives unchanged; null
// means no match.
inline const k7_gui::AccessNode* node(const k7_gui::FrameOutput& out, k7_gui::Role role, std::string_view label) {
  for (const auto& n : out.nodes)
    if (n.role == role && (n.label == label || (role == k7_gui::Role::Label && n.label.empty() && n.value == label)))
      return &n;
  return nullptr;
}

inline k7_gui::Vec2 centre_of(const k7_gui::AccessNode& n) {
  return {(n.rect.left + n.rect.right) * 0.5f, (n.rect.top + n.rect.bottom) * 0.5f};
}

// Uses real time, not the rig's fake clock, because it waits for other threads. A condition that
// already holds returns without sleeping.
inline bool wait_for(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace chat_gui_test
