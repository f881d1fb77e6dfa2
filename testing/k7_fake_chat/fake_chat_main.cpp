// k7-fake-chat [--port N] [--scenario NAME|FILE] [--signed-in] [--files DIR] [--log FILE] [--paced]
// Prints "origin http://127.0.0.1:PORT" first, then serves until SIGTERM or
// SIGINT. The arguments: parse_program_args in fake_chat.hpp.
#include <pthread.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "testing/k7_fake_chat/fake_chat.hpp"

int main(int argc, char** argv) {
  using namespace k7_fake_chat;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_program_args(args, std::cout, std::cerr);
  if (!parsed) return parsed.error();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by the server threads
  FakeChat chat(std::move(*parsed));
  auto port = chat.start();
  if (!port) {
    std::cerr << "k7-fake-chat: " << port.error() << "\n";
    return 1;
  }
  std::cout << "origin " << chat.origin() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  chat.stop();
  return 0;
}
