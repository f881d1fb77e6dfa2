/*
 * Converts between straight and premultiplied alpha in integer arithmetic, rounding to nearest by
 * adding about half the divisor before each division.
 */
#include "gui/k7_gui/color.hpp"

#include <algorithm>
#include <cmath>

namespace k7_gui {

namespace {
// The caller must rule out a == 0, which would divide by zero. Channel 64 at alpha 128 gives
// (16320 + 64) / 128 = 128.
std::uint8_t unpremultiply(std::uint8_t v, std::uint8_t a) {
  unsigned s = (unsigned{v} * 255u + a / 2u) / a;
  return static_cast<std::uint8_t>(std::min(s, 255u));
}
std::uint8_t scale(std::uint8_t v, unsigned factor255) {
  return static_cast<std::uint8_t>((unsigned{v} * factor255 + 127u) / 255u);
}
}  // namespace

std::uint32_t to_imgui(Color c) {
  if (c.a == 0) return 0;
  std::uint32_t r = unpremultiply(c.r, c.a), g = unpremultiply(c.g, c.a), b = unpremultiply(c.b, c.a);
  return r | (g << 8) | (b << 16) | (std::uint32_t{c.a} << 24);
}

Color from_straight(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return {scale(r, a), scale(g, a), scale(b, a), a};
}

Color with_opacity(Color c, float opacity) {
  // Written as a negated test so that NaN, which fails every ordering comparison, lands here too.
  if (!(opacity > 0.0f)) return Color::transparent();
  if (opacity >= 1.0f) return c;
  auto f = static_cast<unsigned>(std::lround(opacity * 255.0f));
  return {scale(c.r, f), scale(c.g, f), scale(c.b, f), scale(c.a, f)};
}

}  // namespace k7_gui
