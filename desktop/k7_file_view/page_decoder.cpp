/*
 * Decodes on a detached thread whose only ties to its owner are two channels: page images go in
 * with their index, and pixels or an error text come back with the same index. The owner keeps the
 * sending end of one and the receiving end of the other. When the owner is destroyed those ends
 * close, which makes the worker's recv or send fail and ends its loop, so no join is needed.
 */
#include "desktop/k7_file_view/page_decoder.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace k7_file_view {

// Holds all four ends so that the public constructor can make both channels first; the private one
// keeps two ends and moves the other two into the thread.
struct PageDecoder::Channels {
  platform::Sender<PageDecoder::Request> requests;
  platform::Receiver<PageDecoder::Request> requests_rx;
  platform::Sender<PageDecoder::Decoded> results_tx;
  platform::Receiver<PageDecoder::Decoded> results;
};

namespace {

PageDecoder::Channels make_channels() {
  auto [req_tx, req_rx] = platform::make_channel<PageDecoder::Request>();
  auto [res_tx, res_rx] = platform::make_channel<PageDecoder::Decoded>();
  return {std::move(req_tx), std::move(req_rx), std::move(res_tx), std::move(res_rx)};
}

}  // namespace

PageDecoder::PageDecoder(k7_gui::RepaintHandle repaint)
    : PageDecoder(make_channels(), std::move(repaint)) {}

PageDecoder::PageDecoder(Channels channels, k7_gui::RepaintHandle repaint)
    : requests_(std::move(channels.requests)), results_(std::move(channels.results)) {
  try {
    std::thread([rx = std::move(channels.requests_rx), tx = std::move(channels.results_tx),
                 repaint = std::move(repaint)]() mutable {
      while (auto request = rx.recv()) {
        Decoded done{request->index, k7_file_core::page_image_pixels(request->image)};
        if (!tx.send(std::move(done))) return;  // the viewer let go
        if (repaint) repaint->request_now("files: page decoded");
      }
    }).detach();
  } catch (const std::system_error&) {
    // The lambda is gone together with the worker's channel ends, so requests reach nobody and
    // take() yields nothing.
    failed_ = true;
  }
}

void PageDecoder::request(std::size_t index, k7_file_core::PageImage image) {
  (void)requests_.send(Request{index, std::move(image)});
}

std::optional<PageDecoder::Decoded> PageDecoder::take_waiting(std::chrono::milliseconds timeout) {
  // The deadline is taken from the channel's own clock, the one recv_until measures against.
  auto got = results_.recv_until(results_.clock().now() + timeout);
  if (!got) return std::nullopt;
  return std::move(*got);
}

std::optional<PageDecoder::Decoded> PageDecoder::take() {
  auto got = results_.try_recv();
  if (!got) return std::nullopt;
  return std::move(*got);
}

}  // namespace k7_file_view
