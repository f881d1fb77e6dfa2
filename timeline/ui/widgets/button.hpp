// widgets button: the kit's one general push button.
//
//   ButtonSpec desc;                         // height 28, margin 8, 13 pt at 440, Plain
//   desc.label = "Save";
//   desc.kind = ButtonKind::Primary;
//   if (widgets::button(region, desc).clicked) save();
//
// A rounded rectangle with a one-row label (cut with "…" to fit the width
// limit), an optional leading image or icon, an optional trailing icon and an
// optional secondary text at the right edge, in one of four looks. It senses
// clicks, joins the keyboard focus order (Space and Enter click it), reports
// itself as a button with its whole label, and paints only when visible.
// The id comes from the label text in the current ImGui id scope (push an id
// for two buttons with one label). UI thread only, inside a window.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/textures.hpp"
#include "gui/k7_text_job/text_job.hpp"
#include "timeline/ui/icon/icon.hpp"

namespace widgets {

enum class ButtonKind : std::uint8_t { Plain = 0, Quiet = 1, Soft = 2, Primary = 3 };

// A texture part drawn 16 x 16 before the label, with a tint.
struct ButtonImage {
  k7_gui::TextureId texture = 0;
  k7_gui::Rect uv{0, 0, 1, 1};
  k7_gui::Color tint = k7_gui::Color::from_rgb(255, 255, 255);
};

struct ButtonSpec {
  // Plain text, styled by font_size and font_weight; or, when `styled_label`
  // is set, text that keeps its own style (its text is the label then).
  std::string label;
  std::optional<k7_text_job::TextJob> styled_label;
  std::optional<std::string> secondary_text;  // 11 pt, right-aligned, muted
  std::optional<ButtonImage> image;
  std::optional<icon::Icon> icon;
  std::optional<icon::Icon> trailing_icon;
  std::optional<k7_gui::Color> text_color;  // label colour at rest
  float height = 28.0f;       // NaN or negative sizes count as 0
  float margin_x = 8.0f;
  float font_size = 13.0f;
  float font_weight = 440.0f;
  float min_width = 0.0f;
  float max_width = std::numeric_limits<float>::infinity();  // NaN: unbounded
  bool selected = false;
  bool full_width = false;
  bool danger = false;
  ButtonKind kind = ButtonKind::Plain;
  k7_gui::Role role = k7_gui::Role::Button;  // the node's role (a tab row's buttons report Tab)
};

k7_gui::Response button(k7_gui::Region& region, const ButtonSpec& desc);
// The size button() would allocate in `region`, without allocating (for
// rows laid out right to left).
k7_gui::Vec2 button_size(k7_gui::Region& region, const ButtonSpec& desc);

// The colour with each channel × 0.4 + 0.5, truncated (an opaque colour ends
// with alpha 102).
k7_gui::Color dim(k7_gui::Color c);

// Draws the kit's focus ring: `rect` grown by 2, `radius`, 1.5 points of
// Palette.accent_text outside the edge.
void paint_focus_ring(k7_gui::Rect rect, float radius);

// True when a widget with this response shows its focus ring: it has
// keyboard focus, that focus came from the keyboard or an accessibility
// action (not from a pointer press), and the window has input focus.
bool shows_focus_ring(const k7_gui::Region& region, const k7_gui::Response& r);

}  // namespace widgets
