// Image decoding by content, size limits before decoding, page images and
// their shared record.
#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/k7_file_core/image.hpp"
#include "desktop/k7_file_core/pages.hpp"
#include "testing/scratch_dir.hpp"

namespace {

using k7_file_core::ImageFormat;

// Encoders may hand their output over in several pieces, so each call appends. context must point
// to a std::string.
void append_to(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A w x h picture whose pixel (x, y) is (x, y, 7, 255).
std::vector<std::uint8_t> img_gradient(int w, int h) {
  // Rows come top to bottom and pixels left to right, four bytes each, so a w x h picture holds w
  // * h * 4 bytes. Coordinates are cast to one byte and would wrap from 256 on.
  std::vector<std::uint8_t> px;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) px.insert(px.end(), {std::uint8_t(x), std::uint8_t(y), 7, 255});
  }
  return px;
}

// The encoded bytes of img_gradient(w, h). A format without a case here gives an empty string.
std::string img_encode(ImageFormat format, int w, int h) {
  const auto px = img_gradient(w, h);
  std::string out;
  switch (format) {
    case ImageFormat::Png: stbi_write_png_to_func(append_to, &out, w, h, 4, px.data(), w * 4); break;
    // JPEG is lossy even at quality 95 and has no alpha channel, so the decoding test compares
    // only its size, not its pixels.
    case ImageFormat::Jpeg: stbi_write_jpg_to_func(append_to, &out, w, h, 4, px.data(), 95); break;
    case ImageFormat::Bmp: stbi_write_bmp_to_func(append_to, &out, w, h, 4, px.data()); break;
    case ImageFormat::WebP: {
      std::uint8_t* enc = nullptr;
      const std::size_t n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &enc);
      // The encoder allocates enc, so the bytes are copied into out before WebPFree releases them.
      out.assign(reinterpret_cast<const char*>(enc), n);
      WebPFree(enc);
      break;
    }
    default: break;
  }
  return out;
}

// One red pixel.
const std::string kImgGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\x00\x00\x00\x00\x00"
                          "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                          35);

