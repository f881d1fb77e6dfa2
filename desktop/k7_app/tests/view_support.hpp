// Helpers for tests that draw a view of the App through the headless driver
// and read its accessibility nodes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/headless.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app::testing_support {

// The first node with this role and label, if any.
inline const k7_gui::AccessNode* find_node(const k7_gui::FrameOutput& out, k7_gui::Role role, std::string_view label) {
  for (const k7_gui::AccessNode& n : out.nodes)
    if (n.role == role && n.label == label) return &n;
  return nullptr;
}

// The first Label node showing `text` (as its value or its label).
inline const k7_gui::AccessNode* find_label(const k7_gui::FrameOutput& out, std::string_view text) {
  for (const k7_gui::AccessNode& n : out.nodes)
    if (n.role == k7_gui::Role::Label && (n.value == text || n.label == text)) return &n;
  return nullptr;
}

// The labels of the nodes with this role whose label starts with `prefix`, in order.
inline std::vector<std::string> labels_with(const k7_gui::FrameOutput& out, k7_gui::Role role,
                                            std::string_view prefix) {
  std::vector<std::string> v;
  for (const k7_gui::AccessNode& n : out.nodes)
    if (n.role == role && n.label.starts_with(prefix)) v.push_back(n.label);
  return v;
}

inline k7_gui::Vec2 centre(const k7_gui::AccessNode& n) {
  return {(n.rect.left + n.rect.right) * 0.5f, (n.rect.top + n.rect.bottom) * 0.5f};
}

// Runs frames until no input waits; returns the last frame's output.
inline k7_gui::FrameOutput settle(k7_gui::HeadlessDriver& d, const std::function<void(k7_gui::GuiContext&)>& layout) {
  std::vector<k7_gui::FrameOutput> outs = d.frames_until_idle(layout);
  outs.push_back(d.frame(layout));
  return std::move(outs.back());
}

// Clicks the node through its accessibility action and settles.
inline k7_gui::FrameOutput activate(k7_gui::HeadlessDriver& d, const k7_gui::AccessNode& n,
                                    const std::function<void(k7_gui::GuiContext&)>& layout) {
  d.push(k7_gui::ActivateEvent{n.id.value});
  return settle(d, layout);
}

}  // namespace k7_app::testing_support
