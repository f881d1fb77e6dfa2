// k7_gui self-test: a scene of about 480 x 320 points with one of each
// basic widget, rendered offscreen with no DISPLAY, and its accessibility
// nodes. The program also renders the UI kit's gallery, which the program
// passes in (the kit sits above this layer).
//
//   k7-gui-selftest --png FILE --nodes FILE
//     --png FILE     the frame as PNG
//     --nodes FILE   the frame's nodes as a JSON array in pre-order
//   k7-gui-selftest --gallery FILE [--nodes FILE]
//   k7-gui-selftest -h | --help     the whole usage on stdout, exit 0
// Options in any order. Exit 0 on success; 1 with "Error: ..." on stderr; 2
// for usage errors (an unknown option prints the usage on stderr).
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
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

// Renders the gallery PNG to `png` and, when given, its nodes to `nodes`;
// gives the exit code, with "Error: ..." on `err` for a failure.
using GalleryRunner =
    std::function<int(const std::string& png, const std::optional<std::string>& nodes, std::ostream& err)>;

// Runs the program with `args` (without the program name). Writes the help
// to `out` and errors to `err`; returns the exit code. `install_fonts` gives
// the context its fonts before the first frame (the program passes
// fonts::install_fonts); without fonts the scene's own labels lay out empty
// and ImGui's widgets use ImGui's default font. `gallery` runs --gallery;
// without it --gallery is refused.
int run_selftest(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                 const std::function<void(GuiContext&)>& install_fonts = {}, const GalleryRunner& gallery = {});

}  // namespace k7_gui
