#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "desktop/k7_terminal/panel.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

using namespace k7_terminal;
using namespace std::chrono_literals;
using k7_gui::Role;

const std::string kPanelKey = "ses_1";

struct PanelHarness {
  k7_gui::HeadlessDriver d{{.size = {900, 420}, .nodes = true}};
  TerminalMap terminals;
  TerminalPanelEnv env;
  std::string key = kPanelKey;
  bool focus = false;
  TerminalPanelResult last;
  k7_gui::FrameOutput out;

  explicit PanelHarness(std::string shell = K7_FAKE_SHELL) {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
    d.gui().viewport().focused = true;
    env.host = terminal_host(d.gui());
    env.start.shell = std::move(shell);
  }
  ~PanelHarness() {
    // Shells end before the driver goes.
    terminals.clear();
  }

  const k7_gui::FrameOutput& frame() {
    out = d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("panel", [&] {
        last = terminal_panel(ctx, terminals, key, "/", std::exchange(focus, false), env);
      });
    });
    return out;
  }
  // Runs frames (input first) until one holds the action or `done` holds;
  // the shell's output comes on its own thread, so this waits in real time.
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool painted(std::string_view needle) const {
    for (const auto& t : out.texts)
      if (t.text.find(needle) != std::string::npos) return true;
    return false;
  }
  int painted_count(std::string_view needle) const {
    int n = 0;
    for (const auto& t : out.texts)
      for (auto at = t.text.find(needle); at != std::string::npos; at = t.text.find(needle, at + 1)) ++n;
    return n;
  }
  const k7_gui::AccessNode* node(Role role, std::string_view label) const {
    for (const auto& n : out.nodes)
      if (n.role == role && n.label == label) return &n;
    return nullptr;
  }
  std::vector<std::string> tab_labels() const {
    std::vector<std::string> labels;
    for (const auto& n : out.nodes)
      if (n.role == Role::Tab) labels.push_back(n.label);
    return labels;
  }
  // Clicks a node and runs frames until the click was taken; returns the
  // action the panel reported meanwhile.
  std::optional<std::string> click(Role role, std::string_view label) {
    const k7_gui::AccessNode* n = node(role, label);
    EXPECT_NE(n, nullptr) << label;
    if (!n) return std::nullopt;
    d.click_at({(n->rect.left + n->rect.right) / 2, (n->rect.top + n->rect.bottom) / 2});
    std::optional<std::string> action;
    for (int i = 0; i < 4; ++i) {
      frame();
      if (last.action) action = last.action;
    }
    return action;
  }
  k7_gui::Id terminal_id(std::size_t tab) const {
    return k7_gui::Id::of_imgui(static_cast<std::uint32_t>(terminal_widget_id(terminals.at(key).tabs.at(tab).id_seed)));
  }
};

TEST(TerminalPanel, FirstOpenShowsOneFocusedTerminal) {
  PanelHarness h;
  h.focus = true;
  h.frame();
  EXPECT_EQ(h.tab_labels(), (std::vector<std::string>{"Terminal 1"}));
  for (const char* b : {"Hide terminal", "Restart terminal", "New terminal"})
    EXPECT_NE(h.node(Role::Button, b), nullptr) << b;
  EXPECT_NE(h.node(Role::Terminal, "Terminal 1"), nullptr);
  EXPECT_EQ(h.d.gui().focused(), h.terminal_id(0));
  EXPECT_FALSE(h.last.action);
  EXPECT_FALSE(h.last.hide);
  // The shell runs in the project folder and its screen is painted.
  EXPECT_TRUE(h.frames_until([&] { return h.painted("fake-shell pid="); }));
  EXPECT_TRUE(h.painted("ctty=yes"));
  EXPECT_TRUE(h.painted("cwd=/ "));
}

