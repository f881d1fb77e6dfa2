/*
 * Stores a file request first, then wakes the GUI to handle it.
 */
#include "timeline/blocks/open_file.hpp"

namespace blocks {

void post_open_file_request(k7_gui::GuiContext& ctx, OpenFileRequest request) {
  k7_gui::request_open_file(ctx, std::move(request));
  ctx.repaint()->request_now("open file");
}

}  // namespace blocks
