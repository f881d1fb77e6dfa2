// k7-gui-selftest: renders the GUI layer's self-test scene offscreen (no
// DISPLAY needed) and writes its PNG and accessibility nodes.
#include <iostream>
#include <string_view>
#include <vector>

#include "gui/k7_gui/selftest.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return k7_gui::run_selftest(args, std::cerr);
}
