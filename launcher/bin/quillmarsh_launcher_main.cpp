// quillmarsh_launcher: shows a notice box, or runs launcher.ts on the Bun
// beside it and ends with its exit code. Everything is in k7_launcher.
#include <string>
#include <vector>

#include "launcher/k7_launcher/launcher.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return k7_launcher::launcher_main(args);
}
