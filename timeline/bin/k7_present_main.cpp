/*
 * Runs the present command on the process arguments without the program name, handing it
 * render_entries and the matching colours so that drawing is available.
 */
#include <iostream>
#include <string>
#include <vector>

#include "timeline/bin/present_cli.hpp"
#include "timeline/bin/present_render.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return k7_present_cli::run_present_cli(args, std::cout, std::cerr, k7_present_render::render_entries,
                                         k7_present_render::picture_colors());
}
