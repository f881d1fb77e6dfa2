/*
 * Runs run_usage_summary_cli on the arguments after the program name and returns its exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "client/k7_usage/summary_cli.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return k7_usage::run_usage_summary_cli(args, std::cout, std::cerr);
}
