// k7-update-probe: what the desktop program discovers about its
// installation and the launcher script's command, as JSON. Everything is in
// k7_updates.
#include <iostream>
#include <string>
#include <vector>

#include "desktop/k7_updates/discovery.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return k7_updates::run_update_probe(args, std::cout, std::cerr);
}
