/*
 * Renders the first pages of a PDF to PNG files and reports progress as lines of text. run()
 * limits the process, parses its arguments, prints the page count, then calls render_page() for
 * one page at a time. A page that fails is skipped without ending the run, so the printed paths
 * are the record of what was written.
 */
#include "desktop/k7_pdf_render/pdf_render.hpp"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <stb/stb_image_write.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace k7_pdf_render {
namespace {

void set_limits() {
  // The shift is done in rlim_t because 2 << 30 does not fit a 32-bit int. Soft and hard limits
  // are equal.
  const rlimit as{rlim_t{2} << 30, rlim_t{2} << 30};
  ::setrlimit(RLIMIT_AS, &as);
  const rlimit cpu{120, 120};
  ::setrlimit(RLIMIT_CPU, &cpu);
}

bool parse_number(std::string_view s, double& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be used, so "12px" fails, and isfinite() rejects "inf" and "nan".
  return !s.empty() && ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

bool parse_integer(std::string_view s, long long& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

int rotation_degrees(poppler::page::orientation_enum o) {
  switch (o) {
    case poppler::page::landscape: return 90;
    case poppler::page::upside_down: return 180;
    case poppler::page::seascape: return 270;
    default: return 0;
  }
}

// One page as a PNG file; false when it cannot be rendered or written.
bool render_page(poppler::document& doc, int index, double width, const std::string& path) {
  std::unique_ptr<poppler::page> page(doc.create_page(index));
  if (!page) return false;
  const poppler::rectf box = page->page_rect(poppler::crop_box);
  const int rotation = rotation_degrees(page->orientation());
  // A quarter turn swaps the box's sides.
  const bool sideways = rotation == 90 || rotation == 270;
  const double upright_w = sideways ? box.height() : box.width();
  const double upright_h = sideways ? box.width() : box.height();
  if (!(upright_w > 0) || !(upright_h > 0)) return false;
  // PDF units are 1/72 inch. A page 595 wide at width 1190 gets 144 dpi, and its height of 842
  // becomes 1684 pixels.
  const double dpi = width * 72.0 / upright_w;
  const int px_w = static_cast<int>(upright_w * dpi / 72.0);
  const int px_h = std::min(static_cast<int>(upright_h * dpi / 72.0), kMaxPageHeight);
  if (px_w <= 0 || px_h <= 0) return false;

  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_paper_color(0xFFFFFFFF);
  renderer.set_image_format(poppler::image::format_argb32);
  const poppler::image image = renderer.render_page(page.get(), dpi, dpi, 0, 0, px_w, px_h);
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return false;
  const int w = image.width(), h = image.height();
  // ARGB32 words (premultiplied, opaque on white paper) to RGBA bytes.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  const char* data = image.const_data();
  for (int y = 0; y < h; ++y) {
    // Rows may be padded, so they are stepped by the image's own row size, not by 4 * w.
    const char* row = data + static_cast<std::ptrdiff_t>(y) * image.bytes_per_row();
    for (int x = 0; x < w; ++x) {
      std::uint32_t argb;
      // Read as a whole word, so the shifts work in either byte order: 0xFF336699 becomes 33 66 99
      // FF.
      std::memcpy(&argb, row + 4 * x, 4);
      std::uint8_t* o = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      o[0] = static_cast<std::uint8_t>(argb >> 16);
      o[1] = static_cast<std::uint8_t>(argb >> 8);
      o[2] = static_cast<std::uint8_t>(argb);
      o[3] = static_cast<std::uint8_t>(argb >> 24);
    }
  }
  return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

}  // namespace

int run(int argc, char** argv, std::FILE* out) {
  set_limits();
  if (argc != 5) return 2;
  double width = 0;
  long long limit = 0;
  if (!parse_number(argv[3], width) || !parse_integer(argv[4], limit)) return 2;
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(argv[1]));
  if (!doc || doc->is_locked()) return 2;
  const int pages = doc->pages();
  std::fprintf(out, "pages %d\n", pages);
  // Flushed at once, so the count gets out even if a limit ends the process during rendering.
  std::fflush(out);
  // A width below 1 gives just the page count, with success.
  if (pages <= 0 || !(width >= 1)) return 0;
  // A zero or negative limit renders nothing.
  const long long last = std::min<long long>(pages, limit);
  for (long long i = 0; i < last; ++i) {
    // Numbered from 1 with at least four digits: index 0 gives page-0001.png.
    const std::string path = fmt::format("{}/page-{:04}.png", argv[2], i + 1);
    if (!render_page(*doc, static_cast<int>(i), width, path)) continue;
    std::fprintf(out, "%s\n", path.c_str());
    std::fflush(out);
  }
  return 0;
}

}  // namespace k7_pdf_render
