/*
 * Runs a shell on a pseudo-terminal and carries bytes between it and the emulator. start_terminal
 * builds the shared state, emulator, pty and child, then hands them to an IoLoop on a detached
 * thread. Output is read there and fed to the emulator under its lock; the events this raises pass
 * through proxy_event, whose replies join the same input queue as the user's keys. Other threads
 * leave input, resizes and shutdown under the loop's mutex and wake it through an eventfd. The
 * loop and the shared state own each other until shutdown_terminal breaks the cycle, after which
 * the thread ends the shell and frees the rest.
 */
#include "desktop/k7_terminal/running.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/pty.hpp"

namespace k7_terminal {

// Hands the lock out in order of arrival, so a thread that relocks in a tight loop cannot starve
// the other. With serving_ at 5, the caller who draws ticket 5 goes straight in, and ticket 6
// waits until unlock raises serving_ to 6.
void TicketLock::lock() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void TicketLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Every waiter has to be woken, because each waits for its own number and notify_one could pick
  // one whose turn has not come.
  turn_.notify_all();
}

std::optional<std::string> TerminalShared::current_title() {
  std::lock_guard lock(title_mutex);
  return title;
}

void TerminalShared::repaint_if_shown(std::string_view why) {
  if (!host.repaint) return;
  const std::uint64_t current = host.current_pass ? host.current_pass() : 0;
  // The slack of one pass covers a terminal drawn in the previous pass while the current one is
  // under way. Last drawn 41 and current 42 repaints; current 43 means a pass went by without it,
  // and nothing is asked for. Without a current_pass callback the value is 0 and the test passes.
  if (last_drawn_pass.load(std::memory_order_relaxed) + 1 >= current) host.repaint(why);
}

