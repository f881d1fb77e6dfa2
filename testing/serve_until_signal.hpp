// The main loop of the fake peers' programs: SIGTERM and SIGINT blocked
// (before any server thread starts, so every thread inherits it), the
// server started, "origin URL" printed first on stdout, then a wait for one
// of the two signals and a stop.
//
//   const auto signals = k7_testing::block_stop_signals();
//   FakeChat chat(...);
//   return k7_testing::serve_until_signal(chat, signals, "k7-fake-chat");
//
// Header only. The server needs start() -> expected<int, string>, origin()
// and stop().
#pragma once

#include <pthread.h>

#include <csignal>
#include <iostream>
#include <string_view>

namespace k7_testing {

inline sigset_t block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

template <class Server>
int serve_until_signal(Server& server, const sigset_t& signals, std::string_view program) {
  auto port = server.start();
  if (!port) {
    std::cerr << program << ": " << port.error() << "\n";
    return 1;
  }
  std::cout << "origin " << server.origin() << std::endl;
  int sig = 0;
  sigwait(&signals, &sig);
  server.stop();
  return 0;
}

}  // namespace k7_testing
