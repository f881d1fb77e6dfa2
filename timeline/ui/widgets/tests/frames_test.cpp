/*
 * Checks the style rules behind frames and popups as plain values, with no GUI context or frames.
 * Presets and tone colours depend on a global palette slot, so those tests swap it with
 * PaletteScope and run each case in the light and the dark form. Colour composition, blending and
 * the sizing rules are pure functions tested from tables, including NaN and out-of-range input.
 */
#include "timeline/ui/widgets/frames.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "timeline/ui/widgets/style.hpp"

namespace {

using namespace widgets;

// Takes 0xRRGGBB; each cast keeps the low eight bits, so 0x9D302D gives 0x9D, 0x30 and 0x2D.
Color color_of(std::uint32_t v) {
  return Color::from_rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v));
}
// Stores the channels exactly as given, already multiplied by alpha: white at alpha 15 is (15, 15,
// 15, 15).
constexpr Color pm(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) { return {r, g, b, a}; }

// Replaces the global palette for the length of a scope. The old one is saved before the slot is
// overwritten and put back by the destructor, so one test's theme does not leak into the next.
class PaletteScope {
 public:
  explicit PaletteScope(bool dark) : saved_(palette_slot()) { palette_slot() = palette_for_theme(0, dark); }
  ~PaletteScope() { palette_slot() = saved_; }

 private:
  Palette saved_;
};

TEST(widgets_frames, PresetsFollowTheDarkFlag) {
  struct Row {
    const char* name;
    FramePreset (*make)();
    bool surface_fill;
    FrameMargin margin;
    std::uint8_t radius;
    std::uint8_t stroke_alpha;
    FrameShadow shadow;
  };
  const FrameShadow pop{0, 8, 20, 0, pm(0, 0, 0, 0x6E)};
  const FrameShadow panel{0, 2, 6, 0, pm(0, 0, 0, 0x5A)};
  const Row rows[] = {
      {"popover", popover_frame, false, {12, 12, 12, 12}, 8, 41, pop},
      {"floating panel", floating_panel_frame, false, {0, 0, 0, 0}, 10, 41, panel},
      {"list", list_frame, false, {8, 8, 5, 5}, 6, 41, {}},
      {"card", card_frame, false, {12, 12, 12, 12}, 8, 20, {}},
      {"modal", modal_frame, true, {0, 0, 0, 0}, 10, 20, panel},
      {"menu", menu_frame, false, {6, 6, 6, 6}, 8, 41, pop},
  };
  for (bool dark : {false, true}) {
    // Has to come before palette() and make() are called, since both depend on the slot.
    PaletteScope scope(dark);
    const Palette p = palette();
    for (const Row& r : rows) {
      const FramePreset f = r.make();
      EXPECT_EQ(f.fill, r.surface_fill ? p.surface : p.raised) << r.name << dark;
      EXPECT_EQ(f.inner_margin, r.margin) << r.name;
      EXPECT_EQ(f.rounding, (FrameRounding{r.radius, r.radius, r.radius, r.radius})) << r.name;
      const std::uint8_t a = r.stroke_alpha;
      // The same alpha serves both themes, as a white line in dark and a black one in light: 41
      // gives (41, 41, 41, 41) or (0, 0, 0, 41).
      EXPECT_EQ(f.stroke, (FrameStroke{0.5f, dark ? pm(a, a, a, a) : pm(0, 0, 0, a)})) << r.name << dark;
      EXPECT_EQ(f.shadow, r.shadow) << r.name;  // black in both forms
      EXPECT_EQ(f.outer_margin, FrameMargin{}) << r.name;
    }
    EXPECT_EQ(overlay_faint_color(), dark ? pm(15, 15, 15, 15) : pm(0, 0, 0, 15));
    EXPECT_EQ(overlay_strong_color(), dark ? pm(26, 26, 26, 26) : pm(0, 0, 0, 26));
  }
}

