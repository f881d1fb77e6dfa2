// Page images of the fake: white pages with bars standing for the lines of
// the page's text and the page number in a 3 x 5 digit font.
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/k7_fake_leafsmith/fake_leafsmith.hpp"

namespace k7_fake_leafsmith {

namespace {

// Rows of each digit, three bits each (bit 2 = left column).
constexpr std::array<std::array<std::uint8_t, 5>, 10> kDigits = {{
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
}};

// Each byte is xored in first and then multiplied, with the product wrapping modulo 2^64; an empty
// string returns the starting value. The loop variable is unsigned so that bytes above 127 are not
// sign-extended before the xor.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Pixels are stored row by row from the top, three bytes each in the order red, green, blue, which
// is the layout the PNG writer below is given.
struct Canvas {
  int w, h;
  std::vector<std::uint8_t> rgb;
  // Paints the half-open rectangle from (x0, y0) up to but not including (x1, y1) in a 0xRRGGBB
  // colour. Corners are clamped to the canvas first, so a rectangle that is partly outside is cut
  // and an inverted one paints nothing.
  void fill(int x0, int y0, int x1, int y1, std::uint32_t colour) {
    x0 = std::clamp(x0, 0, w), x1 = std::clamp(x1, 0, w), y0 = std::clamp(y0, 0, h), y1 = std::clamp(y1, 0, h);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        p[0] = static_cast<std::uint8_t>(colour >> 16), p[1] = static_cast<std::uint8_t>(colour >> 8),
        p[2] = static_cast<std::uint8_t>(colour);
      }
  }
};

// The PNG writer may hand over its output in several pieces, so each is appended; context is the
// std::string passed to stbi_write_png_to_func.
void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::string render_page_png(std::string_view page_text, std::uint64_t page_number, int width, int height) {
  // With at least 16 pixels each way the margin, width / 12, is never zero.
  width = std::max(width, 16), height = std::max(height, 16);
  Canvas c{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 255)};
  const int margin = width / 12, bar_h = std::max(height / 80, 1), step = bar_h * 2;
  // A stripe whose colour stands for the whole page, then one bar per line.
  const std::uint64_t page_hash = fnv1a(page_text);
  // The hash covers the full text, so lines that find no room for a bar below still influence the
  // stripe.
  c.fill(margin, margin, width - margin, margin + bar_h, static_cast<std::uint32_t>(page_hash & 0xffffff));
  int y = margin + step * 2;
  std::size_t start = 0;
  // Lines that would run into the space kept for the page number are dropped. At 1240 x 1754 the
  // margin is 103, the bar height 21 and the step 42, so bars start at y = 187 and 32 lines fit.
  while (start <= page_text.size() && y + bar_h < height - margin * 2) {
    std::size_t end = page_text.find('\n', start);
    if (end == std::string_view::npos) end = page_text.size();
    const std::string_view line = page_text.substr(start, end - start);
    if (!line.empty()) {
      const int len = static_cast<int>(std::min<std::size_t>(line.size(), 80));
      // The mask holds each channel at 127 or less, which keeps every bar dark against the white
      // page.
      const std::uint32_t colour = static_cast<std::uint32_t>(fnv1a(line) & 0x7f7f7f);
      // Length is counted in bytes and capped at 80, which spans the full text width: at width
      // 1240 a 40-byte line gets 1034 * 40 / 80 = 517 pixels.
      c.fill(margin, y, margin + (width - 2 * margin) * len / 80, y + bar_h, colour);
    }
    // Empty lines draw nothing but still take up a step, so blank lines show as gaps.
    y += step;
    if (end == page_text.size()) break;
    start = end + 1;
  }
  // The page number, centred near the bottom.
  const std::string digits = std::to_string(page_number);
  const int cell = std::max(height / 120, 1);
  // A digit takes four cells, three for its columns and one blank to its right.
  const int text_w = static_cast<int>(digits.size()) * 4 * cell;
  int x = (width - text_w) / 2;
  const int top = height - margin - 5 * cell;
  for (char d : digits) {
    const auto& rows = kDigits[static_cast<std::size_t>(d - '0')];
    for (int r = 0; r < 5; ++r)
      for (int col = 0; col < 3; ++col)
        if (rows[static_cast<std::size_t>(r)] & (4 >> col))
          c.fill(x + col * cell, top + r * cell, x + (col + 1) * cell, top + (r + 1) * cell, 0x202020);
    x += 4 * cell;
  }
  std::string png;
  stbi_write_png_to_func(append_bytes, &png, width, height, 3, c.rgb.data(), width * 3);
  return png;
}

}  // namespace k7_fake_leafsmith
