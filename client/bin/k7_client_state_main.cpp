/*
 * Passes the arguments after the program name and the standard streams to run_client_state_cli,
 * returning its exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "client/k7_client_state_cli/client_state_cli.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return k7_client_state_cli::run_client_state_cli(args, std::cin, std::cout, std::cerr);
}
