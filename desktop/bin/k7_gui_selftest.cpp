// k7-gui-selftest: renders the GUI layer's self-test scene offscreen (no
// DISPLAY needed) and writes its PNG and accessibility nodes; --gallery
// renders the UI kit's gallery instead. Usage: gui/k7_gui/selftest.hpp.
#include <iostream>
#include <string_view>
#include <vector>

#include "gui/k7_gui/selftest.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/widget_gallery.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // The gallery: the palette page, then every widget in its states, as one
  // PNG, and the widgets' nodes.
  const auto gallery = [](const std::string& png, const std::optional<std::string>& nodes, std::ostream& err) {
    return widgets::run_gallery(png, nodes, err, fonts::install_fonts);
  };
  return k7_gui::run_selftest(args, std::cout, std::cerr, fonts::install_fonts, gallery);
}
