// k7-session-probe: the session view's timeline steps against an engine,
// headless, one JSON line per changed frame. Everything is in k7_app.
#include <iostream>
#include <string>
#include <vector>

#include "desktop/k7_app/session_probe.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return k7_app::run_session_probe(args, std::cout, std::cerr);
}