// A PNG signature and header chunk claiming w x h, and nothing more.
std::string img_png_header(std::uint32_t w, std::uint32_t h) {
  // The literal holds zero bytes, so its length is given: 8 of signature, 4 of chunk length (13)
  // and 4 of chunk type make 16.
  std::string s("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
  for (std::uint32_t v : {w, h}) {
    // PNG stores sizes with the high byte first: 16384 is 0x4000 and goes out as 00 00 40 00.
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  // Eight bits per channel and colour type 6 (RGBA), then three zero method bytes. With the two
  // sizes this makes the 13 bytes announced above.
  s.append("\x08\x06\x00\x00\x00", 5);
  s.append("\x00\x00\x00\x00", 4);
  return s;
}

TEST(ImageDecode, EachFormatIsFoundByItsContent) {
  struct Case {
    ImageFormat format;
    bool lossless;
  };
  for (const Case c : {Case{ImageFormat::Png, true}, Case{ImageFormat::Jpeg, false}, Case{ImageFormat::Bmp, true},
                       Case{ImageFormat::WebP, true}}) {
    SCOPED_TRACE(static_cast<int>(c.format));
    const std::string bytes = img_encode(c.format, 5, 3);
    auto info = k7_file_core::image_info(bytes);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->format, c.format);
    // Width and height differ, so a decoder that swaps them is caught.
    EXPECT_EQ(info->width, 5);
    EXPECT_EQ(info->height, 3);
    auto image = k7_file_core::decode_image_bytes(bytes);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 5);
    ASSERT_EQ(image->height, 3);
    ASSERT_EQ(image->rgba.size(), 5u * 3 * 4);
    if (c.lossless) {
      EXPECT_EQ(image->rgba, img_gradient(5, 3));
    }
  }
  auto gif = k7_file_core::decode_image_bytes(kImgGif);
  ASSERT_TRUE(gif) << gif.error();
  EXPECT_EQ(gif->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST(ImageDecode, BadAndOversizedInputFailWithTexts) {
  EXPECT_EQ(k7_file_core::decode_image_bytes("just some text").error(), "unknown image type");
  EXPECT_FALSE(k7_file_core::decode_image_bytes("").has_value());
  // A header claiming 16,384 x 9,000 needs 562 MB of pixels: refused from
  // the header alone (the rest of the file is missing).
  EXPECT_EQ(k7_file_core::decode_image_bytes(img_png_header(16384, 9000)).error(), "image needs more than 512 MiB");
  // Just under the cap passes the size check and then fails on the missing data.
  EXPECT_NE(k7_file_core::decode_image_bytes(img_png_header(16384, 8192)).error(), "image needs more than 512 MiB");
  const std::string png = img_encode(ImageFormat::Png, 4, 4);
  // 4 x 4 pixels of 4 bytes need 64 bytes: a cap of 63 refuses them and 64 lets them through, so
  // the limit itself is allowed. The message names 512 MiB even when another cap is passed.
  EXPECT_EQ(k7_file_core::decode_image_bytes(png, 63).error(), "image needs more than 512 MiB");
  EXPECT_TRUE(k7_file_core::decode_image_bytes(png, 64).has_value());
  // Truncated pictures fail, never crash.
  for (const std::string& whole : {png, img_encode(ImageFormat::Jpeg, 8, 8), img_encode(ImageFormat::WebP, 8, 8)}) {
    // One byte, half the file, and all but the last byte. The results are discarded because the
    // loop only asks that each call returns.
    for (std::size_t cut : {std::size_t{1}, whole.size() / 2, whole.size() - 1}) {
      (void)k7_file_core::decode_image_bytes(std::string_view(whole).substr(0, cut));
    }
  }
  EXPECT_FALSE(k7_file_core::decode_image_bytes(std::string_view(png).substr(0, png.size() / 2)).has_value());
}

TEST(PageImages, EncodedPagesKeepTheirBytesAndReadTheirHeader) {
  const std::string jpeg = img_encode(ImageFormat::Jpeg, 6, 2);
  // The bytes are a JPEG in spite of the function's name: the content decides, as in
  // decode_image_bytes.
  auto page = k7_file_core::page_image_from_png(jpeg);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->width, 6u);
  EXPECT_EQ(page->height, 2u);
  const k7_file_core::PageImage copy = *page;
  EXPECT_EQ(copy.encoded.get(), page->encoded.get());  // shared, not copied
  EXPECT_EQ(*copy.encoded, jpeg);
  auto px = k7_file_core::page_image_pixels(copy);
  ASSERT_TRUE(px) << px.error();
  EXPECT_EQ(px->width, 6);

  EXPECT_EQ(k7_file_core::page_image_from_png("not a picture").error(), "unknown image type");

  k7_testing::ScratchDir dir("k7-pages");
  k7_testing::write_bytes(dir / "page-0001.png", img_encode(ImageFormat::Png, 3, 9));
  auto loaded = k7_file_core::load_page_image(dir / "page-0001.png");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->height, 9u);
  EXPECT_EQ(k7_file_core::load_page_image(dir / "missing.png").error(), "No such file or directory (os error 2)");

  auto decoded = k7_file_core::PageImage::from_rgba({2, 1, {1, 2, 3, 4, 5, 6, 7, 8}});
  EXPECT_EQ(k7_file_core::page_image_pixels(decoded)->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // 2 x 2 pixels would need 16 bytes and only 8 are there, so the call must fail rather than hand
  // out a short picture.
  decoded.height = 2;  // pixels that do not fill the size
  EXPECT_FALSE(k7_file_core::page_image_pixels(decoded).has_value());
}

TEST(PageImages, SinkChangesTheRecordThenAsksForARepaint) {
  auto state = std::make_shared<k7_file_core::PageJobState>();
  std::vector<std::string> log;
  k7_file_core::PageSink sink{state, [&](std::string_view) {
                                // The change is visible (and the lock free) when the repaint comes.
                                std::lock_guard lock(state->mutex);
                                // Each entry reads pages/total, with "-" for an unknown total.
                                log.push_back(std::to_string(state->new_pages.size()) + "/" +
                                              (state->page_total ? std::to_string(*state->page_total) : "-"));
                              }};
  sink.set_page_total(3);
  sink.append_pdf_page(*k7_file_core::page_image_from_png(img_encode(ImageFormat::Png, 1, 1)));
  // An empty total clears the earlier 3 while the page already added stays, which gives "1/-".
  sink.set_page_total(std::nullopt);
  EXPECT_EQ(log, (std::vector<std::string>{"0/3", "1/3", "1/-"}));
  EXPECT_FALSE(sink.dropped());
  // The sink reads the flag from the shared state, so setting it there is enough to be seen
  // through dropped().
  state->dropped = true;
  EXPECT_TRUE(sink.dropped());
}

}  // namespace
