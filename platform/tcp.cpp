/*
 * Makes and uses TCP sockets on the loopback address, and asks the kernel which user owns the far
 * end of one. A new descriptor goes into a Socket before further steps that can fail, so an early
 * return closes it. Connecting is done non-blocking to bound the wait, then the socket is switched
 * back to blocking for the read and write helpers, which retry on EINTR. The listening side goes
 * from bind to listen to accept.
 */
#include "platform/tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/process.hpp"

namespace platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Milliseconds left until `end`, never negative because poll takes a negative time-out as forever.
// The cap of 1 << 30 keeps the value within int. A fraction is cut off: 0.9 ms left gives 0, and
// poll then only checks without waiting.
int remaining_ms(std::chrono::steady_clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

// Setting -1 makes a second close, or the destructor after an explicit close, do nothing rather
// than close a number that may since have been reused.
void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Socket::shutdown_both() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::expected<Socket, std::error_code> tcp_connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) return std::unexpected(last_error());
  const sockaddr_in a = loopback(port);
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(last_error());
    // The end is fixed once, so a retry after EINTR waits only for what is left instead of
    // starting the full time-out again.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      pollfd p{s.fd(), POLLOUT, 0};
      const int n = ::poll(&p, 1, remaining_ms(end));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(last_error());
      if (n == 0) return std::unexpected(std::error_code(ETIMEDOUT, std::system_category()));
      break;
    }
    // POLLOUT also fires when the connect failed, so the outcome is taken from SO_ERROR: 0 for
    // connected, otherwise the error number, such as ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(last_error());
    if (err != 0) return std::unexpected(std::error_code(err, std::system_category()));
  }
  // Back to blocking: reads wait (up to the receive time-out), writes too.
  const int flags = ::fcntl(s.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  const int one = 1;
  ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

std::expected<void, std::error_code> set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 us, since a timeval holds the two parts separately.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;  // 0 would mean "no time-out"
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<Socket, std::error_code> duplicate_socket(const Socket& socket) {
  Socket d(::fcntl(socket.fd(), F_DUPFD_CLOEXEC, 0));
  if (!d.valid()) return std::unexpected(last_error());
  return d;
}

// Sends one socket diagnostics request over netlink and walks the replies until a message decides.
// A socket entry gives the uid; an error message with code 0, the end marker or an empty datagram
// counts as not found.
std::expected<unsigned, std::string> tcp_peer_uid(const Socket& socket) {
  sockaddr_in local{}, peer{};
  socklen_t ll = sizeof local, pl = sizeof peer;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
      ::getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
    return std::unexpected(os_error_text(errno));
  if (local.sin_family != AF_INET || peer.sin_family != AF_INET)
    return std::unexpected(std::string("not an IPv4 connection"));

  Socket nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl.valid()) return std::unexpected(os_error_text(errno));
  // Keeps a recv on the netlink socket from waiting longer than two seconds for the kernel's
  // answer.
  timeval tv{2, 0};
  ::setsockopt(nl.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  // All state bits are set, so the socket matches in whatever TCP state it is.
  message.request.idiag_states = ~0u;
  // The socket at the other end: its source is our peer, its destination us.
  message.request.id.idiag_sport = peer.sin_port;
  // Ports and addresses go in as getsockname and getpeername gave them, already in network byte
  // order, so nothing is converted.
  message.request.id.idiag_dport = local.sin_port;
  std::memcpy(message.request.id.idiag_src, &peer.sin_addr, sizeof peer.sin_addr);
  std::memcpy(message.request.id.idiag_dst, &local.sin_addr, sizeof local.sin_addr);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::unexpected(os_error_text(errno));

  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(nl.fd(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    int left = static_cast<int>(n);
    // The netlink walking macros compare the message's unsigned length with
    // the signed count left, which some compilers warn about in our code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
#pragma GCC diagnostic pop
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // Netlink carries errors as negative errno values, so -2 is turned into 2 for the text.
        return std::unexpected(e->error ? os_error_text(-e->error) : std::string("the peer socket was not found"));
      }
      if (h->nlmsg_type == NLMSG_DONE) return std::unexpected(std::string("the peer socket was not found"));
      // The length check makes sure a whole inet_diag_msg is there before its uid is read.
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
    }
    if (n == 0) return std::unexpected(std::string("the peer socket was not found"));
  }
}

std::expected<Socket, std::error_code> tcp_bind_loopback(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return std::unexpected(last_error());
  // SO_REUSEADDR lets a restarted listener bind while old connections on the port linger in
  // TIME_WAIT.
  const int one = 1;
  ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in a = loopback(port);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return std::unexpected(last_error());
  return s;
}

std::expected<void, std::error_code> socket_listen(const Socket& socket, int backlog) {
  if (::listen(socket.fd(), backlog) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<Socket, std::error_code> tcp_listen_loopback(std::uint16_t port, int backlog) {
  auto s = tcp_bind_loopback(port);
  if (!s) return s;
  // On failure the bound socket is destroyed with `s`, which gives the port back.
  if (auto l = socket_listen(*s, backlog); !l) return std::unexpected(l.error());
  return s;
}

// After binding port 0, this tells which port the kernel picked.
std::uint16_t socket_local_port(const Socket& socket) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

std::expected<Socket, std::error_code> tcp_accept(const Socket& listener) {
  for (;;) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return Socket(fd);
    }
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// send may take only part of the bytes, so the view is shortened by the accepted count and the
// rest is sent again: with 10 bytes and 4 accepted, the next call gets 6. An error does not tell
// the caller how many bytes went out before it.
std::expected<void, std::error_code> socket_write_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::error_code> socket_read_some(const Socket& socket, std::span<char> out) {
  for (;;) {
    const ssize_t n = ::recv(socket.fd(), out.data(), out.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

}  // namespace platform
