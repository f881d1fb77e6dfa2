/*
 * Starts the fake shell in real terminals and checks what reaches the screen, the host callbacks
 * and the process. Input goes in through send_input or straight into the emulator, the shell
 * prints a report of what it got, and wait_for_text polls the screen for that report. Output
 * arrives at the shell's own pace, so a test waits for one report before it sends input that
 * depends on it. The HostRecord has to outlive the terminal that calls it, so tests that start one
 * declare the record first.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "desktop/k7_terminal/running.hpp"

namespace {

using namespace k7_terminal;
using namespace std::chrono_literals;

constexpr CellSize kCell{8.f, 17.f};

// 80 x 24 cells inside the 6-point inset.
constexpr Rect kContent{0, 0, 80 * 8.f + 12, 24 * 17.f + 12};

std::string screen_text(RunningTerminal& t) {
  auto term = t.emulator->lock();
  std::string text;
  for (int line = -static_cast<int>(term->history_size()); line < static_cast<int>(term->rows()); ++line)
  {
    // Soft-wrapped rows join: a row's blanks up to its end are text.
    std::string row = term->line_text(line);
    if (term->line_wrapped(line)) row.resize(term->columns(), ' ');
    text += row;
    if (!term->line_wrapped(line)) text += "\n";
  }
  return text;
}

// Waits until the screen shows `needle` (seconds, ending as soon as it does).
bool wait_for_text(RunningTerminal& t, const std::string& needle, std::chrono::seconds limit = 10s) {
  // The emulator lock is taken anew for each look and is free during the sleep, so new output can
  // be fed in between.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (screen_text(t).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The callbacks capture this, so the record must stay in place while a terminal uses it. Atomics
// and the mutex let the test read it while a callback runs on another thread.
struct HostRecord {
  std::atomic<int> repaints{0};
  std::atomic<std::uint64_t> pass{1};
  std::mutex mutex;
  std::string clipboard;
  TerminalHost host() {
    return {[this](std::string_view) { ++repaints; },
            [this](std::string text) {
              std::lock_guard lock(mutex);
              clipboard = std::move(text);
            },
            [this] { return pass.load(); }};
  }
};

StartOptions fake_shell() { return {.shell = K7_FAKE_SHELL}; }

TEST(TerminalGrid, SizeOfAContentRectangle) {
  // The inset takes 12 off each dimension before the division: 12 + 8 * 2.5 is 32 wide, which
  // leaves 20, or 2 whole columns, and 3.9 rows count as 3. Huge sizes must saturate, as
  // converting an out-of-range float to an integer is undefined.
  struct Case {
    Rect content;
    std::size_t columns, rows;
  } cases[] = {
      {kContent, 80, 24},
      {{0, 0, 12 + 8 * 2.5f, 12 + 17 * 3.9f}, 2, 3},
      {{0, 0, 10, 10}, 2, 1},     // below two cells and one row
      {{0, 0, -50, -50}, 2, 1},   // negative
      {{0, 0, 1e30f, 1e30f}, std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max()},
  };
  for (const auto& c : cases) {
    const auto [cols, rows] = grid_size(c.content, kCell);
    EXPECT_EQ(cols, c.columns);
    EXPECT_EQ(rows, c.rows);
  }
  EXPECT_EQ(window_size_of(80, 24, {7.6f, 17.f}), (WindowSize{24, 80, 8, 17}));
  EXPECT_NE(terminal_widget_id("a"), terminal_widget_id("b"));
  EXPECT_EQ(terminal_widget_id("a"), terminal_widget_id("a"));
}

TEST(TerminalRunning, ShellStartsInTheFolderWithTheEnvironment) {
  HostRecord host;
  const auto dir = std::filesystem::path(::testing::TempDir());
  auto term = start_terminal("tab1", dir.string(), kContent, kCell, host.host(), fake_shell());
  ASSERT_TRUE(term) << term.error();
  ASSERT_TRUE(wait_for_text(*term, "program=Quillmarsh")) << screen_text(*term);
  const std::string text = screen_text(*term);
  // The shell reports its working directory with symbolic links resolved, so the temp path needs
  // the same treatment before comparing.
  EXPECT_NE(text.find("ctty=yes size=24x80 cwd=" + std::filesystem::canonical(dir).string()), std::string::npos) << text;
  EXPECT_NE(text.find("term=xterm-256color colorterm=truecolor"), std::string::npos) << text;
  EXPECT_EQ(term->columns, 80u);
  EXPECT_EQ(term->rows, 24u);
}

TEST(TerminalRunning, MissingFolderOrShellIsAStartError) {
  HostRecord host;
  auto term = start_terminal("t", "/no/such/folder", kContent, kCell, host.host(), fake_shell());
  ASSERT_FALSE(term);
  EXPECT_EQ(term.error(), "Could not start a shell: No such file or directory");
  auto no_shell = start_terminal("t", "/", kContent, kCell, host.host(), {.shell = "/no/such/shell"});
  ASSERT_FALSE(no_shell);
  EXPECT_EQ(no_shell.error(), "Could not start a shell: No such file or directory");
}

TEST(TerminalRunning, InputResizeAndInterrupt) {
  HostRecord host;
  auto term = start_terminal("t", "/", kContent, kCell, host.host(), fake_shell());
  ASSERT_TRUE(term) << term.error();
  ASSERT_TRUE(wait_for_text(*term, "program=Quillmarsh"));
  send_input(*term, "ab");
  ASSERT_TRUE(wait_for_text(*term, "in:6162")) << screen_text(*term);

  // One cell boundary crossed: one size change; the same grid again: none.
  resize_terminal(*term, 81, 24, kCell);
  resize_terminal(*term, 81, 24, kCell);
  ASSERT_TRUE(wait_for_text(*term, "winch 24x81")) << screen_text(*term);
  // The echo of z (hex 7a) marks a point after both resizes, where a second winch report should
  // have shown up. Equal first and last positions mean there is one.
  send_input(*term, "z");
  ASSERT_TRUE(wait_for_text(*term, "in:7a"));
  const std::string text = screen_text(*term);
  EXPECT_EQ(text.find("winch"), text.rfind("winch")) << text;

  // The terminal's Ctrl+C reaches the foreground child.
  send_input(*term, "!");
  // Without this wait, Ctrl+C could arrive before the child is there to get it. Signal 2 is
  // SIGINT.
  ASSERT_TRUE(wait_for_text(*term, "child:started")) << screen_text(*term);
  send_input(*term, "\x03");
  EXPECT_TRUE(wait_for_text(*term, "child:signal 2")) << screen_text(*term);
}

TEST(TerminalRunning, ExitAndShutdown) {
  HostRecord host;
  ::setenv("K7_FAKE_SHELL_EXIT", "3", 1);
  // The variable is set just around this call, so the shell started further down runs without it.
  auto ended = start_terminal("t", "/", kContent, kCell, host.host(), fake_shell());
  ::unsetenv("K7_FAKE_SHELL_EXIT");
  ASSERT_TRUE(ended) << ended.error();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!ended->shared->exited && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ended->shared->exited);
  EXPECT_GE(host.repaints.load(), 1);  // drawn in the latest pass (0 + 1 >= 1)

  auto term = start_terminal("t", "/", kContent, kCell, host.host(), fake_shell());
  ASSERT_TRUE(term);
  ASSERT_TRUE(wait_for_text(*term, "program=Quillmarsh"));
  const std::string text = screen_text(*term);
  const auto at = text.find("pid=");
  ASSERT_NE(at, std::string::npos);
  const pid_t pid = std::atoi(text.c_str() + at + 4);
  ASSERT_GT(pid, 0);
  shutdown_terminal(*term);
  // Signal 0 delivers nothing and just tests that the pid exists. A dead child that nobody has
  // waited for still exists, so the check also needs the shell to have been reaped.
  const auto gone_by = std::chrono::steady_clock::now() + 10s;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < gone_by) std::this_thread::sleep_for(5ms);
  EXPECT_NE(::kill(pid, 0), 0) << "the shell outlived its terminal";
  send_input(*term, "dropped");  // after shutdown: nothing happens
}

TEST(TerminalRunning, RepliesTitlesAndTheRepaintRule) {
  HostRecord host;
  const auto script = std::filesystem::path(::testing::TempDir()) / "fake_shell_print.bin";
  // The first sequence sets the title, the second sends the clipboard text in base64. The
  // temporary stream closes at the end of this statement, so the file is complete before the shell
  // starts.
  std::ofstream(script, std::ios::binary) << "\x1b]2;build\x07\x1b]52;c;aGk=\x07";
  ::setenv("K7_FAKE_SHELL_PRINT", script.c_str(), 1);
  auto term = start_terminal("t", "/", kContent, kCell, host.host(), fake_shell());
  ::unsetenv("K7_FAKE_SHELL_PRINT");
  ASSERT_TRUE(term);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (term->shared->current_title() != "build" && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(term->shared->current_title(), "build");
  {
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.clipboard, "hi");
  }
  // A colour query is answered from the published table, not the program's
  // own override.
  {
    std::lock_guard lock(term->shared->colors_mutex);
    term->shared->colors[1] = {0xF1, 0x74, 0x71, 255};
  }
  {
    auto emu = term->emulator->lock();
    emu->feed("\x1b]4;1;#000000\x07\x1b]4;1;?\x07");
  }
  // The hex reads ESC ]4;1;rgb:f1f1/7474/7171 BEL: each 8-bit channel is doubled to 16 bits, F1 to
  // f1f1. The override would have given zeros.
  EXPECT_TRUE(wait_for_text(*term, "in:1b5d343b313b7267623a663166312f373437342f3731373107")) << screen_text(*term);

  // Not drawn in the latest pass: no repaint.
  TerminalShared shared;
  shared.host = host.host();
  const int before = host.repaints;
  // A terminal counts as shown if last_drawn_pass + 1 >= pass: 8 + 1 is below 10, so no repaint; 9
  // + 1 reaches it, so one.
  host.pass = 10;
  shared.last_drawn_pass = 8;
  shared.repaint_if_shown("x");
  EXPECT_EQ(host.repaints.load(), before);
  shared.last_drawn_pass = 9;
  shared.repaint_if_shown("x");
  EXPECT_EQ(host.repaints.load(), before + 1);
}

}  // namespace
