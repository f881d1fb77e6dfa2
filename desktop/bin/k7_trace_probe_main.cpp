/*
 * Passes the arguments and the three standard streams to run_trace_probe, whose result is the exit
 * code.
 */
#include <iostream>

#include "desktop/k7_diagnostics/trace_probe.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return k7_diagnostics::run_trace_probe(args, std::cin, std::cout, std::cerr);
}
