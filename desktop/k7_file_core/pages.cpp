/*
 * A page image is held either as encoded file bytes or as decoded pixels, and page_image_pixels
 * turns both forms into RGBA. Loading a file reads only its header for the size, so decoding waits
 * until pixels are asked for. PageSink passes pages and totals to the viewer through the shared
 * job record, with its setters going through update.
 */
#include "desktop/k7_file_core/pages.hpp"

#include "platform/files.hpp"

namespace k7_file_core {

PageImage PageImage::from_rgba(RgbaImage image) {
  PageImage page;
  page.width = static_cast<std::uint32_t>(image.width);
  page.height = static_cast<std::uint32_t>(image.height);
  page.rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(image.rgba));
  return page;
}

std::expected<PageImage, std::string> page_image_from_png(std::string bytes) {
  auto info = image_info(bytes);
  if (!info) return std::unexpected(info.error());
  PageImage page;
  page.width = static_cast<std::uint32_t>(info->width);
  page.height = static_cast<std::uint32_t>(info->height);
  // The move comes after image_info has finished viewing `bytes`; `info` holds plain values and
  // stays valid.
  page.encoded = std::make_shared<const std::string>(std::move(bytes));
  return page;
}

std::expected<PageImage, std::string> load_page_image(const std::filesystem::path& path) {
  // A page file is a few MB; the cap only keeps a planted giant out.
  auto bytes = platform::read_file(path, std::size_t{256} << 20);
  if (!bytes) return std::unexpected(io_error_text(bytes.error()));
  return page_image_from_png(std::move(*bytes));
}

std::expected<RgbaImage, std::string> page_image_pixels(const PageImage& page) {
  if (page.encoded) return decode_image_bytes(*page.encoded);
  // The buffer must match the stated size exactly: 2 x 3 pixels need 24 bytes. A default
  // PageImage, with both pointers null, ends here as well.
  if (!page.rgba || std::uint64_t(page.width) * page.height * 4 != page.rgba->size()) {
    return std::unexpected("page image has no pixels");
  }
  return RgbaImage{static_cast<int>(page.width), static_cast<int>(page.height), *page.rgba};
}

// `change` runs with the mutex held, so it must not call update again on the same record. The
// inner block releases the lock before the repaint request, so the callback may take it.
void PageSink::update(const std::function<void(PageJobState&)>& change) const {
  {
    std::lock_guard lock(state->mutex);
    change(*state);
  }
  if (repaint) repaint("files: page job");
}

void PageSink::set_page_total(std::optional<std::uint32_t> total) const {
  update([&](PageJobState& s) { s.page_total = total; });
}

void PageSink::append_pdf_page(PageImage page) const {
  update([&](PageJobState& s) { s.new_pages.push_back(std::move(page)); });
}

}  // namespace k7_file_core
