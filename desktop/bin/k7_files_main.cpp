// k7-files: see desktop/k7_files/files_cli.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "desktop/k7_files/files_cli.hpp"

int main(int argc, char** argv) {
  // Starting at argv + 1 leaves out the program name, so args holds only what the user typed.
  const std::vector<std::string> args(argv + 1, argv + argc);
  return k7_files::run_files_cli(args, std::cout, std::cerr);
}
