// k7-fake-chat [--port N] [--scenario NAME|FILE] [--signed-in] [--files DIR] [--log FILE] [--paced]
// Prints "origin http://127.0.0.1:PORT" first, then serves until SIGTERM or
// SIGINT. The arguments: parse_program_args in fake_chat.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "testing/k7_fake_chat/fake_chat.hpp"
#include "testing/serve_until_signal.hpp"

int main(int argc, char** argv) {
  using namespace k7_fake_chat;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_program_args(args, std::cout, std::cerr);
  if (!parsed) return parsed.error();
  const sigset_t signals = k7_testing::block_stop_signals();  // inherited by the server threads
  FakeChat chat(std::move(*parsed));
  return k7_testing::serve_until_signal(chat, signals, "k7-fake-chat");
}
