// k7-fake-release [--port N] [--version V] [--alter] [--truncate] [--status N] [--delay-ms N] [--log FILE]
// Prints "origin http://127.0.0.1:PORT" first, then serves until SIGTERM or
// SIGINT.
#include <iostream>
#include <string>
#include <vector>

#include "testing/k7_fake_release/fake_release.hpp"
#include "testing/serve_until_signal.hpp"

int main(int argc, char** argv) {
  using namespace k7_fake_release;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_program_args(args, std::cout, std::cerr);
  if (!parsed) return parsed.error();
  const sigset_t signals = k7_testing::block_stop_signals();
  FakeRelease release(std::move(*parsed));
  return k7_testing::serve_until_signal(release, signals, "k7-fake-release");
}
