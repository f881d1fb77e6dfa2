/*
 * Fills a buffer by repeated getrandom calls, since one call may return fewer bytes than asked.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::expected<void, std::string> os_random_bytes(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal came before any byte was copied; done is unchanged, so the same remainder is
      // requested again.
      if (errno == EINTR) continue;
      return std::unexpected(std::string("random source failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace platform
