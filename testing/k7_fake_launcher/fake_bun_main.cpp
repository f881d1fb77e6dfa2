// The fake Bun: `bun SCRIPT [ARGS...]`, SCRIPT a JSON scenario (README.md).
#include <string>
#include <vector>

#include "testing/k7_fake_launcher/fake_bun.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return k7_fake_launcher::run_fake_bun(args);
}
