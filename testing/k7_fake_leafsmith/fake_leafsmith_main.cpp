// k7-fake-leafsmith [--port N] [--profile DIR] [--scenario FILE] [--log FILE]
// Prints "port N" first, then serves until SIGTERM or SIGINT (or a scripted
// quit). See README.md.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "testing/k7_fake_leafsmith/fake_leafsmith.hpp"

int main(int argc, char** argv) {
  using namespace k7_fake_leafsmith;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_program_args(args, std::cout, std::cerr, std::getenv("LEAFSMITH_PROFILE_DIR"));
  if (!parsed) return parsed.error();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by the server threads
  auto fake = FakeLeafsmith::start(std::move(*parsed));
  if (!fake) {
    std::cerr << "k7-fake-leafsmith: " << fake.error() << "\n";
    return 1;
  }
  std::cout << "port " << (*fake)->port() << std::endl;
  // A scripted quit ends the program as a signal does.
  std::thread([f = fake->get()] {
    while (!f->wait_stopped(3600)) {
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();
  int sig = 0;
  sigwait(&set, &sig);
  (*fake)->stop();
  std::cout.flush();
  std::_Exit(0);  // the watcher thread above may still be waiting on the fake
}