// The I/O thread and its message queue. Messages arrive from any thread and
// wake the thread through an eventfd.
class IoLoop : public std::enable_shared_from_this<IoLoop> {
 public:
  IoLoop(platform::Pty pty, platform::Child child, std::shared_ptr<Emulator> emulator,
         std::shared_ptr<TerminalShared> shared, int wake_fd)
      : pty_(std::move(pty)),
        child_(std::move(child)),
        emulator_(std::move(emulator)),
        shared_(std::move(shared)),
        wake_fd_(wake_fd) {}
  ~IoLoop() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  std::expected<void, std::string> start() {
    try {
      // The thread holds a shared_ptr to the loop, so the object outlives its other owners until
      // run() returns. Nobody joins it, which keeps the UI from waiting for a shell to die.
      std::thread([self = shared_from_this()] {
        ::pthread_setname_np(::pthread_self(), "PTY reader");
        self->run();
      }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.code().message()));
    }
    return {};
  }

  void send_input(std::string bytes) {
    {
      std::lock_guard lock(mutex_);
      if (shutdown_) return;
      // Input beyond the cap is cut off at the tail, so a program that has stopped reading cannot
      // make the queue grow without bound.
      const std::size_t room = kMaxQueuedInput > queued_.size() ? kMaxQueuedInput - queued_.size() : 0;
      if (bytes.size() > room) bytes.resize(room);
      queued_ += bytes;
    }
    wake();
  }

  void send_resize(WindowSize size) {
    {
      std::lock_guard lock(mutex_);
      // Just the latest size is kept; several resizes before the thread wakes become one.
      resize_ = size;
    }
    wake();
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    wake();
  }

 private:
  void wake() {
    const std::uint64_t one = 1;
    // The result can be ignored: a nonblocking eventfd refuses a write when its counter is full,
    // and then it is readable already, so the thread wakes anyway.
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  }

  // Runs on the I/O thread and acts once. `exited` is set before the repaint is requested, so the
  // frame that follows sees it.
  void child_ended() {
    if (ended_) return;
    ended_ = true;
    (void)child_.wait();
    shared_->exited.store(true);
    shared_->repaint_if_shown("terminal exited");
  }

  // Writes what is queued without blocking; what the program does not take
  // stays queued (up to the cap).
  void flush_output() {
    while (!out_.empty()) {
      const ssize_t n = ::write(pty_.master(), out_.data(), out_.size());
      if (n > 0) {
        out_.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      out_.clear();  // EIO: the other side is gone
      return;
    }
  }

  void run() {
    const int master = pty_.master();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::vector<char> buffer(64 * 1024);
    bool stop = false;
    while (!stop) {
      // poll skips a negative descriptor. After the shell has ended the loop thus sleeps on the
      // eventfd alone, keeping the last screen available until shutdown.
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {ended_ ? -1 : master, POLLIN, 0}};
      // POLLOUT is asked for just while output is pending; a pty that can take data would
      // otherwise wake poll at once, again and again.
      if (!ended_ && !out_.empty()) fds[1].events |= POLLOUT;
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        // Reading resets the eventfd's counter to zero, so any number of wakes is handled in one
        // pass. The queue is emptied after that, so a message arriving in between causes another
        // wake and is not lost.
        [[maybe_unused]] const auto n = ::read(wake_fd_, &count, sizeof count);
        std::optional<WindowSize> resize;
        {
          std::lock_guard lock(mutex_);
          stop = shutdown_;
          const std::size_t room = kMaxQueuedInput > out_.size() ? kMaxQueuedInput - out_.size() : 0;
          out_.append(queued_, 0, std::min(room, queued_.size()));
          queued_.clear();
          resize = std::exchange(resize_, std::nullopt);
        }
        if (resize && !ended_)
          (void)pty_.resize({resize->lines, resize->columns,
                             static_cast<std::uint16_t>(std::min<unsigned>(resize->columns * resize->cell_width, 65535)),
                             static_cast<std::uint16_t>(std::min<unsigned>(resize->lines * resize->cell_height, 65535))});
        if (stop) break;
      }
      if (ended_) continue;
      // Readable data is handled before a hangup, so the shell's last output reaches the screen
      // before it is marked as exited.
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(master, buffer.data(), buffer.size());
        if (n > 0) {
          // The emulator lock is held for this one chunk and released before anything is written.
          // proxy_event runs inside feed, so it must not take this lock itself.
          auto term = emulator_->lock();
          term->feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          child_ended();
          continue;
        }
      } else if (fds[1].revents & (POLLHUP | POLLERR)) {
        child_ended();
        continue;
      }
      if (!out_.empty()) flush_output();
    }
    stop_child();
  }

  // Ends the shell: the master closed, SIGHUP to its group, SIGKILL after a
  // second, reaped.
  void stop_child() {
    pty_ = platform::Pty{};
    // An ended child has been reaped, and its pid may belong to another process by now, so it must
    // not be signalled.
    if (ended_) return;
    // The negative pid in the calls below addresses the whole process group. The shell leads its
    // own, because start_terminal launches it in a new session.
    const pid_t pid = child_.pid();
    ::kill(-pid, SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
      auto done = child_.try_wait();
      if (!done || done->has_value()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid, SIGKILL);
    child_.kill();
    (void)child_.wait();
  }

  platform::Pty pty_;
  platform::Child child_;
  std::shared_ptr<Emulator> emulator_;
  std::shared_ptr<TerminalShared> shared_;
  int wake_fd_ = -1;
  // Touched by the I/O thread alone, hence outside the mutex.
  bool ended_ = false;
  std::string out_;  // the I/O thread's own

  // Guards the three fields below, which other threads write and run() collects.
  std::mutex mutex_;
  std::string queued_;
  std::optional<WindowSize> resize_;
  bool shutdown_ = false;
};

