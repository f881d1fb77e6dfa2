/*
 * Passes the arguments, without the program name, and the standard streams to run_diff_cli.
 */
#include <iostream>
#include <string>
#include <vector>

#include "timeline/bin/diff_cli.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return k7_diff_cli::run_diff_cli(args, std::cin, std::cout, std::cerr);
}
