// k7-leafsmith: hand checks of the Leafsmith link (see --help).
#include <iostream>
#include <string>
#include <vector>

#include "desktop/k7_leafsmith/cli.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return k7_leafsmith::leafsmith_cli(args, k7_leafsmith::LeafsmithLink(), std::cout, std::cerr);
}
