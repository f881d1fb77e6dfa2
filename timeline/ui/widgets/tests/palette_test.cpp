/*
 * Pins the exact colours of the palettes for five themes in a light and a dark form, along with
 * the helpers that derive or look up colours. Some tests call palette_for_theme and compare the
 * returned Palette directly. Others write a palette into palette_slot, from which the accessors
 * without arguments take their answer, and put the old value back afterwards. Colours are compared
 * through show, so a mismatch prints readable bytes.
 */
#include "timeline/ui/widgets/palette.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "timeline/ui/widgets/style.hpp"

namespace {

using namespace widgets;

// Takes 0xRRGGBB and gives an opaque colour. Each cast keeps the low eight bits, so 0x3454CF
// shifted by 8 is 0x3454 and leaves 0x54 for green.
Color hex(std::uint32_t v) {
  return Color::from_rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v));
}
// Three premultiplied channel bytes with alpha 179 (the faded disabled text).
Color a179(std::uint32_t v) {
  // Only the alpha is replaced. The bytes are premultiplied already, so scaling them by 179/255
  // here would darken the expected colour a second time.
  Color c = hex(v);
  c.a = 179;
  return c;
}
std::string show(Color c) {
  // The longest result, such as "(FF FF FF FF)", is 13 characters plus the terminator, so 32 bytes
  // never cut it short.
  char buf[32];
  std::snprintf(buf, sizeof buf, "(%02X %02X %02X %02X)", c.r, c.g, c.b, c.a);
  return buf;
}

struct RoleRow {
  bool dark;
  const char* role;
  // A pointer to member lets one loop read a different field of Palette for each row, through
  // p.*row.member.
  Color Palette::*member;
  // Indexed by theme number, 0 to 4, so the order of the five colours in a row matters.
  Color themes[5];
};

// Both resulting palettes, every role of every theme.
const RoleRow kResulting[] = {
    {false, "background", &Palette::background, {hex(0xF0F0F0), hex(0xF1F0EB), hex(0xF1F0E9), hex(0xF0F0F1), hex(0xF1F0EC)}},
    {false, "surface", &Palette::surface, {hex(0xFAFAFA), hex(0xFBFAF7), hex(0xFAFAFA), hex(0xFAFAFA), hex(0xFBFAF8)}},
    {false, "raised", &Palette::raised, {hex(0xF5F5F5), hex(0xF6F5F0), hex(0xF6F5F1), hex(0xF5F5F5), hex(0xF6F5F3)}},
    {false, "hover", &Palette::hover, {hex(0xEAEAEA), hex(0xECEAE4), hex(0xEBEAE4), hex(0xEAEAEA), hex(0xEBEAE6)}},
    {false, "border", &Palette::border, {hex(0xDEDEDE), hex(0xE0DED6), hex(0xE0DED6), hex(0xDEDEDE), hex(0xDFDED8)}},
    {false, "border_strong", &Palette::border_strong, {hex(0xC0C0C0), hex(0xBFC1B7), hex(0xC2C0B7), hex(0xC0C0C0), hex(0xC2C0B7)}},
    {false, "text", &Palette::text, {hex(0x202020), hex(0x1F211C), hex(0x21201F), hex(0x202020), hex(0x21201A)}},
    {false, "text_secondary", &Palette::text_secondary, {hex(0x555555), hex(0x53574B), hex(0x555553), hex(0x555555), hex(0x56554D)}},
    {false, "text_muted", &Palette::text_muted, {hex(0x696969), hex(0x676B5F), hex(0x6B6961), hex(0x696969), hex(0x6B695F)}},
    {false, "text_body", &Palette::text_body, {hex(0x202020), hex(0x1F211C), hex(0x21201F), hex(0x202020), hex(0x21201A)}},
    {false, "text_disabled", &Palette::text_disabled, {a179(0x4A4A4A), a179(0x484B43), a179(0x4B4A44), a179(0x4A4A4A), a179(0x4B4A43)}},
    {false, "accent", &Palette::accent, {hex(0x3454CF), hex(0x4E6649), hex(0x655F55), hex(0x015EB8), hex(0x4A6375)}},
    {false, "accent_text", &Palette::accent_text, {hex(0x3454CF), hex(0x4E6649), hex(0x655F55), hex(0x005FB6), hex(0x4A6375)}},
    {true, "background", &Palette::background, {hex(0x080808), hex(0x080807), hex(0x080807), hex(0x080808), hex(0x080808)}},
    {true, "surface", &Palette::surface, {hex(0x161616), hex(0x161613), hex(0x161615), hex(0x161616), hex(0x161616)}},
    {true, "raised", &Palette::raised, {hex(0x242424), hex(0x242421), hex(0x242422), hex(0x242424), hex(0x242425)}},
    {true, "hover", &Palette::hover, {hex(0x2E2E2E), hex(0x2E2F2A), hex(0x2E2E2C), hex(0x2E2E2E), hex(0x2E2E31)}},
    {true, "border", &Palette::border, {hex(0x3A3A3A), hex(0x3A3B34), hex(0x3A3A36), hex(0x3A3A3A), hex(0x3A3A3D)}},
    {true, "border_strong", &Palette::border_strong, {hex(0x5C5C5C), hex(0x5B5D53), hex(0x5C5C56), hex(0x5C5C5C), hex(0x5C5C60)}},
    {true, "text", &Palette::text, {hex(0xFAFAFA), hex(0xFAFAF9), hex(0xFBFAF8), hex(0xFAFAFA), hex(0xFAFAFA)}},
    {true, "text_secondary", &Palette::text_secondary, {hex(0xAEAEAE), hex(0xAFAEA6), hex(0xB0AEA6), hex(0xAEAEAE), hex(0xAEAEB0)}},
    {true, "text_muted", &Palette::text_muted, {hex(0x808080), hex(0x818078), hex(0x828078), hex(0x808080), hex(0x808083)}},
    {true, "text_body", &Palette::text_body, {hex(0xDBDBDB), hex(0xDDDBD3), hex(0xDDDBD4), hex(0xDBDBDB), hex(0xDBDBDB)}},
    {true, "text_disabled", &Palette::text_disabled, {hex(0x5C5C5C), hex(0x5D5C56), hex(0x5D5C56), hex(0x5C5C5C), hex(0x5C5C5E)}},
    {true, "accent", &Palette::accent, {hex(0x3B5CF6), hex(0x647160), hex(0x716C63), hex(0x4B6F9A), hex(0x5D6F7E)}},
    {true, "accent_text", &Palette::accent_text, {hex(0xA2BCFF), hex(0xB0C2A9), hex(0xC7BCA9), hex(0x95C1F3), hex(0xAAC0D2)}},
};

