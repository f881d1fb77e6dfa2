// k7-highlight: see timeline/bin/highlight_cli.hpp.
#include <iostream>

#include "timeline/bin/highlight_cli.hpp"

int main(int argc, char** argv) {
  // Frees the C++ streams from C stdio; has to come before their first use.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return k7_highlight_cli::run(args, std::cin, std::cout, std::cerr);
}
