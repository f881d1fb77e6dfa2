/*
 * Decoding runs in two stages, the header for format and size and then the pixels, each choosing
 * its library by the same test: bytes with the WebP signature go to libwebp, the rest to
 * stb_image. decode_image_bytes calls image_info first and relies on its length check and its
 * size. The decoded pixels are copied into the result's vector and the library's own buffer is
 * released. Nothing is kept between calls.
 */
#include "desktop/k7_file_core/image.hpp"

#include <stb/stb_image.h>
#include <webp/decode.h>

#include <climits>
#include <cstring>

#include "platform/process.hpp"

namespace k7_file_core {
namespace {

// Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are skipped. The length test comes
// first because substr(8, 4) throws on a shorter view.
bool is_webp(std::string_view b) {
  return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

ImageFormat stb_format(std::string_view b) {
  if (b.starts_with("\x89PNG")) return ImageFormat::Png;
  if (b.starts_with("\xFF\xD8")) return ImageFormat::Jpeg;
  if (b.starts_with("GIF8")) return ImageFormat::Gif;
  if (b.starts_with("BM")) return ImageFormat::Bmp;
  return ImageFormat::Other;
}

const stbi_uc* as_stb(std::string_view b) { return reinterpret_cast<const stbi_uc*>(b.data()); }

}  // namespace

std::expected<ImageInfo, std::string> image_info(std::string_view bytes) {
  // Both stb calls take the length as an int. Refusing longer input here keeps the casts exact, in
  // decode_image_bytes too.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected("image file too large");
  ImageInfo info;
  if (is_webp(bytes)) {
    if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &info.width, &info.height)) {
      return std::unexpected("not a valid WebP image");
    }
    info.format = ImageFormat::WebP;
    return info;
  }
  int channels = 0;
  if (!stbi_info_from_memory(as_stb(bytes), static_cast<int>(bytes.size()), &info.width, &info.height, &channels)) {
    const char* why = stbi_failure_reason();
    return std::unexpected(why ? std::string(why) : std::string("unknown image type"));
  }
  info.format = stb_format(bytes);
  // stb reads some formats we do not name (PSD, TGA, HDR ...): they decode
  // all the same.
  return info;
}

std::expected<RgbaImage, std::string> decode_image_bytes(std::string_view bytes, std::uint64_t max_bytes) {
  auto info = image_info(bytes);
  if (!info) return std::unexpected(info.error());
  if (info->width <= 0 || info->height <= 0) return std::unexpected("image has no pixels");
  // Widened before multiplying, since int would overflow: 20000 x 10000 x 4 is 800,000,000 bytes,
  // over the default cap of 536,870,912, while 10000 x 10000 needs 400,000,000 and passes.
  const std::uint64_t need = std::uint64_t(info->width) * std::uint64_t(info->height) * 4;
  if (need > max_bytes) return std::unexpected(std::string(kImageTooBig));

  RgbaImage out;
  if (info->format == ImageFormat::WebP) {
    int w = 0, h = 0;
    std::uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w, &h);
    if (!px) return std::unexpected("cannot decode WebP image");
    out.width = w;
    out.height = h;
    out.rgba.assign(px, px + std::size_t(w) * std::size_t(h) * 4);
    WebPFree(px);
    return out;
  }
  int w = 0, h = 0, channels = 0;
  // The final 4 makes stb deliver four channels whatever the file stores, so the copy below counts
  // w x h x 4; `channels` receives the file's own number.
  stbi_uc* px = stbi_load_from_memory(as_stb(bytes), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (!px) {
    const char* why = stbi_failure_reason();
    return std::unexpected(why ? std::string(why) : std::string("cannot decode image"));
  }
  out.width = w;
  out.height = h;
  out.rgba.assign(px, px + std::size_t(w) * std::size_t(h) * 4);
  stbi_image_free(px);
  return out;
}

std::string io_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return platform::os_error_text(error.value());
  }
  return error.message();
}

}  // namespace k7_file_core
