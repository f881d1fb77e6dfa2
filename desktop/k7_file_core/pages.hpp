// Page images of documents shown as a column of pages (PDF files, Leafsmith
// documents), and the record one page job shares with the viewer.
//
//   auto state = std::make_shared<k7_file_core::PageJobState>();
//   k7_file_core::PageSink sink{state, repaint};            // in the job
//   sink.set_page_total(12);
//   sink.append_pdf_page(*k7_file_core::load_page_image(png_path));
//   ...
//   std::lock_guard lock(state->mutex);                     // in the viewer, per frame
//   take(state->new_pages); ...
//
// A page job only appends; the viewer drains. When the viewer lets go of a
// document it sets `dropped`, and a job that sees it stops (kills its
// helper, removes its folder) instead of rendering for nobody.
//
// Any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/k7_file_core/image.hpp"

namespace k7_file_core {

// A repaint request of the window (any thread); the text names the source.
using Repaint = std::function<void(std::string_view source)>;

// One rendered page: the encoded image file (PNG from the page jobs) with
// the size read from its header, or pixels already decoded. Copies share
// the bytes.
struct PageImage {
  std::shared_ptr<const std::string> encoded;               // the file's bytes; null in the decoded form
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;    // straight-alpha pixels; null in the encoded form
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  static PageImage from_rgba(RgbaImage image);
};

// The bytes of an image file as a page image: its format recognised from
// the content, its width and height from its header (nothing decoded).
std::expected<PageImage, std::string> page_image_from_png(std::string bytes);
// The file at `path` through page_image_from_png; a read failure gives its
// io_error_text.
std::expected<PageImage, std::string> load_page_image(const std::filesystem::path& path);
// The pixels of a page image (decoding the encoded form).
std::expected<RgbaImage, std::string> page_image_pixels(const PageImage& page);

// Shared by one page job (writer) and the viewer (reader). Fields under
// `mutex`, but `dropped`.
struct PageJobState {
  std::mutex mutex;
  std::optional<std::uint32_t> page_limit;  // how many page places to show (Leafsmith only)
  std::optional<std::uint32_t> page_total;  // pages in the document, once known
  std::vector<PageImage> new_pages;         // PDF pages in page order
  std::vector<std::pair<std::size_t, PageImage>> finished_pages;  // (index from 0, page), Leafsmith
  std::optional<std::string> error;         // shown under the pages
  bool done = false;                        // a result has arrived
  // Set by the viewer when it lets go of the document.
  std::atomic<bool> dropped{false};
};

// The PDF job's handle on the record: each change under the lock, then a
// repaint request.
struct PageSink {
  std::shared_ptr<PageJobState> state;
  Repaint repaint;

  void update(const std::function<void(PageJobState&)>& change) const;
  void set_page_total(std::optional<std::uint32_t> total) const;
  void append_pdf_page(PageImage page) const;
  bool dropped() const { return state->dropped.load(); }
};

}  // namespace k7_file_core
