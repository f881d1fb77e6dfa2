// A terminal key's tabs: adding, closing, selecting and restarting, and the
// tab titles. The panel draws them and hands its clicks to
// apply_tab_requests; nothing here draws.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_terminal/running.hpp"

namespace k7_terminal {

struct TerminalTab {
  std::string id_seed;                 // the key, NUL, "terminal-" and the number
  std::optional<std::string> failure;  // the text of a failed start
  std::uint64_t number = 0;
  std::optional<RunningTerminal> running;
};

struct TerminalTabs {
  std::vector<TerminalTab> tabs;
  std::size_t selected = 0;
  std::uint64_t last_number = 0;
  bool reveal_selected = false;
};

// Each terminal key's tabs; an entry stays once made, with its numbering.
using TerminalMap = std::map<std::string, TerminalTabs, std::less<>>;

// Appends tab last_number + 1, selected and to be revealed; its shell starts
// when it is first drawn.
void add_terminal_tab(TerminalTabs& tabs, std::string_view key);

// What the user asked of the tab bar in one frame (indexes of the tabs drawn
// in that frame).
struct TabRequests {
  std::optional<std::size_t> close;
  std::optional<std::size_t> select;
  bool add = false;
};

struct TabOutcome {
  std::optional<std::string> action;  // "close_terminal_tab", "select_terminal_tab", "new_terminal_tab"
  bool focus = false;                 // the terminal takes keyboard focus
  bool hide = false;                  // no tab is left: the panel hides
  bool repaint = false;
};

// Applies the requests in the panel's order: a close (else a select), then,
// unless no tab is left, a new tab. A later action names the outcome.
TabOutcome apply_tab_requests(TerminalTabs& tabs, std::string_view key, const TabRequests& requests);

// "Terminal N", "Terminal N · TITLE" when the shell set a title that is not
// blank, "Terminal N · exited" once an untitled shell has ended.
std::string terminal_tab_title(const TerminalTab& tab);

}  // namespace k7_terminal
