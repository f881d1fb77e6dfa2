// The terminal panel's state held by the application: each key's tabs and
// the keys whose terminal is open. A key names whose terminal it is: the
// opened session's id, or NUL followed by the project directory. The
// application only adds and removes open keys (App::toggle_terminal); the
// tabs are the terminal panel's, made the first time it shows a key and kept
// (with their shells) while the panel is hidden or another key is shown.
#pragma once

#include <set>
#include <string>

#include "desktop/k7_terminal/tabs.hpp"

namespace k7_terminal {

struct Terminals {
  TerminalMap tabs;                 // each key's tabs
  std::set<std::string> open_keys;  // keys whose terminal is open
  bool empty() const { return tabs.empty() && open_keys.empty(); }
};

}  // namespace k7_terminal
