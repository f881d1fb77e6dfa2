// Harness of the presentation views: a headless GUI context with the
// program's fonts, the light palette of theme 0, a full-window ImGui window
// and the node list on, plus builders of hand-made presentations.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/presentation/model/presentation.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace views_test {

struct Harness {
  k7_gui::HeadlessDriver d;

  explicit Harness(k7_gui::Vec2 size = {696, 900}) : d({.size = size, .nodes = true}) {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
    d.gui().viewport().focused = true;
  }

  // One frame: `body` runs inside a full-window window with its region.
  k7_gui::FrameOutput frame(const std::function<void(k7_gui::Region&)>& body) {
    return d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeLight, 0);
      k7_gui::fullscreen_window("views", [&] {
        k7_gui::Region region = k7_gui::current_region(ctx);
        body(region);
      });
    });
  }
  // Frames until the input queue is empty and then `settle` more (scroll
  // areas measure their content in the frame after it changes).
  k7_gui::FrameOutput frames(const std::function<void(k7_gui::Region&)>& body, int settle = 2) {
    k7_gui::FrameOutput out;
    for (int i = 0; i < 16; ++i) {
      out = frame(body);
      if (!out.input_waiting) break;
    }
    for (int i = 0; i < settle; ++i) out = frame(body);
    return out;
  }
  void click(k7_gui::Rect r) { d.click_at({(r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f}); }
};

// The node of `role` named `label` (a Label node's text is its value).
inline const k7_gui::AccessNode* find_node(const k7_gui::FrameOutput& out, k7_gui::Role role, std::string_view label) {
  for (const auto& n : out.nodes)
    if (n.role == role && (role == k7_gui::Role::Label ? n.value : n.label) == label) return &n;
  return nullptr;
}
inline int count_nodes(const k7_gui::FrameOutput& out, k7_gui::Role role, std::string_view label = {}) {
  int n = 0;
  for (const auto& node : out.nodes)
    n += node.role == role && (label.empty() || (role == k7_gui::Role::Label ? node.value : node.label) == label);
  return n;
}
inline bool painted(const k7_gui::FrameOutput& out, std::string_view text) {
  for (const auto& t : out.texts)
    if (t.text == text) return true;
  return false;
}
inline const k7_gui::PaintedText* painted_text(const k7_gui::FrameOutput& out, std::string_view text) {
  for (const auto& t : out.texts)
    if (t.text == text) return &t;
  return nullptr;
}
inline std::vector<k7_gui::PlatformCommand> opened_urls(const k7_gui::FrameOutput& out) {
  std::vector<k7_gui::PlatformCommand> v;
  for (const auto& c : out.commands)
    if (c.kind == k7_gui::PlatformCommand::Kind::OpenUrl) v.push_back(c);
  return v;
}

inline presentation::ToolPresentation tool(std::string_view kind, std::string title, std::string status = "completed") {
  presentation::ToolPresentation p;
  p.kind = kind;
  p.id = "part-1";
  p.title = std::move(title);
  p.status = std::move(status);
  p.has_details = true;
  return p;
}

// n lines "line 1" … "line n" joined with "\n".
inline std::string numbered_lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
  return s;
}

}  // namespace views_test
