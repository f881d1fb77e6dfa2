#include <iostream>
#include <string>
#include <vector>

#include "client/bin/decode_cli.hpp"

int main(int argc, char** argv) {
  // Unsynchronised, std::cin reports a failed read (standard input from a
  // directory) instead of an early end.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return k7_decode::run_decode_cli(args, std::cin, std::cout, std::cerr);
}
