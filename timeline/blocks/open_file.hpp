// Open-file requests raised by file links: stored in GUI memory for the main
// window to take in its next frame. UI thread only.
#pragma once

#include "gui/k7_gui/open_file.hpp"

namespace blocks {

using k7_gui::OpenFileRequest;
using k7_gui::take_open_file_request;

// Stores the request (replacing a pending one) and asks for a frame, so that
// the request is taken in the next one.
void post_open_file_request(k7_gui::GuiContext& ctx, OpenFileRequest request);

}  // namespace blocks