namespace {

// Whole cells that fit: 800 / 9 gives 88. A zero cell size makes the quotient infinite, which the
// upper test turns into the maximum, since converting such a float to an integer is undefined.
std::size_t cells_in(float length, float cell) {
  const float v = std::floor(length / cell);
  if (!(v > 0)) return 0;  // negative and NaN
  if (v >= static_cast<float>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

std::uint16_t clamp_u16(float v) {
  if (!(v > 0)) return 0;
  return static_cast<std::uint16_t>(std::min(v, 65535.f));
}

// Relative paths are refused, as they would depend on the current directory.
bool executable_file(const std::string& path) {
  return !path.empty() && path.front() == '/' && platform::is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

void send_to_loop(TerminalShared& shared, std::string bytes) {
  // The pointer is copied under sender_mutex and used after its release, so the two mutexes are
  // not nested. After shutdown it is null and the bytes are dropped.
  std::shared_ptr<IoLoop> loop;
  {
    std::lock_guard lock(shared.sender_mutex);
    loop = shared.input_sender;
  }
  if (loop) loop->send_input(std::move(bytes));
}

// The core's events on the I/O thread.
void proxy_event(const std::weak_ptr<TerminalShared>& weak, const k7_vt::Event& e) {
  // The emulator's callback holds a weak pointer, so a late event after the shared state has gone
  // does nothing.
  auto shared = weak.lock();
  if (!shared) return;
  using K = k7_vt::Event::Kind;
  switch (e.kind) {
    case K::Title: {
      {
        std::lock_guard lock(shared->title_mutex);
        shared->title = e.text;
      }
      shared->repaint_if_shown("terminal title");
      break;
    }
    case K::ResetTitle: {
      std::lock_guard lock(shared->title_mutex);
      shared->title.reset();
      break;
    }
    case K::ClipboardStore:
      if (shared->host.copy_to_clipboard) shared->host.copy_to_clipboard(e.text);
      break;
    case K::ColorRequest: {
      Rgba c;
      {
        std::lock_guard lock(shared->colors_mutex);
        // Clamped so that an index past the table reads its last entry.
        c = shared->colors[std::min<std::size_t>(e.index, k7_vt::kColorCount - 1)];
      }
      send_to_loop(*shared, k7_vt::format_color_reply(e.index, c.r, c.g, c.b, e.terminator));
      break;
    }
    case K::PtyWrite: send_to_loop(*shared, e.text); break;
    // The size comes from its own mutex and not from the emulator, whose lock this thread already
    // holds during feed.
    case K::TextAreaSizeRequest: {
      WindowSize size;
      {
        std::lock_guard lock(shared->size_mutex);
        size = shared->window_size;
      }
      send_to_loop(*shared, k7_vt::format_text_area_size(size.lines, size.columns, size.cell_width, size.cell_height));
      break;
    }
    case K::Wakeup: shared->repaint_if_shown("terminal output"); break;
    case K::Exit:
      shared->exited.store(true);
      shared->repaint_if_shown("terminal exited");
      break;
    case K::ClipboardLoad:
    case K::CursorBlinkingChange:
    case K::Bell: break;
  }
}

}  // namespace

// Takes 12 off each dimension for the margins, then keeps at least 2 columns and 1 row, however
// small the panel. With 812 by 612 and cells of 8 by 20 the result is 100 columns and 30 rows.
std::pair<std::size_t, std::size_t> grid_size(Rect content, CellSize cell) {
  const float width = content.width - 12, height = content.height - 12;
  return {std::max<std::size_t>(cells_in(width, cell.width), 2), std::max<std::size_t>(cells_in(height, cell.height), 1)};
}

// Lines come first in WindowSize, while grid_size returns columns first; swapping them would
// compile without complaint.
WindowSize window_size_of(std::size_t columns, std::size_t rows, CellSize cell) {
  return {static_cast<std::uint16_t>(std::min<std::size_t>(rows, 65535)),
          static_cast<std::uint16_t>(std::min<std::size_t>(columns, 65535)), clamp_u16(std::round(cell.width)),
          clamp_u16(cell.height)};
}

std::uint64_t terminal_widget_id(std::string_view id_seed) {
  // FNV-1a over the pair, NUL between; never zero.
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&](std::string_view s) {
    for (const char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
  };
  mix("k7-terminal");
  // The length is given explicitly, because a view built from the literal alone would stop at the
  // NUL and be empty.
  mix(std::string_view("\0", 1));
  mix(id_seed);
  // Folded to the toolkit's 32-bit widget ids, so the widget and its focus
  // carry this very id.
  const auto folded = static_cast<std::uint32_t>(h ^ (h >> 32));
  return folded == 0 ? 1 : folded;
}

std::string default_shell() {
  if (const char* env = std::getenv("SHELL"); env && executable_file(env)) return env;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A missing entry returns 0 with `found` null, so both are tested. pw_shell points into `buf`,
  // and the returned string copies it before the buffer goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
      executable_file(found->pw_shell))
    return found->pw_shell;
  return "sh";
}

RunningTerminal& RunningTerminal::operator=(RunningTerminal&& other) noexcept {
  if (this != &other) {
    // The terminal being replaced is shut down first; overwriting its pointers would leave its
    // shell running with nobody to stop it.
    shutdown_terminal(*this);
    widget_id = other.widget_id;
    emulator = std::move(other.emulator);
    shared = std::move(other.shared);
    columns = other.columns;
    rows = other.rows;
    scroll_remainder = other.scroll_remainder;
    pointer_dragging = other.pointer_dragging;
  }
  return *this;
}

RunningTerminal::~RunningTerminal() { shutdown_terminal(*this); }

std::expected<RunningTerminal, std::string> start_terminal(std::string_view id_seed, std::string_view project_dir,
                                                           Rect content, CellSize cell, TerminalHost host,
                                                           StartOptions options) {
  const std::string dir(project_dir);
  const auto [columns, rows] = grid_size(content, cell);
  auto shared = std::make_shared<TerminalShared>();
  shared->host = std::move(host);
  shared->window_size = window_size_of(columns, rows, cell);
  std::weak_ptr<TerminalShared> weak = shared;
  auto emulator = std::make_shared<Emulator>(
      k7_vt::Config{.columns = columns, .rows = rows, .scrollback = options.scrollback},
      [weak](const k7_vt::Event& e) { proxy_event(weak, e); });
  auto fail = [](std::string_view why) { return std::unexpected(fmt::format("Could not start a shell: {}", why)); };

  // The grid the core really has (it clamps huge sizes).
  const std::size_t cols = emulator->lock()->columns(), nrows = emulator->lock()->rows();
  const WindowSize size = window_size_of(cols, nrows, cell);
  auto pty = platform::open_pty({size.lines, size.columns,
                                 static_cast<std::uint16_t>(std::min<unsigned>(size.columns * size.cell_width, 65535)),
                                 static_cast<std::uint16_t>(std::min<unsigned>(size.lines * size.cell_height, 65535))});
  if (!pty) return fail(pty.error().message());

  platform::ProcessSpec launch;
  launch.program = options.shell.empty() ? default_shell() : options.shell;
  launch.env_set = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "Quillmarsh"}};
  launch.working_dir = dir;
  launch.stdin_stream = launch.stdout_stream = launch.stderr_stream = platform::StdStream::descriptor(pty->slave());
  // A new session with the pty as controlling terminal gives the shell job control, and makes it a
  // group leader for stop_child to signal.
  launch.new_session = true;
  launch.controlling_terminal = true;
  auto child = platform::spawn(launch);
  if (!child) return fail(child.error().message());
  // The parent's copy of the slave has to go, or the master would see no hangup when the shell
  // exits.
  pty->close_slave();

  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail(std::error_code(errno, std::system_category()).message());
  auto loop = std::make_shared<IoLoop>(std::move(*pty), std::move(*child), emulator, shared, wake);
  {
    std::lock_guard lock(shared->sender_mutex);
    // Set before the thread starts, so that replies to the shell's first output find the loop.
    shared->input_sender = loop;
  }
  if (auto started = loop->start(); !started) {
    loop->shutdown();
    std::lock_guard lock(shared->sender_mutex);
    shared->input_sender.reset();
    return fail(started.error());
  }
  RunningTerminal term;
  term.widget_id = terminal_widget_id(id_seed);
  term.emulator = std::move(emulator);
  term.shared = std::move(shared);
  term.columns = cols;
  term.rows = nrows;
  return term;
}

