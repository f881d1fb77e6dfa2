/*
 * Runs the dump with C++ streams unsynchronised from C stdio, which has to be set before any
 * stream is used.
 */
#include <iostream>
#include <string>
#include <vector>

#include "desktop/k7_vt/dump.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return k7_vt::run_vt_dump(args, std::cout, std::cerr);
}
