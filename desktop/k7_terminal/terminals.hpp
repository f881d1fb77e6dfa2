// The terminal panel's state held by the application: its tabs and the keys
// whose terminal is open. A key names whose terminal it is: the opened
// session's id, or NUL followed by the project directory. The application
// only adds and removes keys (App::toggle_terminal); what opening or closing
// a terminal involves is the terminal panel's.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace k7_terminal {

struct Terminals {
  std::vector<std::string> tabs;   // terminal tabs in order
  std::set<std::string> open_keys; // keys whose terminal is open
  bool empty() const { return tabs.empty() && open_keys.empty(); }
};

}  // namespace k7_terminal
