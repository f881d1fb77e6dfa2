// Linux implementation of platform/standard_streams.hpp.
#include "platform/standard_streams.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

bool closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// The lowest free number is `fd` itself when the ones below it are open,
// which the loop below makes sure of; dup2 covers the rest.
void open_null_on(int fd) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || null == fd) return;
  ::dup2(null, fd);
  ::close(null);
}

}  // namespace

ClosedStandardStreams open_closed_standard_streams() {
  ClosedStandardStreams out;
  bool* flags[] = {&out.in, &out.out, &out.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (!closed(fd)) continue;
    *flags[fd] = true;
    open_null_on(fd);
  }
  return out;
}

}  // namespace platform
