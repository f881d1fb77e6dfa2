// k7-gui-selftest: renders the GUI layer's self-test scene offscreen (no
// DISPLAY needed) and writes its PNG and accessibility nodes.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_gui/selftest.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/widget_gallery.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // --gallery FILE [--nodes FILE]: the UI kit's gallery page as PNG (the
  // palette page, then every widget in its states) and the widgets' nodes.
  if ((args.size() == 2 || (args.size() == 4 && args[2] == "--nodes")) && args[0] == "--gallery") {
    std::optional<std::string> nodes;
    if (args.size() == 4) nodes = std::string(args[3]);
    return widgets::run_gallery(std::string(args[1]), nodes, std::cerr, fonts::install_fonts);
  }
  return k7_gui::run_selftest(args, std::cerr, fonts::install_fonts);
}
