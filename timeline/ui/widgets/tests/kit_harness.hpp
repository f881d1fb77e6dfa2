// Test harness for the kit's widgets: a headless GUI context with the
// program's fonts, theme 0 in the light or dark form, a full-window ImGui
// window, and the node list on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace kit_test {

struct Harness {
  k7_gui::HeadlessDriver d;
  bool dark;

  explicit Harness(bool dark_form = false, k7_gui::Vec2 size = {480, 320})
      : d({.size = size, .nodes = true}), dark(dark_form) {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
    d.gui().viewport().focused = true;
  }

  // One frame: `body` runs inside a full-window window with its region.
  k7_gui::FrameOutput frame(const std::function<void(k7_gui::Region&)>& body) {
    return d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, dark ? widgets::kModeDark : widgets::kModeLight, 0);
      k7_gui::fullscreen_window("kit", [&] {
        k7_gui::Region region = k7_gui::current_region(ctx);
        body(region);
      });
    });
  }
};

inline const k7_gui::AccessNode* find_node(const k7_gui::FrameOutput& out, k7_gui::Role role, std::string_view label) {
  for (const auto& n : out.nodes)
    if (n.role == role && n.label == label) return &n;
  return nullptr;
}

}  // namespace kit_test
