// Decoding page images off the UI thread: one worker per document takes
// pages in the order they are asked for and hands the pixels back; the
// viewer uploads what came back, at most one page a frame. Destroying the
// decoder ends its worker once the page in hand is done.
//
//   decoder->request(3, slot.image);           // UI thread
//   while (auto done = decoder->take()) ...    // UI thread, each frame
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "desktop/k7_file_core/pages.hpp"
#include "gui/k7_gui/repaint.hpp"
#include "platform/channel.hpp"

namespace k7_file_view {

class PageDecoder {
 public:
  struct Request {
    std::size_t index = 0;
    k7_file_core::PageImage image;
  };
  struct Decoded {
    std::size_t index = 0;
    std::expected<k7_file_core::RgbaImage, std::string> pixels;
  };

  // Starts the worker; `repaint` is asked for a frame after each page.
  explicit PageDecoder(k7_gui::RepaintHandle repaint);
  PageDecoder(const PageDecoder&) = delete;
  PageDecoder& operator=(const PageDecoder&) = delete;

  void request(std::size_t index, k7_file_core::PageImage image);
  std::optional<Decoded> take();
  // The same, waiting up to `timeout` for one (tools and tests).
  std::optional<Decoded> take_waiting(std::chrono::milliseconds timeout);
  // Whether the worker could not be started (pages then decode on the UI thread).
  bool failed() const { return failed_; }

  struct Channels;

 private:
  PageDecoder(Channels channels, k7_gui::RepaintHandle repaint);
  platform::Sender<Request> requests_;
  platform::Receiver<Decoded> results_;
  bool failed_ = false;
};

}  // namespace k7_file_view
