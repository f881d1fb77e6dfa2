// The chat's image previews through the program's decoder: the four
// formats, and the files a received message may carry to hurt it.
#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/k7_team_chat/chat_previews.hpp"
#include "testing/scratch_dir.hpp"

namespace {

using namespace k7_team_chat;

// Builds image bytes in memory, writes them to a scratch directory and loads them back through
// load_chat_preview, expecting either an image with its full and scaled sizes or a failure. One
// pixel pattern feeds the PNG, JPEG and WebP encoders; the stb writers hand over their output in
// pieces, which this callback appends to the string passed as context. The GIF and the oversized
// PNG headers are written out byte by byte.
void chat_img_append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> chat_img_pixels(int w, int h) {
  std::vector<std::uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px.insert(px.end(), {std::uint8_t(x * 4), std::uint8_t(y * 4), 7, 255});
  return px;
}

// Gives 33 bytes: signature, IHDR length and tag (16), both sides big-endian (8), then depth,
// colour type, three more fields and a zero checksum (9). No pixel data follows, so a huge size
// costs nothing to claim. The explicit lengths keep the zero bytes, at which a plain C string
// would end.
std::string chat_img_png_header(std::uint32_t w, std::uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  s.append("\x08\x06\x00\x00\x00\x00\x00\x00\x00", 9);
  return s;
}

TEST(chat_cards, ImagesDecodeByContentWithinTheirBounds) {
  k7_testing::ScratchDir dir;
  const int w = 40, h = 20;
  const auto px = chat_img_pixels(w, h);
  std::string png, jpg, webp;
  stbi_write_png_to_func(chat_img_append, &png, w, h, 4, px.data(), w * 4);
  stbi_write_jpg_to_func(chat_img_append, &jpg, w, h, 4, px.data(), 95);
  std::uint8_t* enc = nullptr;
  // The encoder allocates the output, so it is copied into `webp` before WebPFree releases it.
  const std::size_t n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &enc);
  webp.assign(reinterpret_cast<const char*>(enc), n);
  WebPFree(enc);
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\x00\x00\x00\x00\x00"
                        "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                        35);
  struct Case {
    const char* name;  // the extension need not match the content
    std::string bytes;
    std::uint32_t full_w, full_h, scaled_w, scaled_h;
  } good[] = {
      {"a.png", png, 40, 20, 480, 240},
      {"b.jpg", jpg, 40, 20, 480, 240},
      {"c.webp", webp, 40, 20, 480, 240},
      {"d.gif", gif, 1, 1, 480, 480},
      {"really-a-png.gif", png, 40, 20, 480, 240},
  };
  for (const Case& c : good) {
    k7_testing::write_bytes(dir / c.name, c.bytes);
    const ChatPreviewLoad load = load_chat_preview((dir / c.name).string(), ChatPreviewKind::Image);
    // Must stop the test here, since std::get throws on the other alternative.
    ASSERT_TRUE(std::holds_alternative<ChatPreviewImage>(load)) << c.name;
    const auto& img = std::get<ChatPreviewImage>(load);
    EXPECT_EQ(img.full_width, c.full_w) << c.name;
    EXPECT_EQ(img.full_height, c.full_h) << c.name;
    // Small images are scaled up to 480 wide with their proportions kept: 40x20 grows 12 times to
    // 480x240, and 1x1 becomes 480x480.
    EXPECT_EQ(img.width, c.scaled_w) << c.name;
    EXPECT_EQ(img.height, c.scaled_h) << c.name;
  }
  const Case bad[] = {
      {"huge.png", chat_img_png_header(100'000, 100'000), 0, 0, 0, 0},
      {"wide.png", chat_img_png_header(16'385, 1), 0, 0, 0, 0},
      {"truncated.png", png.substr(0, png.size() / 2), 0, 0, 0, 0},
      {"empty.png", "", 0, 0, 0, 0},
      {"text.png", "not an image at all", 0, 0, 0, 0},
  };
  for (const Case& c : bad) {
    k7_testing::write_bytes(dir / c.name, c.bytes);
    EXPECT_TRUE(std::holds_alternative<ChatPreviewFailed>(load_chat_preview((dir / c.name).string(), ChatPreviewKind::Image)))
        << c.name;
  }
  // 16,384 x 4,096 is 67,108,864 pixels, exactly 64 x 1,024 x 1,024, so the limit itself is still
  // allowed.
  EXPECT_TRUE(preview_size_allowed(16'384, 4'096));
  EXPECT_FALSE(preview_size_allowed(16'384, 4'097));  // over 64 megapixels
  EXPECT_FALSE(preview_size_allowed(0, 10));
}

}  // namespace