TEST(widgets_frames, OpaqueCompositionAndBlend) {
  struct Row {
    Color base, overlay, want;
  };
  const Row rows[] = {
      {color_of(0x202020), Color::transparent(), color_of(0x202020)},
      {pm(0x20, 0x20, 0x20, 0x80), Color::transparent(), color_of(0x202020)},  // the base made opaque
      // 0xF0 × (1 − 15/255) + 0 = 225.88 → 226
      {color_of(0xF0F0F0), pm(0, 0, 0, 15), color_of(0xE2E2E2)},
      // 0x20 × (1 − 26/255) + 26 = 54.74 → 55
      {color_of(0x202020), pm(26, 26, 26, 26), color_of(0x373737)},
      {color_of(0xFFFFFF), pm(255, 255, 255, 255), color_of(0xFFFFFF)},
  };
  for (const Row& r : rows) EXPECT_EQ(compose_opaque(r.base, r.overlay), r.want);

  // Halfway from 0 to 255 is 127.5, which rounds up to 128.
  EXPECT_EQ(blend_colors(color_of(0x000000), color_of(0xFF0000), 0.5f), pm(128, 0, 0, 255));
  EXPECT_EQ(blend_colors(color_of(0x102030), color_of(0x405060), 0.0f), color_of(0x102030));
  EXPECT_EQ(blend_colors(color_of(0x102030), color_of(0x405060), 1.0f), color_of(0x405060));
  // A NaN weight counts as 0 and gives the first colour; a weight above 1 counts as 1 and gives
  // the second.
  EXPECT_EQ(blend_colors(color_of(0x102030), color_of(0x405060), std::nanf("")), color_of(0x102030));
  EXPECT_EQ(blend_colors(color_of(0x102030), color_of(0x405060), 7.0f), color_of(0x405060));
}

TEST(widgets_frames, ToneColors) {
  struct Row {
    Tone tone;
    bool dark;
    ToneColors want;
  };
  const Row rows[] = {
      {Tone::Danger, false, {color_of(0xFBE8E6), color_of(0x9D302D), color_of(0xBE625E)}},
      {Tone::Danger, true, {color_of(0x461516), color_of(0xF17471), color_of(0x97252B)}},
      {Tone::Warning, false, {color_of(0xF5EDD8), color_of(0x725316), color_of(0xA0854D)}},
      {Tone::Warning, true, {color_of(0x4B4025), color_of(0xF2CF76), color_of(0xAC8833)}},
      {Tone::Info, false, {color_of(0xE5EDF9), color_of(0x3454A5), color_of(0x6C85BA)}},
      {Tone::Info, true, {color_of(0x021945), color_of(0x7698FD), color_of(0x2C47C8)}},
      {Tone::Success, false, {color_of(0xE4F0E5), color_of(0x2F663C), color_of(0x689C74)}},
      {Tone::Success, true, {color_of(0x14361D), color_of(0x6BD586), color_of(0x1D783C)}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(tone_colors_for(r.tone, r.dark), r.want) << int(r.tone) << r.dark;
    PaletteScope scope(r.dark);
    // The short form takes its theme from the palette slot and must agree with the explicit one.
    EXPECT_EQ(tone_colors(r.tone), r.want);
  }
}

TEST(widgets_frames, SizingRules) {
  struct HeightRow {
    float window, want;
  };
  // The rows fit the window height less 80, held between 32 and 320: 300 gives 220, 100 would give
  // 20 and is raised to 32, and 1000 would give 920 and is lowered to 320. NaN falls to the
  // minimum.
  for (const HeightRow& r : {HeightRow{100, 32}, HeightRow{1000, 320}, HeightRow{300, 220}, HeightRow{0, 32},
                             HeightRow{-50, 32}, HeightRow{std::nanf(""), 32}})
    EXPECT_EQ(popup_max_height(r.window), r.want) << r.window;

  struct WidthRow {
    float screen;
    k7_gui::Vec2 size, want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The width is limited to the screen less 24, and the limit does not drop below 1: 600 allows
  // 576, while 10 or NaN leaves 1. The height passes through untouched.
  for (const WidthRow& r : {WidthRow{600, {200, 40}, {200, 40}}, WidthRow{600, {800, 40}, {576, 40}},
                            WidthRow{10, {800, 7}, {1, 7}}, WidthRow{600, {inf, 3}, {576, 3}},
                            WidthRow{std::nanf(""), {50, 3}, {1, 3}}})
    EXPECT_EQ(fit_available_width(r.screen, r.size), r.want) << r.screen << " " << r.size.x;
}

}  // namespace
