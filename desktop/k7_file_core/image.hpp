// Decoding image files into 8-bit RGBA: PNG, JPEG, GIF (its first frame)
// and BMP through stb_image, WebP through libwebp. The format is found from
// the bytes, never from a file name. The size is read from the header first,
// so that a picture whose pixels would need more than the cap is refused
// before anything is decoded.
//
//   auto info = k7_file_core::image_info(bytes);      // width, height: no pixels
//   auto image = k7_file_core::decode_image_bytes(bytes);
//   if (!image) show("Cannot decode image: " + image.error());
//
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace k7_file_core {

// The most RGBA bytes a decode may make (512 MiB).
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{512} << 20;
inline constexpr std::string_view kImageTooBig = "image needs more than 512 MiB";

// Straight (not premultiplied) alpha, rows top-down, 4 bytes a pixel.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, Bmp, WebP, Other };

struct ImageInfo {
  ImageFormat format = ImageFormat::Other;
  int width = 0;
  int height = 0;
};

// The format and size from the header. Errors are the decoder's texts
// ("unknown image type", "not a WebP image", ...).
std::expected<ImageInfo, std::string> image_info(std::string_view bytes);

// The first picture as RGBA. Fails with the decoder's text, with
// kImageTooBig when width x height x 4 exceeds `max_bytes`, and with
// "image has no pixels" for a 0 x 0 header.
std::expected<RgbaImage, std::string> decode_image_bytes(std::string_view bytes,
                                                         std::uint64_t max_bytes = kMaxDecodedBytes);

// The display text of an input or output error: the system's message and
// its number for system errors ("No such file or directory (os error 2)"),
// the message alone for the others.
std::string io_error_text(const std::error_code& error);

}  // namespace k7_file_core
