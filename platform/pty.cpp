/*
 * Opens a pseudo terminal pair and owns both descriptors, with -1 marking an end that is not held.
 * open_pty fills a Pty step by step, so an early return lets the destructor close whatever was
 * already opened. Moves hand the numbers over and leave -1 behind, which keeps one owner per
 * descriptor.
 */
#include "platform/pty.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

std::error_code sys_error(int code) { return {code, std::system_category()}; }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

winsize to_winsize(PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.columns;
  ws.ws_xpixel = size.width_px;
  ws.ws_ypixel = size.height_px;
  return ws;
}

}  // namespace

Pty::Pty(Pty&& other) noexcept
    : master_(std::exchange(other.master_, -1)), slave_(std::exchange(other.slave_, -1)) {}

Pty& Pty::operator=(Pty&& other) noexcept {
  if (this != &other) {
    close_fd(master_);
    close_fd(slave_);
    master_ = std::exchange(other.master_, -1);
    slave_ = std::exchange(other.slave_, -1);
  }
  return *this;
}

Pty::~Pty() {
  close_fd(master_);
  close_fd(slave_);
}

void Pty::close_slave() { close_fd(slave_); }

std::error_code Pty::resize(PtySize size) const {
  const winsize ws = to_winsize(size);
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) return sys_error(errno);
  return {};
}

std::expected<Pty, std::error_code> open_pty(PtySize size) {
  Pty pty;
  // O_NOCTTY keeps the opening process from taking the terminal as its own controlling terminal.
  pty.master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master_ < 0) return std::unexpected(sys_error(errno));
  if (::grantpt(pty.master_) != 0 || ::unlockpt(pty.master_) != 0) return std::unexpected(sys_error(errno));
  char name[128];
  // ptsname_r gives its error number as the return value, so errno is not consulted here.
  if (const int err = ::ptsname_r(pty.master_, name, sizeof name); err != 0) return std::unexpected(sys_error(err));
  pty.slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.slave_ < 0) return std::unexpected(sys_error(errno));
  if (auto err = pty.resize(size)) return std::unexpected(err);
  return pty;
}

}  // namespace platform
