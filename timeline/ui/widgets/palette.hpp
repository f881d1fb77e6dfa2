// widgets palette: the thirteen colour roles every view draws with, the five
// themes in light and dark form, and the colours that depend only on the
// dark flag.
//
//   Palette p = palette_for_theme(3, /*dark=*/true);   // pure, no allocation
//   Color c = palette_text();                          // current palette of this thread
//
// Theme 0 is the program's own neutral theme with a blue accent; themes 1 to
// 4 are presets that keep their hues but take each role's lightness from
// theme 0 (`match_luminance`), so every theme shares one lightness hierarchy.
//
// Colours are premultiplied RGBA8. Which palette is current, and how it
// reaches the GUI style, is in style.hpp; every accessor here reads the
// calling thread's current palette (a thread that never installed one reads
// theme 0 dark; background threads should capture colours on the UI thread).
#pragma once

#include <cstdint>
#include <string_view>

#include "gui/k7_gui/color.hpp"

namespace widgets {

using Color = k7_gui::Color;

// Plain value; copy freely. Every role but `text_disabled` is opaque;
// `text_disabled` has alpha 179 in the light form.
struct Palette {
  Color background;      // deepest background; text fields and sunken areas
  Color surface;         // panel surfaces
  Color raised;          // windows, popups, menus, cards
  Color hover;           // hovered or selected rows; code background
  Color border;          // ordinary borders
  Color border_strong;   // stronger borders
  Color text;            // primary text and icons
  Color text_secondary;  // secondary text
  Color text_muted;      // hints, captions, placeholders
  Color text_body;       // body text, derived from `text`
  Color text_disabled;   // disabled text, derived from `text_muted`
  Color accent;          // accent fills; the selection derives from it
  Color accent_text;     // links and accent-coloured text
  bool dark = true;

  friend bool operator==(const Palette&, const Palette&) = default;
};

inline constexpr std::uint8_t kThemeCount = 5;

// The label of a theme as the appearance settings list it ("Quillmarsh",
// "Comfort", "Claude", "ChatGPT", "Cursor"); a number above 4 gives theme 0's.
std::string_view theme_label(std::uint8_t theme);

// The palette of `theme` (0..4; above 4 counts as 0) in the light or dark
// form. Pure; no allocation. Cost: at most fifteen luminance matches.
Palette palette_for_theme(std::uint8_t theme, bool dark);

// A colour with the hue of `a` and the relative luminance of `b` (sRGB,
// double precision, rounded half away from zero). `a` itself (alpha
// included) when a == b; opaque otherwise. Pure.
Color match_luminance(Color a, Color b);

// Each premultiplied channel c becomes c × factor + 0.5 in single precision,
// clamped to 0..255 and truncated (70 % of an opaque colour has alpha 179).
Color fade_channels(Color c, float factor);

// Colours that depend only on the dark flag of the current palette.
Color palette_danger();
Color palette_warning();
Color palette_info();
Color palette_success();
Color palette_cyan();
Color palette_violet();
Color palette_blue();
Color palette_orange();
Color palette_green();
Color overlay_subtle();        // black / white at alpha 20
Color overlay_strong();        // black / white at alpha 51
Color scrim_color();           // backdrop behind modal dialogs
Color match_highlight_fill();  // background of a search match
Color match_highlight_text();  // text on a search match
Color mention_highlight_fill();  // background of a mention of the user
Color mention_highlight_text();  // text of a mention of the user

// The same, for an explicit dark flag (what the accessors above return).
struct FlagColors {
  Color danger, warning, info, success, cyan, violet, blue, orange, green;
  Color overlay_subtle, overlay_strong, scrim, match_highlight_fill, match_highlight_text;
  Color mention_highlight_fill, mention_highlight_text;
};
const FlagColors& flag_colors(bool dark);

// `surface` moved 45 % toward `raised`, channel by channel on the stored
// bytes: surface × 0.55 + raised × 0.45 + 0.5, single precision, truncated.
Color chrome_fill();
Color chrome_fill_of(const Palette& p);

}  // namespace widgets
