// k7_gui self-test: a scene of about 480 x 320 points with one of each
// basic widget, rendered offscreen with no DISPLAY, and its accessibility
// nodes. The kit adds its gallery to the same program later.
//
//   k7-gui-selftest --png FILE --nodes FILE
//     --png FILE     the frame as PNG
//     --nodes FILE   the frame's nodes as a JSON array in pre-order
// Exit 0 on success; 1 with "Error: ..." on stderr; 2 for usage errors.
#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string_view>

#include "gui/k7_gui/context.hpp"

namespace k7_gui {

struct SelftestScene {
  bool check = true;
  int radio = 1;
  float slider = 0.35f;
  char text[64] = "Hello, Quillmarsh";
  float progress = 0.6f;
  void operator()(GuiContext& ctx);
};

// Runs the self-test with `args` (without the program name). Writes errors
// to `err`; returns the exit code. `install_fonts` gives the context its
// fonts before the first frame (the program passes fonts::install_fonts);
// without fonts the scene's own labels lay out empty and ImGui's widgets
// use ImGui's default font.
int run_selftest(std::span<const std::string_view> args, std::ostream& err,
                 const std::function<void(GuiContext&)>& install_fonts = {});

}  // namespace k7_gui
