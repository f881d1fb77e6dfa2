// widgets icon_button and nav_row: the square icon-only button (with badge
// and tooltip) and the full-width navigation row of the sidebars and
// settings lists. Same looks, overlays, dimming and focus ring as `button`.
//
//   IconButtonSpec s{.label = "Settings", .icon = icon::Icon::Settings};
//   if (widgets::icon_button(region, s).clicked) open_settings();
//   widgets::nav_row(region, {.label = title, .selected = current, .busy = working});
//
// Both sense clicks, join the focus order, report themselves as buttons and
// paint only when visible. Ids come from the label in the current ImGui id
// scope. UI thread only, inside a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/button.hpp"

namespace widgets {

struct IconButtonSpec {
  std::string label;          // accessible name and tooltip text
  std::uint64_t badge = 0;    // 0: no badge; above 99 shows "99+"
  float size = 28.0f;         // side of the square; NaN or negative counts as 0
  float icon_size = 16.0f;
  float opacity = 1.0f;       // factor on every painted colour; <= 0 or NaN paints nothing; above 1 counts as 1
  icon::Icon icon = icon::Icon::Plus;
  ButtonKind kind = ButtonKind::Quiet;
  bool selected = false;
  bool tooltip = true;
  bool round = false;         // on a disc of Palette.hover
};

// Allocates size × size; the label shows as a tooltip (also at opacity 0).
k7_gui::Response icon_button(k7_gui::Region& region, const IconButtonSpec& desc);

// The size icon_button() would allocate (size × size), without allocating.
k7_gui::Vec2 icon_button_size(const IconButtonSpec& desc);

// The badge text: the count, or "99+" above 99; empty for 0.
std::string badge_text(std::uint64_t count);

struct NavRowSpec {
  std::string label;
  std::optional<icon::Icon> icon;
  bool selected = false;
  bool busy = false;       // activity indicator at the right end
  bool attention = false;  // amber dot at the right end (ignored while busy)
};

// The available width × 28. The label is cut with "…" 8 points before the
// right edge, or 28 before it while busy or wanting attention.
k7_gui::Response nav_row(k7_gui::Region& region, const NavRowSpec& desc);

// The attention dot's colour: #E8BC4F on dark palettes, #B08016 on light.
k7_gui::Color attention_color();

}  // namespace widgets
