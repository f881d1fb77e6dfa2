// k7-fake-release [--port N] [--version V] [--alter] [--truncate] [--status N] [--delay-ms N] [--log FILE]
// Prints "origin http://127.0.0.1:PORT" first, then serves until SIGTERM or
// SIGINT.
#include <pthread.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "testing/k7_fake_release/fake_release.hpp"

int main(int argc, char** argv) {
  using namespace k7_fake_release;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_program_args(args, std::cout, std::cerr);
  if (!parsed) return parsed.error();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by the server threads
  FakeRelease release(std::move(*parsed));
  auto port = release.start();
  if (!port) {
    std::cerr << "k7-fake-release: " << port.error() << "\n";
    return 1;
  }
  std::cout << "origin " << release.origin() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  release.stop();
  return 0;
}
