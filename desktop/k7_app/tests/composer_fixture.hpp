// The opened session's composer drawn headless with its accessibility
// nodes: a test App (fake worker and clock), fonts, the dark palette.
#pragma once

#include <string_view>
#include <vector>

#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app::testing_support {

// Draws the composer panel for session ses_1 in a full-size window and keeps the last frame's
// output for the checks. A test sets state on app or on the fields here, calls run(), then finds
// nodes by role and label or by value. The lookups return pointers into out.nodes, which the next
// run() or click() replaces, so a node must be looked up again after either. The references d and
// app point into h, which has to stay declared before them.
struct ComposerFrames {
  Harness h;
  k7_gui::HeadlessDriver& d = h.driver;
  App& app = *h.app;
  k7_gui::FrameOutput out;
  bool drop_hover = false;
  std::uint8_t mode = widgets::kModeDark;

  ComposerFrames() {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
    d.gui().viewport().focused = true;
    app.opened_session = "ses_1";
    app.session_loaded = true;
  }
  void run(int frames = 3) {
    for (int i = 0; i < frames; ++i)
      out = d.frame([&](k7_gui::GuiContext& ctx) {
        widgets::install_palette(ctx, mode, 0);
        k7_gui::fullscreen_window("composer", [&] { composer_panel(ctx, app, "ses_1", drop_hover); });
      });
  }
  std::vector<const k7_gui::AccessNode*> all(k7_gui::Role role, std::string_view label) const {
    std::vector<const k7_gui::AccessNode*> found;
    for (const auto& n : out.nodes)
      if (n.role == role && n.label == label) found.push_back(&n);
    return found;
  }
  const k7_gui::AccessNode* node(k7_gui::Role role, std::string_view label) const {
    auto found = all(role, label);
    // Several nodes may share a role and label; the first in node order wins, and all() shows the
    // rest.
    return found.empty() ? nullptr : found.front();
  }
  // A Label showing `value`.
  const k7_gui::AccessNode* label_with(std::string_view value) const {
    for (const auto& n : out.nodes)
      if (n.role == k7_gui::Role::Label && n.value == value) return &n;
    return nullptr;
  }
  bool shows(std::string_view value) const { return label_with(value) != nullptr; }
  void click(const k7_gui::AccessNode* n) {
    // A failed ASSERT leaves only click(), so the calling test goes on without the click.
    ASSERT_NE(n, nullptr);
    d.click_at({(n->rect.left + n->rect.right) / 2, (n->rect.top + n->rect.bottom) / 2});
    run();
  }
};

}  // namespace k7_app::testing_support