TEST(TerminalPanel, KeysTextAndClipboardReachTheShell) {
  PanelHarness h;
  h.focus = true;
  ASSERT_TRUE(h.frames_until([&] { return h.painted("fake-shell pid="); }));
  h.d.push(k7_gui::TextEvent{"ab"});
  ASSERT_TRUE(h.frames_until([&] { return h.painted("in:6162"); }));
  // Ctrl+C arrives as the key and then the copy: one interrupt, which
  // ends the shell's child.
  h.d.push(k7_gui::TextEvent{"!"});
  ASSERT_TRUE(h.frames_until([&] { return h.painted("child:started"); }));
  h.d.key(k7_gui::Key::C, {.ctrl = true});
  ASSERT_TRUE(h.frames_until([&] { return h.painted("child:signal 2"); }));
  // Ctrl+X likewise sends one 0x18.
  h.d.key(k7_gui::Key::X, {.ctrl = true});
  ASSERT_TRUE(h.frames_until([&] { return h.painted("in:18"); }));
  // Tab stays with the focused terminal.
  h.d.key(k7_gui::Key::Tab);
  ASSERT_TRUE(h.frames_until([&] { return h.painted("in:09"); }));
  EXPECT_EQ(h.d.gui().focused(), h.terminal_id(0));
  // Ctrl+V pastes once; the LF goes out as CR (which the terminal's line
  // settings hand the program as LF).
  h.d.set_clipboard("p\n");
  h.d.key(k7_gui::Key::V, {.ctrl = true});
  ASSERT_TRUE(h.frames_until([&] { return h.painted("in:700a"); }));
  for (int i = 0; i < 5; ++i) h.frame();
  EXPECT_EQ(h.painted_count("child:signal"), 1);
  EXPECT_EQ(h.painted_count("in:18"), 1);
  EXPECT_EQ(h.painted_count("in:700a"), 1);
}

TEST(TerminalPanel, ProgramClipboardWritesReachTheClipboard) {
  PanelHarness h;
  h.focus = true;
  ASSERT_TRUE(h.frames_until([&] { return h.painted("fake-shell pid="); }));
  // As a program's output: OSC 52 with "copied" in base64.
  h.terminals.at(kPanelKey).tabs[0].running->emulator->lock()->feed("\x1b]52;c;Y29waWVk\x07");
  ASSERT_TRUE(h.frames_until([&] { return h.d.clipboard() == "copied"; }));
  EXPECT_EQ(h.out.copied_text, "copied");
}

TEST(TerminalPanel, TabOperations) {
  PanelHarness h;
  h.focus = true;
  h.frame();
  EXPECT_EQ(h.click(Role::Button, "New terminal"), "new_terminal_tab");
  EXPECT_EQ(h.click(Role::Button, "New terminal"), "new_terminal_tab");
  EXPECT_EQ(h.tab_labels(), (std::vector<std::string>{"Terminal 1", "Terminal 2", "Terminal 3"}));
  EXPECT_EQ(h.terminals.at(kPanelKey).selected, 2u);
  EXPECT_EQ(h.d.gui().focused(), h.terminal_id(2));
  // Select the first; middle-click the second closed; the first stays selected.
  EXPECT_EQ(h.click(Role::Tab, "Terminal 1"), "select_terminal_tab");
  EXPECT_EQ(h.d.gui().focused(), h.terminal_id(0));
  const k7_gui::AccessNode* second = h.node(Role::Tab, "Terminal 2");
  ASSERT_NE(second, nullptr);
  h.d.move_to({second->rect.left + 10, (second->rect.top + second->rect.bottom) / 2});
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Middle, true});
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Middle, false});
  std::optional<std::string> action;
  for (int i = 0; i < 4; ++i) {
    h.frame();
    if (h.last.action) action = h.last.action;
  }
  EXPECT_EQ(action, "close_terminal_tab");
  EXPECT_EQ(h.tab_labels(), (std::vector<std::string>{"Terminal 1", "Terminal 3"}));
  EXPECT_EQ(h.terminals.at(kPanelKey).selected, 0u);
  // Restart keeps the tab and starts a new shell.
  EXPECT_EQ(h.click(Role::Button, "Restart terminal"), "restart_terminal_tab");
  EXPECT_EQ(h.tab_labels(), (std::vector<std::string>{"Terminal 1", "Terminal 3"}));
  // Closing every tab hides the panel; the next show adds the next number.
  bool hidden = false;
  for (int i = 0; i < 2 && !hidden; ++i) {
    const k7_gui::AccessNode* close = h.node(Role::Button, "Close tab");
    ASSERT_NE(close, nullptr);
    h.d.click_at({(close->rect.left + close->rect.right) / 2, (close->rect.top + close->rect.bottom) / 2});
    for (int f = 0; f < 4 && !hidden; ++f) {
      h.frame();
      hidden = h.last.hide;
    }
  }
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(h.terminals.at(kPanelKey).tabs.empty());
  h.frame();
  EXPECT_EQ(h.tab_labels(), (std::vector<std::string>{"Terminal 4"}));
  // Hide asks the window to hide the panel and keeps the tabs.
  const k7_gui::AccessNode* hide = h.node(Role::Button, "Hide terminal");
  ASSERT_NE(hide, nullptr);
  h.d.click_at({(hide->rect.left + hide->rect.right) / 2, (hide->rect.top + hide->rect.bottom) / 2});
  hidden = false;
  for (int f = 0; f < 4 && !hidden; ++f) {
      h.frame();
      hidden = h.last.hide;
    }
  EXPECT_TRUE(hidden);
  EXPECT_EQ(h.terminals.at(kPanelKey).tabs.size(), 1u);
}

