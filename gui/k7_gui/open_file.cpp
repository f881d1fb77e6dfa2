/*
 * Passes a file request through a single slot in the context's memory, where storing overwrites
 * and taking empties.
 */
#include "gui/k7_gui/open_file.hpp"

namespace k7_gui {

void request_open_file(GuiContext& ctx, OpenFileRequest request) {
  ctx.memory().put(Id::from(kOpenFileRequestId), std::move(request));
}

std::optional<OpenFileRequest> take_open_file_request(GuiContext& ctx) {
  return ctx.memory().take<OpenFileRequest>(Id::from(kOpenFileRequestId));
}

}  // namespace k7_gui
