/*
 * Checks the tab list as plain data: tabs are added, a set of requests is applied, and the
 * remaining tab numbers, the selected index and the reported outcome are compared. Indexes shift
 * when a tab closes while numbers stay with their tabs, so the tests identify tabs by number.
 * Titles are checked on a tab whose state is filled in by hand.
 */
#include <gtest/gtest.h>

#include <memory>

#include "desktop/k7_terminal/tabs.hpp"

namespace {

using namespace k7_terminal;

std::vector<std::uint64_t> numbers(const TerminalTabs& t) {
  std::vector<std::uint64_t> out;
  for (const auto& tab : t.tabs) out.push_back(tab.number);
  return out;
}

TerminalTabs three_tabs() {
  TerminalTabs t;
  for (int i = 0; i < 3; ++i) add_terminal_tab(t, "ses_1");
  return t;
}

TEST(TerminalTabsModel, AddingNumbersAndSeeds) {
  TerminalTabs t = three_tabs();
  EXPECT_EQ(numbers(t), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(t.selected, 2u);
  EXPECT_TRUE(t.reveal_selected);
  // The length is given because the seed contains a NUL, where a plain C string would end: 5 + 1 +
  // 10 = 16.
  EXPECT_EQ(t.tabs[1].id_seed, std::string("ses_1\0terminal-2", 16));
}

TEST(TerminalTabsModel, RequestsInOrder) {
  struct Case {
    const char* name;
    std::size_t selected_before;
    TabRequests requests;
    std::vector<std::uint64_t> numbers;
    std::size_t selected;
    std::optional<std::string> action;
    bool focus;
  };
  // The selection follows its tab, not its index: with index 2 selected, closing index 1 moves tab
  // 3 to index 1, and focus stays put. Closing the selected tab does move focus. When a close and
  // an add both happen, the add is the action reported.
  const Case cases[] = {
      {"close_before_selected", 2, {.close = 1}, {1, 3}, 1, "close_terminal_tab", false},
      {"close_selected_last", 2, {.close = 2}, {1, 2}, 1, "close_terminal_tab", true},
      {"close_after_selected", 0, {.close = 2}, {1, 2}, 0, "close_terminal_tab", false},
      {"select", 2, {.select = 0}, {1, 2, 3}, 0, "select_terminal_tab", true},
      {"close_wins_over_select", 2, {.close = 0, .select = 1}, {2, 3}, 1, "close_terminal_tab", false},
      {"new_after_close", 0, {.close = 0, .add = true}, {2, 3, 4}, 2, "new_terminal_tab", true},
      {"stale_index_ignored", 1, {.close = 7}, {1, 2, 3}, 1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    TerminalTabs t = three_tabs();
    t.selected = c.selected_before;
    const TabOutcome out = apply_tab_requests(t, "ses_1", c.requests);
    EXPECT_EQ(numbers(t), c.numbers) << c.name;
    EXPECT_EQ(t.selected, c.selected) << c.name;
    EXPECT_EQ(out.action, c.action) << c.name;
    EXPECT_EQ(out.focus, c.focus) << c.name;
    EXPECT_FALSE(out.hide) << c.name;
  }
}

TEST(TerminalTabsModel, ClosingTheLastTabHidesAndNumbersGoOn) {
  TerminalTabs t;
  add_terminal_tab(t, "k");
  const TabOutcome out = apply_tab_requests(t, "k", {.close = 0, .add = true});
  EXPECT_TRUE(out.hide);
  EXPECT_TRUE(t.tabs.empty());  // no new tab once none is left
  add_terminal_tab(t, "k");
  // Number 1 is not reused, even though the list was empty.
  EXPECT_EQ(numbers(t), (std::vector<std::uint64_t>{2}));
}

TEST(TerminalTabsModel, Titles) {
  TerminalTab tab;
  tab.number = 3;
  EXPECT_EQ(terminal_tab_title(tab), "Terminal 3");
  tab.running.emplace();
  tab.running->shared = std::make_shared<TerminalShared>();
  EXPECT_EQ(terminal_tab_title(tab), "Terminal 3");
  tab.running->shared->exited = true;
  EXPECT_EQ(terminal_tab_title(tab), "Terminal 3 · exited");
  tab.running->shared->title = "  ";
  EXPECT_EQ(terminal_tab_title(tab), "Terminal 3 · exited");
  // A title from the program replaces the exited mark, and its leading space is kept; the blank
  // title above counted as none.
  tab.running->shared->title = " build";
  EXPECT_EQ(terminal_tab_title(tab), "Terminal 3 ·  build");
}

}  // namespace
