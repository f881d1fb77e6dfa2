/*
 * Builds a theme's colours from compact tables and answers colour queries for the active palette.
 * A palette starts from its table row, gets its derived text roles, and is then re-lit so that
 * each base role has the luminance of the same role in theme 0. Themes thus differ in tint while
 * contrast between roles stays nearly the same. Status, overlay and highlight colours depend only
 * on whether the palette is dark, and are read through the shared palette slot at each call.
 */
#include "timeline/ui/widgets/palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "timeline/ui/widgets/style.hpp"

namespace widgets {

namespace {

// The casts keep the low eight bits: 0x3454CF splits into 0x34, 0x54 and 0xCF.
constexpr Color rgb(std::uint32_t hex) {
  return Color::from_rgb(static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                         static_cast<std::uint8_t>(hex));
}
// The colour channels must already be multiplied by alpha, so white at alpha 20 is written as 20,
// 20, 20, 20.
constexpr Color pre(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return Color::from_rgba_premultiplied(r, g, b, a);
}

// The eleven base roles of a theme in one form, in Palette order without
// text_body and text_disabled.
struct Base {
  // The table rows are filled by position, so reordering these members silently swaps colours.
  std::uint32_t background, surface, raised, hover, border, border_strong, text, text_secondary, text_muted,
      accent, accent_text;
};

// The row index is the theme number, shared with the dark table and the labels. Row 0 is also the
// brightness reference for the other rows.
constexpr std::array<Base, kThemeCount> kLight{{
    {0xF0F0F0, 0xFAFAFA, 0xF5F5F5, 0xEAEAEA, 0xDEDEDE, 0xC0C0C0, 0x202020, 0x555555, 0x696969, 0x3454CF, 0x3454CF},
    {0xEBE9E1, 0xF5F3EB, 0xF0EEE5, 0xE5E3DA, 0xD8D6CC, 0xB9BCB0, 0x292B25, 0x53574B, 0x666A5E, 0x526B4D, 0x526B4D},
    {0xF5F4ED, 0xFFFFFF, 0xFAF9F5, 0xEFEEE8, 0xE5E3DB, 0xC3C1B8, 0x1F1E1D, 0x3D3D3A, 0x6B6961, 0x6C655B, 0x6C655B},
    {0xF7F7F8, 0xFFFFFF, 0xF5F5F5, 0xECECEC, 0xE0E0E0, 0xBDBDBD, 0x0D0D0D, 0x505050, 0x666666, 0x0285FF, 0x006AC9},
    {0xF2F1ED, 0xFAF9F6, 0xECEBE6, 0xE3E2DC, 0xD7D6CE, 0xB9B7AC, 0x26251E, 0x56554D, 0x6B695F, 0x4C6578, 0x4C6578},
}};

constexpr std::array<Base, kThemeCount> kDark{{
    {0x080808, 0x161616, 0x242424, 0x2E2E2E, 0x3A3A3A, 0x5C5C5C, 0xFAFAFA, 0xAEAEAE, 0x808080, 0x3B5CF6, 0xA2BCFF},
    {0x1C1D1A, 0x22231F, 0x292A26, 0x30312C, 0x3C3D36, 0x5E6056, 0xE8E6DE, 0xB9B8AF, 0xA09F95, 0xA1B59B, 0xB4C7AD},
    {0x141413, 0x30302E, 0x262624, 0x383835, 0x44443F, 0x66665F, 0xF0EEE6, 0xBCBAB1, 0xA7A59B, 0xC7BFB0, 0xD7CBB7},
    {0x181818, 0x212121, 0x303030, 0x383838, 0x414141, 0x646464, 0xECECEC, 0xB4B4B4, 0xA0A0A0, 0x80BAFF, 0x9CCAFF},
    {0x181818, 0x1E1E1E, 0x252526, 0x2D2D30, 0x3C3C3F, 0x606064, 0xE0E0E0, 0xB6B6B8, 0x9B9B9F, 0x9AB6CD, 0xB2C9DC},
}};

constexpr std::string_view kThemeLabels[kThemeCount] = {"Quillmarsh", "Comfort", "Claude", "ChatGPT", "Cursor"};

// The base roles as pointers to members, for the re-lighting loop.
constexpr Color Palette::*kBaseRoles[] = {
    &Palette::background, &Palette::surface,        &Palette::raised,     &Palette::hover,
    &Palette::border,     &Palette::border_strong,  &Palette::text,       &Palette::text_secondary,
    &Palette::text_muted, &Palette::accent,         &Palette::accent_text,
};

// Leaves text_body and text_disabled unset; derive_text_roles has to run on the result before it
// is used.
Palette from_base(const Base& b, bool dark) {
  Palette p;
  p.background = rgb(b.background);
  p.surface = rgb(b.surface);
  p.raised = rgb(b.raised);
  p.hover = rgb(b.hover);
  p.border = rgb(b.border);
  p.border_strong = rgb(b.border_strong);
  p.text = rgb(b.text);
  p.text_secondary = rgb(b.text_secondary);
  p.text_muted = rgb(b.text_muted);
  p.accent = rgb(b.accent);
  p.accent_text = rgb(b.accent_text);
  p.dark = dark;
  return p;
}

void derive_text_roles(Palette& p) {
  if (p.dark) {
    p.text_body = match_luminance(p.text, rgb(0xDBDBDB));
    p.text_disabled = match_luminance(p.text_muted, rgb(0x5C5C5C));
  } else {
    p.text_body = p.text;
    // Alpha is faded along with the colour, so on light themes disabled text lets some of the
    // background through.
    p.text_disabled = fade_channels(p.text_muted, 0.7f);
  }
}

// The standard sRGB decoding: a straight line near black and a power curve above it. Byte 10 is
// the last on the line, as 11 / 255 is about 0.043.
double linear_of(int channel) {
  const double v = channel / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The linear value of each sRGB byte, computed once (same formula, same
// doubles) so that a palette build costs no power function on the way in.
struct LinearTable {
  double v[256];
  LinearTable() {
    for (int i = 0; i < 256; ++i) v[i] = linear_of(i);
  }
};

double linear(std::uint8_t channel) {
  // Filled on the first call and read-only afterwards.
  static const LinearTable table;
  return table.v[channel];
}

// The inverse of linear_of, rounded to the nearest byte. The clamp absorbs small overshoots from
// floating-point arithmetic at either end.
std::uint8_t encode(double c) {
  const double s = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 0.4166666666666667) - 0.055;
  return static_cast<std::uint8_t>(std::clamp(std::round(s * 255.0), 0.0, 255.0));
}

// Truncates, so callers add 0.5 beforehand to round. Clamping comes first because converting a
// float outside the byte range is undefined.
std::uint8_t mix_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// Filled by position in FlagColors' member order, as is the dark set. The overlays here are black
// at low alpha and darken what lies beneath.
constexpr FlagColors kLightFlags{
    rgb(0x9D302D), rgb(0x725316),      rgb(0x3454A5),      rgb(0x2F663C),      rgb(0x227B89),
    rgb(0x6555A4), rgb(0x3D68A7),      rgb(0xA35A35),      rgb(0x42764D),      pre(0, 0, 0, 20),
    pre(0, 0, 0, 51), pre(0, 0, 0, 80), rgb(0xF3DF9A),     rgb(0x4D3B0C),
    rgb(0xE2E9F6),    rgb(0x3454A5),
};
// The two overlays are premultiplied white, which lightens a dark surface, while the scrim stays
// black. No channel of a translucent entry exceeds its alpha, as premultiplied colour requires.
constexpr FlagColors kDarkFlags{
    rgb(0xF17471),        rgb(0xF2CF76),      rgb(0x7698FD),
    rgb(0x6BD586),        rgb(0x65D9EB),      rgb(0x9E99F7),
    rgb(0xA2BCFF),        rgb(0xFFC1A4),      rgb(0x96E3A6),
    pre(20, 20, 20, 20),  pre(51, 51, 51, 51), pre(0, 0, 0, 153),
    pre(0x78, 0x5C, 0x14, 0xAA), rgb(0xFFECBE),
    pre(0x26, 0x36, 0x66, 0x96), rgb(0xB2C8FF),
};

const FlagColors& current_flags() { return flag_colors(palette_slot().dark); }

}  // namespace

// An unknown theme number gets the label of theme 0, matching the fallback in palette_for_theme.
std::string_view theme_label(std::uint8_t theme) { return kThemeLabels[theme < kThemeCount ? theme : 0]; }

// Scales all four channels, which keeps a premultiplied colour valid: at factor 0.7 a byte of 200
// becomes 140. Factors above 1 saturate at 255.
Color fade_channels(Color c, float factor) {
  auto f = [factor](std::uint8_t v) { return mix_byte(static_cast<float>(v) * factor + 0.5f); };
  return {f(c.r), f(c.g), f(c.b), f(c.a)};
}

Color match_luminance(Color a, Color b) {
  // Returns the exact colour, without a trip through linear light and back.
  if (a == b) return a;
  double ra = linear(a.r), ga = linear(a.g), ba = linear(a.b);
  const double ya = 0.2126 * ra + 0.7152 * ga + 0.0722 * ba;
  const double yb = 0.2126 * linear(b.r) + 0.7152 * linear(b.g) + 0.0722 * linear(b.b);
  if (ya > yb) {
    // Darkening scales the channels equally, which keeps their ratios. ya is above yb here and so
    // cannot be zero.
    const double k = yb / ya;
    ra *= k, ga *= k, ba *= k;
  } else if (ya < yb) {
    // Brightening mixes towards white, since scaling up could push a channel past 1. From
    // luminance 0.2 to 0.6, t is 0.4 / 0.8 = 0.5, and a channel of 0.1 becomes 0.55.
    const double t = (yb - ya) / (1.0 - ya);
    ra += (1.0 - ra) * t, ga += (1.0 - ga) * t, ba += (1.0 - ba) * t;
  }
  return Color::from_rgb(encode(ra), encode(ga), encode(ba));
}

Palette palette_for_theme(std::uint8_t theme, bool dark) {
  if (theme >= kThemeCount) theme = 0;
  const auto& table = dark ? kDark : kLight;
  Palette p = from_base(table[theme], dark);
  derive_text_roles(p);
  if (theme == 0) return p;
  Palette base = from_base(table[0], dark);
  derive_text_roles(base);
  // In the light form of theme 2, the surface 0xFFFFFF takes the luminance of 0xFAFAFA and becomes
  // 0xFAFAFA, while tinted roles keep their tint.
  for (Color Palette::*role : kBaseRoles) p.*role = match_luminance(p.*role, base.*role);
  // The dark form keeps the text roles derived from the preset's own text
  // colours; the light form derives them again from the re-lit ones.
  if (!dark) derive_text_roles(p);
  return p;
}

const FlagColors& flag_colors(bool dark) { return dark ? kDarkFlags : kLightFlags; }

// This accessor and those after it look up the active palette on each call, so a colour stored by
// a caller does not follow a later theme change.
Color palette_danger() { return current_flags().danger; }
Color palette_warning() { return current_flags().warning; }
Color palette_info() { return current_flags().info; }
Color palette_success() { return current_flags().success; }
Color palette_cyan() { return current_flags().cyan; }
Color palette_violet() { return current_flags().violet; }
Color palette_blue() { return current_flags().blue; }
Color palette_orange() { return current_flags().orange; }
Color palette_green() { return current_flags().green; }
Color overlay_subtle() { return current_flags().overlay_subtle; }
Color overlay_strong() { return current_flags().overlay_strong; }
Color scrim_color() { return current_flags().scrim; }
Color match_highlight_fill() { return current_flags().match_highlight_fill; }
Color match_highlight_text() { return current_flags().match_highlight_text; }
Color mention_highlight_fill() { return current_flags().mention_highlight_fill; }
Color mention_highlight_text() { return current_flags().mention_highlight_text; }

// Mixes 55% surface with 45% raised on the encoded bytes, not in linear light. For light theme 0,
// 250 and 245 give 247.75, which rounds to 248.
Color chrome_fill_of(const Palette& p) {
  auto f = [](std::uint8_t s, std::uint8_t r) {
    return mix_byte(static_cast<float>(s) * 0.55f + static_cast<float>(r) * 0.45f + 0.5f);
  };
  const Color s = p.surface, r = p.raised;
  return {f(s.r, r.r), f(s.g, r.g), f(s.b, r.b), f(s.a, r.a)};
}

Color chrome_fill() { return chrome_fill_of(palette_slot()); }

}  // namespace widgets
