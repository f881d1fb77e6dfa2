#include <iostream>
#include <string>
#include <vector>

#include "client/bin/decode_cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return k7_decode::run_decode_cli(args, std::cin, std::cout, std::cerr);
}