TEST(TerminalPanel, EnterRestartsAnExitedShellUnsent) {
  PanelHarness h;
  h.focus = true;
  ASSERT_TRUE(h.frames_until([&] { return h.painted("fake-shell pid="); }));
  h.d.push(k7_gui::TextEvent{"q"});
  // The shell may end between the tab bar and the notice of one frame: the
  // next frame shows both.
  ASSERT_TRUE(h.frames_until([&] {
    return h.painted(kExitedNotice) && h.tab_labels() == std::vector<std::string>{"Terminal 1 \u00B7 exited"};
  }));
  h.d.key(k7_gui::Key::Enter);
  std::optional<std::string> action;
  ASSERT_TRUE(h.frames_until([&] {
    if (h.last.action) action = h.last.action;
    return h.painted("fake-shell pid=") && !h.painted(kExitedNotice);
  }));
  EXPECT_EQ(action, "restart_terminal_tab");
  // The restart frame drew its tab bar before the restart: look later.
  for (int i = 0; i < 5; ++i) h.frame();
  EXPECT_EQ(h.tab_labels(), (std::vector<std::string>{"Terminal 1"}));
  EXPECT_FALSE(h.painted("in:0d"));
  EXPECT_FALSE(h.painted("in:0a"));
}

TEST(TerminalPanel, FailedStartShowsItsTextUntilRestart) {
  PanelHarness h("/no/such/shell");
  h.frame();
  h.frame();
  EXPECT_TRUE(h.painted("Could not start a shell: No such file or directory"));
  EXPECT_EQ(h.node(Role::Terminal, "Terminal 1"), nullptr);
  // Enter does nothing in that state; Restart tries again.
  h.d.key(k7_gui::Key::Enter);
  for (int i = 0; i < 3; ++i) {
    h.frame();
    EXPECT_FALSE(h.last.action);
  }
  h.env.start.shell = K7_FAKE_SHELL;
  EXPECT_EQ(h.click(Role::Button, "Restart terminal"), "restart_terminal_tab");
  EXPECT_TRUE(h.frames_until([&] { return h.painted("fake-shell pid="); }));
}

TEST(TerminalPanel, EachKeyKeepsItsTabsAndShells) {
  PanelHarness h;
  h.frame();
  EXPECT_EQ(h.click(Role::Button, "New terminal"), "new_terminal_tab");
  h.key = std::string("\0/project", 9);
  h.frame();
  EXPECT_EQ(h.tab_labels(), (std::vector<std::string>{"Terminal 1"}));
  h.key = kPanelKey;
  h.frame();
  EXPECT_EQ(h.tab_labels(), (std::vector<std::string>{"Terminal 1", "Terminal 2"}));
  // The first key's shells kept running while the other was shown.
  for (const auto& tab : h.terminals.at(kPanelKey).tabs) {
    ASSERT_TRUE(tab.running);
    EXPECT_FALSE(tab.running->shared->exited.load());
  }
  EXPECT_EQ(h.terminals.size(), 2u);
}

TEST(TerminalPanel, WheelScrollsBackAndInputReturns) {
  PanelHarness h;
  h.focus = true;
  ASSERT_TRUE(h.frames_until([&] { return h.painted("fake-shell pid="); }));
  RunningTerminal& running = *h.terminals.at(kPanelKey).tabs[0].running;
  {
    auto vt = running.emulator->lock();
    for (int i = 0; i < 60; ++i) vt->feed("line\r\n");
  }
  h.frame();
  const k7_gui::AccessNode* term = h.node(Role::Terminal, "Terminal 1");
  ASSERT_NE(term, nullptr);
  h.d.move_to({term->rect.left + 50, term->rect.top + 50});
  h.d.push(k7_gui::WheelEvent{0, 200});
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_GT(running.emulator->lock()->display_offset(), 0u);
  h.d.push(k7_gui::TextEvent{"y"});
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(running.emulator->lock()->display_offset(), 0u);
}

}  // namespace
