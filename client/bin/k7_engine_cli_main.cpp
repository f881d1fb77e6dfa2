/*
 * Runs run_engine_cli on the arguments after the program name and returns its exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "client/k7_engine_cli/engine_cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return k7_engine_cli::run_engine_cli(args, std::cout, std::cerr);
}
