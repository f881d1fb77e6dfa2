// k7-gui-selftest: renders the GUI layer's self-test scene offscreen (no
// DISPLAY needed) and writes its PNG and accessibility nodes.
#include <iostream>
#include <string_view>
#include <vector>

#include "gui/k7_gui/selftest.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/gallery.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // --gallery FILE: the UI kit's gallery page as PNG.
  if (args.size() == 2 && args[0] == "--gallery")
    return widgets::run_kit_gallery(std::string(args[1]), std::cerr, fonts::install_fonts);
  return k7_gui::run_selftest(args, std::cerr);
}
