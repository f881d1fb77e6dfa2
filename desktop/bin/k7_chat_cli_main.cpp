// k7-chat-cli: the team chat without a window (see chat_cli.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "desktop/k7_team_chat/chat_cli.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return k7_team_chat::run_chat_cli(args, std::cout, std::cerr);
}
