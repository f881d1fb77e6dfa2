/*
 * Runs the markdown command on the process arguments, with standard input readable as the
 * document.
 */
#include <iostream>
#include <string>
#include <vector>

#include "timeline/bin/render_markdown_cli.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return k7_render_markdown_cli::run_render_markdown_cli(args, std::cin, std::cout, std::cerr);
}
