// Running terminals: one shell on a pseudo terminal, the emulator its output
// is parsed into, and the I/O thread ("PTY reader") that moves bytes between
// the two.
//
//   auto term = start_terminal("ses_1", "/project", content, {8.f, 17.f}, host);
//   if (!term) show(term.error());          // "Could not start a shell: …"
//   send_input(*term, "ls\r");
//   { auto lock = term->emulator->lock(); draw(lock->snapshot()); }
//   resize_terminal(*term, cols, rows, {8.f, 17.f});
//
// The UI thread starts, resizes, writes to and draws a running terminal; the
// I/O thread parses under the emulator lock and calls back into the host
// (repaints and clipboard writes, both callable from any thread).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/k7_vt/vt.hpp"

namespace k7_terminal {

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

struct CellSize {
  float width = 1;
  float height = 1;
};

// Rows, columns and the cell size in points (rounded).
struct WindowSize {
  std::uint16_t lines = 0;
  std::uint16_t columns = 0;
  std::uint16_t cell_width = 0;
  std::uint16_t cell_height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// What the window gives a terminal; every member is callable from any thread.
struct TerminalHost {
  std::function<void(std::string_view why)> repaint;
  std::function<void(std::string text)> copy_to_clipboard;
  std::function<std::uint64_t()> current_pass;  // the window's pass counter
};

// A fair lock: waiters are served in the order they came, so the UI never
// waits behind a stream of parser turns.
class TicketLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

// The emulator behind its lock.
class Emulator {
 public:
  explicit Emulator(k7_vt::Config config, k7_vt::Listener listener) : term_(config, std::move(listener)) {}
  class Guard {
   public:
    explicit Guard(Emulator& e) : e_(&e) { e_->lock_.lock(); }
    Guard(Guard&& o) noexcept : e_(std::exchange(o.e_, nullptr)) {}
    Guard(const Guard&) = delete;
    ~Guard() {
      if (e_) e_->lock_.unlock();
    }
    k7_vt::Terminal* operator->() const { return &e_->term_; }
    k7_vt::Terminal& operator*() const { return e_->term_; }

   private:
    Emulator* e_;
  };
  Guard lock() { return Guard(*this); }

 private:
  TicketLock lock_;
  k7_vt::Terminal term_;
};

class IoLoop;

// Shared by the running terminal and the I/O thread's event proxy.
struct TerminalShared {
  TerminalHost host;
  std::mutex sender_mutex;
  std::shared_ptr<IoLoop> input_sender;  // set once the loop exists
  std::mutex title_mutex;
  std::optional<std::string> title;
  std::atomic<std::uint64_t> last_drawn_pass{0};
  std::mutex size_mutex;
  WindowSize window_size;
  std::atomic<bool> exited{false};
  // The colours the view shows, indexed like the core's colour indexes: the
  // panel publishes the theme's table, colour queries are answered from it.
  std::mutex colors_mutex;
  std::array<Rgba, k7_vt::kColorCount> colors{};

  std::optional<std::string> current_title();
  // A repaint, only while the terminal was drawn in the latest pass.
  void repaint_if_shown(std::string_view why);
};

struct RunningTerminal {
  std::uint64_t widget_id = 0;
  std::shared_ptr<Emulator> emulator;
  std::shared_ptr<TerminalShared> shared;
  std::size_t columns = 0;
  std::size_t rows = 0;
  float scroll_remainder = 0;
  bool pointer_dragging = false;  // a primary-button drag over it is under way (UI thread)

  RunningTerminal() = default;
  RunningTerminal(RunningTerminal&&) noexcept = default;
  RunningTerminal& operator=(RunningTerminal&&) noexcept;
  ~RunningTerminal();
};

// The grid for a content rectangle: 6 points inset on every side, at least
// 2 columns and 1 row.
std::pair<std::size_t, std::size_t> grid_size(Rect content, CellSize cell);
WindowSize window_size_of(std::size_t columns, std::size_t rows, CellSize cell);

// The widget id of a tab's terminal: a non-zero hash of ("k7-terminal", seed)
// that fits the toolkit's 32-bit widget ids.
std::uint64_t terminal_widget_id(std::string_view id_seed);

// The shell a terminal starts: $SHELL when it is an absolute path to an
// executable file, else the password database's, else sh.
std::string default_shell();

struct StartOptions {
  std::string shell;  // empty: default_shell()
  std::size_t scrollback = 10000;
};

std::expected<RunningTerminal, std::string> start_terminal(std::string_view id_seed, std::string_view project_dir,
                                                           Rect content, CellSize cell, TerminalHost host,
                                                           StartOptions options = {});
void resize_terminal(RunningTerminal& term, std::size_t columns, std::size_t rows, CellSize cell);
void send_input(RunningTerminal& term, std::string bytes);
void shutdown_terminal(RunningTerminal& term);

// What an I/O loop may hold for a program that does not read: the rest is
// dropped.
constexpr std::size_t kMaxQueuedInput = std::size_t{64} << 20;

}  // namespace k7_terminal