// The emulator is resized before the program hears of it, so a redraw at the new size meets a grid
// that fits. The locks are taken one after another and not nested.
void resize_terminal(RunningTerminal& term, std::size_t columns, std::size_t rows, CellSize cell) {
  if (!term.emulator || (columns == term.columns && rows == term.rows)) return;
  term.columns = columns;
  term.rows = rows;
  {
    auto lock = term.emulator->lock();
    lock->resize(columns, rows);
  }
  const WindowSize size = window_size_of(columns, rows, cell);
  {
    std::lock_guard lock(term.shared->size_mutex);
    term.shared->window_size = size;
  }
  std::shared_ptr<IoLoop> loop;
  {
    std::lock_guard lock(term.shared->sender_mutex);
    loop = term.shared->input_sender;
  }
  if (loop) loop->send_resize(size);
}

void send_input(RunningTerminal& term, std::string bytes) {
  if (term.shared) send_to_loop(*term.shared, std::move(bytes));
}

// Returns without waiting for the shell, and a second call finds null pointers and does nothing.
// The thread keeps its own references until it finishes.
void shutdown_terminal(RunningTerminal& term) {
  if (term.shared) {
    std::shared_ptr<IoLoop> loop;
    {
      std::lock_guard lock(term.shared->sender_mutex);
      // Moving the pointer out breaks the ownership cycle between the loop and the shared state;
      // left in place, neither would be freed.
      loop = std::move(term.shared->input_sender);
    }
    if (loop) loop->shutdown();
  }
  term.emulator.reset();
  term.shared.reset();
}

}  // namespace k7_terminal
