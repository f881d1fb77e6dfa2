// widgets frames: the kit's six frame presets, the two overlay tints, the
// four tone colours and the small sizing rules of menus and popups.
//
//   FramePreset f = popover_frame();          // read again every frame
//   Color hover = overlay_faint_color();
//
// Every theme-dependent value is read from the calling thread's current
// palette when requested, so it is valid for the current frame only.
// Colours are premultiplied RGBA8. Pure except for the palette read; any
// thread reads its own palette (see style.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "timeline/ui/widgets/palette.hpp"

struct ImDrawListSplitter;

namespace widgets {

struct FrameMargin {
  std::int8_t left = 0, right = 0, top = 0, bottom = 0;
  friend bool operator==(const FrameMargin&, const FrameMargin&) = default;
};
struct FrameRounding {
  std::uint8_t top_left = 0, top_right = 0, bottom_left = 0, bottom_right = 0;
  friend bool operator==(const FrameRounding&, const FrameRounding&) = default;
};
struct FrameStroke {
  float width = 0.0f;
  Color color = Color::transparent();
  friend bool operator==(const FrameStroke&, const FrameStroke&) = default;
};
struct FrameShadow {
  std::int8_t offset_x = 0, offset_y = 0;
  std::uint8_t blur = 0, spread = 0;
  Color color = Color::transparent();
  bool none() const { return color.a == 0; }
  friend bool operator==(const FrameShadow&, const FrameShadow&) = default;
};
// A frame around content: fill, inner margin, corner radii, stroke, shadow
// and outer margin (0 in every preset).
struct FramePreset {
  Color fill = Color::transparent();
  FrameMargin inner_margin;
  FrameRounding rounding;
  FrameStroke stroke;
  FrameShadow shadow;
  FrameMargin outer_margin;
  friend bool operator==(const FramePreset&, const FramePreset&) = default;
};

FramePreset popover_frame();
FramePreset floating_panel_frame();
FramePreset list_frame();
FramePreset card_frame();
FramePreset modal_frame();
FramePreset menu_frame();  // menus and popups, the choice drop-down among them

// Black at alpha 15 (light palettes) or white at alpha 15 (dark): hovered or
// focused rows, tabs and buttons; the body of soft buttons.
Color overlay_faint_color();
// The same at alpha 26: pressed and selected rows, tabs and buttons.
Color overlay_strong_color();
// Black or white at `alpha` by the current palette's dark flag.
Color tint(std::uint8_t alpha);
Color tint_for(bool dark, std::uint8_t alpha);

// `overlay` laid over `base` as an opaque colour: each colour channel is
// round(base × (1 − overlay alpha / 255) + overlay channel), clamped to
// 0..255, alpha 255. A transparent overlay gives the base, opaque.
Color compose_opaque(Color base, Color overlay);

// Per-channel linear blend of the premultiplied bytes, rounded: a at t = 0,
// b at t = 1 (t clamped to 0..1; NaN counts as 0).
Color blend_colors(Color a, Color b, float t);

enum class Tone : std::uint8_t { Danger = 0, Warning = 1, Info = 2, Success = 3 };
struct ToneColors {
  Color fill, text, border;
  friend bool operator==(const ToneColors&, const ToneColors&) = default;
};
// Opaque; depends only on the dark flag. A value above 3 counts as Danger.
ToneColors tone_colors(Tone tone);
ToneColors tone_colors_for(Tone tone, bool dark);

// Item spacing 6 across and 2 down for what follows in the current window,
// until the returned scope ends (ImGui keeps spacing on a style stack).
class [[nodiscard]] ItemSpacingScope {
 public:
  ItemSpacingScope();
  ~ItemSpacingScope();
  ItemSpacingScope(const ItemSpacingScope&) = delete;
  ItemSpacingScope& operator=(const ItemSpacingScope&) = delete;
};
ItemSpacingScope compact_item_spacing(k7_gui::Region& region);
// min(320, max(32, window height − 80)); NaN heights give 32.
float popup_max_height(float window_height);
float popup_max_height(const k7_gui::Region& region);
// The width becomes min(width, max(screen width − 24, 1)); the height stays.
k7_gui::Vec2 fit_available_width(float screen_width, k7_gui::Vec2 size);
k7_gui::Vec2 fit_available_width(const k7_gui::Region& region, k7_gui::Vec2 size);

// --- painting frames ---------------------------------------------------------

// Paints a preset's shadow, fill and stroke around `rect` (the frame's outer
// edge, inner margin included) into the current window's draw list. The
// shadow is the frame's shape moved by its offset and grown by its spread,
// fading smoothly from its colour half the blur inside that edge to nothing
// half the blur outside it, drawn under a clip widened past the window so it
// may fall outside it. UI thread, inside a window.
void paint_frame(k7_gui::Rect rect, const FramePreset& preset);

// A frame around the content laid out while it lives: the content starts
// inside the inner margin, and the frame (sized from the content when the
// scope ends) is painted behind it through a split draw list. Given a
// `min_width`, the window's content region ends inside the right margin
// while the scope lives, so content that takes the whole available width
// (rows, separators, wrapped text) stays inside the frame's border.
//
//   { FrameScope frame(popover_frame()); ...content...; }
class FrameScope {
 public:
  explicit FrameScope(const FramePreset& preset, float min_width = 0.0f);
  ~FrameScope();
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  FramePreset preset_;
  float min_width_;
  k7_gui::Vec2 start_;
  std::unique_ptr<ImDrawListSplitter> splitter_;  // its own, so frames nest
  // The window's content and work right edges before the scope narrowed
  // them (put back when it ends); none when not narrowed.
  std::optional<std::pair<float, float>> right_edges_;
};

}  // namespace widgets