TEST(palette, ResultingPalettesOfEveryThemeAndForm) {
  for (const RoleRow& row : kResulting) {
    for (std::uint8_t theme = 0; theme < 5; ++theme) {
      const Palette p = palette_for_theme(theme, row.dark);
      EXPECT_EQ(show(p.*row.member), show(row.themes[theme]))
          << (row.dark ? "dark " : "light ") << row.role << " theme " << int(theme);
      // Checks that the palette carries the form it was asked for, since colours alone do not show
      // a wrong flag.
      EXPECT_EQ(p.dark, row.dark);
    }
  }
}

TEST(palette, ThemeAboveFourIsThemeZero) {
  for (bool dark : {false, true}) {
    // 5 is the first number past the last theme and 255 the largest a std::uint8_t can hold, so
    // both ends of the fallback range are covered. The whole Palette is compared, not single
    // roles.
    EXPECT_EQ(palette_for_theme(5, dark), palette_for_theme(0, dark));
    EXPECT_EQ(palette_for_theme(255, dark), palette_for_theme(0, dark));
  }
  EXPECT_EQ(theme_label(3), "ChatGPT");
  EXPECT_EQ(theme_label(9), "Quillmarsh");
}

// The result takes on the luminance of the second colour and is opaque, except when both colours
// are identical, alpha included: then the input comes back unchanged, as with alpha 40 in the
// first row. The last row differs in alpha alone, 255 against 7, and gives an opaque colour. The
// closing loop divides the alpha to get its channels, so none exceeds it, as premultiplied colours
// need: alpha 100 gives 50, 33 and 25.
TEST(palette, MatchLuminance) {
  struct Row {
    const char* what;
    Color a, b, want;
  } rows[] = {
      {"a colour matched with itself keeps its alpha", Color::from_rgba_premultiplied(10, 20, 30, 40),
       Color::from_rgba_premultiplied(10, 20, 30, 40), Color::from_rgba_premultiplied(10, 20, 30, 40)},
      {"black to white", hex(0x000000), hex(0xFFFFFF), hex(0xFFFFFF)},
      {"white to black", hex(0xFFFFFF), hex(0x000000), hex(0x000000)},
      {"grey to grey gives that grey", hex(0x808080), hex(0xDBDBDB), hex(0xDBDBDB)},
      {"translucent input comes out opaque", Color::from_rgba_premultiplied(0, 0, 0, 128), hex(0xFFFFFF),
       hex(0xFFFFFF)},
      {"equal luminance keeps the channels", hex(0x123456), Color::from_rgba_premultiplied(0x12, 0x34, 0x56, 7),
       hex(0x123456)},
  };
  for (const Row& r : rows) EXPECT_EQ(show(match_luminance(r.a, r.b)), show(r.want)) << r.what;
  // Any pair that differs comes out opaque, whatever the alphas.
  for (std::uint8_t a : {0, 1, 100, 254})
    EXPECT_EQ(match_luminance(Color::from_rgba_premultiplied(a / 2, a / 3, a / 4, a), hex(0x3454CF)).a, 255)
        << int(a);
}

