// Pseudo terminals: a master the program reads and writes, and a slave a
// child gets as its standard streams and controlling terminal.
//
//   auto pty = platform::open_pty({.rows = 24, .columns = 80});
//   platform::ProcessSpec launch{.program = shell, .new_session = true, .controlling_terminal = true};
//   launch.stdin_stream = launch.stdout_stream = launch.stderr_stream = platform::StdStream::descriptor(pty->slave);
//   auto child = platform::spawn(launch);
//   pty->close_slave();                     // the child holds its copies
//   read(pty->master, ...);                 // the child's output
//
// Both descriptors are close-on-exec. Any thread. Platform: Linux
// posix_openpt now; Windows (later) a pseudo console with two pipes.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

namespace platform {

struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t columns = 80;
  std::uint16_t width_px = 0;   // the text area in pixels, when known
  std::uint16_t height_px = 0;
};

class Pty {
 public:
  Pty() = default;
  Pty(Pty&& other) noexcept;
  Pty& operator=(Pty&& other) noexcept;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();

  int master() const { return master_; }
  int slave() const { return slave_; }
  // The parent's copy of the slave, closed once the child has its own, so
  // that the master reads end of file (EIO) when the child's side closes.
  void close_slave();
  // Tells the terminal (and, through SIGWINCH, its foreground programs) its
  // new size.
  std::error_code resize(PtySize size) const;

 private:
  friend std::expected<Pty, std::error_code> open_pty(PtySize size);
  int master_ = -1;
  int slave_ = -1;
};

std::expected<Pty, std::error_code> open_pty(PtySize size);

}  // namespace platform
