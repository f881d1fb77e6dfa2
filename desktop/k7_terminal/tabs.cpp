/*
 * Edits a key's list of tabs and builds their titles, without drawing or starting a shell. A
 * frame's requests change the list in apply_tab_requests, and the TabOutcome tells the caller what
 * to do about focus, repainting and hiding. New tabs take their number from a counter that closing
 * never lowers, so numbers aren't reused.
 */
#include "desktop/k7_terminal/tabs.hpp"

#include <fmt/format.h>

#include "client/k7_json/unicode.hpp"

namespace k7_terminal {

void add_terminal_tab(TerminalTabs& t, std::string_view key) {
  t.last_number += 1;
  TerminalTab tab;
  // The length is given because a view made from "\0" alone would be empty.
  tab.id_seed = fmt::format("{}{}terminal-{}", key, std::string_view("\0", 1), t.last_number);
  tab.number = t.last_number;
  t.tabs.push_back(std::move(tab));
  t.selected = t.tabs.size() - 1;
  t.reveal_selected = true;
}

TabOutcome apply_tab_requests(TerminalTabs& t, std::string_view key, const TabRequests& r) {
  TabOutcome out;
  if (r.close && *r.close < t.tabs.size()) {
    const std::size_t i = *r.close;
    out.action = "close_terminal_tab";
    const bool was_selected = i == t.selected;
    t.tabs.erase(t.tabs.begin() + static_cast<std::ptrdiff_t>(i));  // shuts its shell down
    // With three tabs and the last selected, closing the first moves selected from 2 to 1, still
    // the same tab. Closing the last instead leaves two tabs, so selected falls back to 1. Closing
    // a selected middle tab keeps the index, which then means its right neighbour.
    if (i < t.selected) {
      t.selected -= 1;
    } else if (t.selected >= t.tabs.size()) {
      t.selected = t.tabs.empty() ? 0 : t.tabs.size() - 1;
    }
    t.reveal_selected = true;
    if (was_selected) out.focus = true;
    out.repaint = true;
  } else if (r.select && *r.select < t.tabs.size()) {
    out.action = "select_terminal_tab";
    t.selected = *r.select;
    out.focus = true;
    t.reveal_selected = true;
    out.repaint = true;
  }
  // This also holds when the list was empty on entry, and it drops an add made in the same frame.
  if (t.tabs.empty()) {
    out.hide = true;
    return out;
  }
  if (r.add) {
    add_terminal_tab(t, key);
    out.action = "new_terminal_tab";
    out.focus = true;
    out.repaint = true;
  }
  return out;
}

std::string terminal_tab_title(const TerminalTab& tab) {
  const std::string base = fmt::format("Terminal {}", tab.number);
  if (!tab.running || !tab.running->shared) return base;
  const auto title = tab.running->shared->current_title();
  if (title && !k7_json::is_blank(*title)) return fmt::format("{} · {}", base, *title);
  if (tab.running->shared->exited.load()) return fmt::format("{} · exited", base);
  return base;
}

}  // namespace k7_terminal