TEST(palette, FlagColoursFollowTheCurrentForm) {
  struct Row {
    const char* name;
    // The accessors take no argument, so the palette has to be in palette_slot before they are
    // called.
    Color (*accessor)();
    // One pair serves all five themes, because these colours depend on the form alone. Values are
    // premultiplied: the subtle overlay is black at alpha 20 in the light form and white at alpha
    // 20 in the dark one, where white is stored as 20, 20, 20.
    Color light, dark;
  } rows[] = {
      {"danger", palette_danger, hex(0x9D302D), hex(0xF17471)},
      {"warning", palette_warning, hex(0x725316), hex(0xF2CF76)},
      {"info", palette_info, hex(0x3454A5), hex(0x7698FD)},
      {"success", palette_success, hex(0x2F663C), hex(0x6BD586)},
      {"cyan", palette_cyan, hex(0x227B89), hex(0x65D9EB)},
      {"violet", palette_violet, hex(0x6555A4), hex(0x9E99F7)},
      {"blue", palette_blue, hex(0x3D68A7), hex(0xA2BCFF)},
      {"orange", palette_orange, hex(0xA35A35), hex(0xFFC1A4)},
      {"green", palette_green, hex(0x42764D), hex(0x96E3A6)},
      {"overlay_subtle", overlay_subtle, Color{0, 0, 0, 20}, Color{20, 20, 20, 20}},
      {"overlay_strong", overlay_strong, Color{0, 0, 0, 51}, Color{51, 51, 51, 51}},
      {"scrim", scrim_color, Color{0, 0, 0, 80}, Color{0, 0, 0, 153}},
      {"match fill", match_highlight_fill, hex(0xF3DF9A), Color{0x78, 0x5C, 0x14, 0xAA}},
      {"match text", match_highlight_text, hex(0x4D3B0C), hex(0xFFECBE)},
      {"mention fill", mention_highlight_fill, hex(0xE2E9F6), Color{0x26, 0x36, 0x66, 0x96}},
      {"mention text", mention_highlight_text, hex(0x3454A5), hex(0xB2C8FF)},
  };
  // A copy, not a reference, since the slot is overwritten in the loop. The slot outlives this
  // test, and without the restore at the end later tests on this thread would start from theme 4
  // in the dark form. The checks in between are EXPECTs, which do not return early, so a mismatch
  // still reaches the restore.
  const Palette saved = palette_slot();
  for (std::uint8_t theme : {0, 1, 2, 3, 4})
    for (bool dark : {false, true}) {
      palette_slot() = palette_for_theme(theme, dark);
      for (const Row& r : rows)
        EXPECT_EQ(show(r.accessor()), show(dark ? r.dark : r.light)) << r.name << dark << int(theme);
    }
  palette_slot() = saved;
}

TEST(palette, ChromeFillMixesSurfaceTowardRaised) {
  // 0xFA * 0.55 + 0xF5 * 0.45 + 0.5 = 248.25, cut to 248, which is 0xF8.
  EXPECT_EQ(show(chrome_fill_of(palette_for_theme(0, false))), show(hex(0xF8F8F8)));
  // 0x16 * 0.55 + 0x24 * 0.45 + 0.5 = 28.8
  EXPECT_EQ(show(chrome_fill_of(palette_for_theme(0, true))), show(hex(0x1C1C1C)));
  const Palette saved = palette_slot();
  // The same palette, now read through the slot: chrome_fill without an argument must agree with
  // chrome_fill_of.
  palette_slot() = palette_for_theme(0, false);
  EXPECT_EQ(show(chrome_fill()), show(hex(0xF8F8F8)));
  palette_slot() = saved;
}

// A new thread must see the default palette, whatever tests on the main thread have put into their
// slot.
TEST(palette, FreshThreadReadsThemeZeroDark) {
  Color text, surface;
  // The thread writes to locals captured by reference, so it is joined in the same statement; only
  // after that may text and surface be read.
  std::thread([&] {
    text = palette_text();
    surface = palette_surface();
  }).join();
  EXPECT_EQ(show(text), show(hex(0xFAFAFA)));
  EXPECT_EQ(show(surface), show(hex(0x161616)));
}

}  // namespace
