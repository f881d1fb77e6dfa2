// k7-notify-probe: one desktop notification (and sound) through the
// program's own backend; everything is in k7_notifications.
#include <iostream>
#include <string>
#include <vector>

#include "desktop/k7_notifications/probe.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return k7_notifications::run_notify_probe(args, std::cout, std::cerr);
}
