/*
 * Maps the emulator's colour indices to colours of a palette. terminal_color_rgba splits the index
 * into ranges: 16 ANSI colours, a 6x6x6 cube, a grey ramp and named colours; terminal_color_table
 * runs it over all indices. The functions keep no state, so a new palette needs a new table.
 */
#include "desktop/k7_terminal/colors.hpp"

#include <algorithm>

#include "timeline/ui/widgets/style.hpp"

namespace k7_terminal {
namespace {

constexpr std::uint32_t kDarkAnsi[16] = {0x343434, 0xF17471, 0x6BD586, 0xF2CF76, 0x7698FD, 0xD68CEA,
                                         0x66CCD6, 0xCCCCCC, 0x808080, 0xFF9691, 0x8CEBA0, 0xFFE196,
                                         0xA2BCFF, 0xE8AAF8, 0x8CE4EC, 0xFAFAFA};

// Takes 0xRRGGBB; the casts keep the low byte of each shift, so 0xF17471 gives F1, 74, 71.
k7_gui::Color rgb(std::uint32_t v) {
  return k7_gui::Color::from_rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v));
}

}  // namespace

k7_gui::Color dimmed(k7_gui::Color c) {
  // The cast drops the fraction: 204 * 0.66 = 134.64 becomes 134.
  auto ch = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * 0.66f, 0.f, 255.f)); };
  return k7_gui::Color::from_rgb(ch(c.r), ch(c.g), ch(c.b));
}

k7_gui::Color terminal_ansi_rgba(std::size_t k, const widgets::Palette& p) {
  // Keeps the table access below in range for any index.
  k %= 16;
  if (p.dark) return rgb(kDarkAnsi[k]);
  const auto& flags = widgets::flag_colors(false);
  switch (k % 8) {
    case 0: return p.text;
    case 1: return flags.danger;
    case 2: return flags.success;
    case 3: return flags.warning;
    case 4: return flags.info;
    case 5: return flags.violet;
    case 6: return flags.cyan;
    default: return p.text_secondary;
  }
}

k7_gui::Color terminal_color_rgba(std::size_t k, const widgets::Palette& p) {
  if (k < 16) return terminal_ansi_rgba(k, p);
  if (k < 232) {
    const std::size_t j = k - 16;
    // Levels are 0, 95, 135, 175, 215, 255. Index 208 gives j = 192, digits 5, 2, 0 and so the
    // colour 255, 135, 0.
    auto level = [](std::size_t v) { return static_cast<std::uint8_t>(v == 0 ? 0 : 55 + 40 * v); };
    return k7_gui::Color::from_rgb(level(j / 36), level((j / 6) % 6), level(j % 6));
  }
  if (k < 256) {
    // Runs from 8 at index 232 to 238 at 255, without pure black or white.
    const auto g = static_cast<std::uint8_t>(8 + 10 * (k - 232));
    return k7_gui::Color::from_rgb(g, g, g);
  }
  switch (k) {
    case k7_vt::kForeground:
    case k7_vt::kCursorColor: return p.text;
    case k7_vt::kBackground: return p.surface;
    case k7_vt::kBrightForeground: return p.dark ? rgb(0xFAFAFA) : p.text_secondary;
    case k7_vt::kDimForeground: return dimmed(p.text);
    default:
      // The eight dim names reuse the ANSI colours 0 to 7, darkened; other indices fall back to
      // the text colour.
      if (k >= k7_vt::kDimBlack && k < k7_vt::kDimBlack + 8) return dimmed(terminal_ansi_rgba(k - k7_vt::kDimBlack, p));
      return p.text;
  }
}

k7_gui::Color terminal_color_rgba(std::size_t k) { return terminal_color_rgba(k, widgets::palette()); }

std::array<k7_gui::Color, k7_vt::kColorCount> terminal_color_table(const widgets::Palette& palette) {
  std::array<k7_gui::Color, k7_vt::kColorCount> table{};
  for (std::size_t k = 0; k < table.size(); ++k) table[k] = terminal_color_rgba(k, palette);
  return table;
}

}  // namespace k7_terminal
