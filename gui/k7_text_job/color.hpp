// Color: the one colour type of the program. Premultiplied RGBA, 8 bits per
// channel, as every palette and style value is given. Pure value type; no
// ImGui, SDL or GL here (the GUI layer converts to ImGui's straight alpha).
#pragma once

#include <cstdint>

namespace k7_text_job {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;  // premultiplied by a

  static constexpr Color transparent() { return {0, 0, 0, 0}; }
  // The placeholder colour: a text format holding it is painted in the
  // widget's own text colour, which the toolkit puts in its place.
  static constexpr Color placeholder() { return {64, 254, 0, 128}; }
  // Opaque colour from its three channels.
  static constexpr Color from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
  // Channels already multiplied by alpha.
  static constexpr Color from_rgba_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                 std::uint8_t a) {
    return {r, g, b, a};
  }

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

}  // namespace k7_text_job
