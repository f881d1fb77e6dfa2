// Loopback TCP: a connect with a time-out, a read time-out, a second handle
// of one socket, the user that owns the other end of a local connection,
// and the listening side for our own stand-ins of local tools.
//
//   auto s = platform::tcp_connect_loopback(7987, std::chrono::milliseconds(500));
//   if (!s) return platform::os_error_text(s.error().value());   // ECONNREFUSED, ETIMEDOUT
//   platform::set_receive_timeout(*s, std::chrono::seconds(10));
//   auto owner = platform::tcp_peer_uid(*s);                      // who listens there
//
// Errors are std::error_code values of the system category.
//
// Any thread; nothing is shared but the descriptors a caller shares.
// Platform: Linux sockets and NETLINK_SOCK_DIAG now; Windows (later)
// Winsock and GetExtendedTcpTable for the owning process and its user.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// An owned socket descriptor; closed when destroyed. Move-only.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close();
  // Ends both directions of the connection now (every handle of it sees
  // the end), without closing the descriptor.
  void shutdown_both() const;

 private:
  int fd_ = -1;
};

// Connects to 127.0.0.1:`port`, giving up after `timeout` (ETIMEDOUT).
std::expected<Socket, std::error_code> tcp_connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);
// A read on the socket fails with EAGAIN after `timeout` without data.
std::expected<void, std::error_code> set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout);
// A second descriptor of the same socket.
std::expected<Socket, std::error_code> duplicate_socket(const Socket& socket);
// The user id that owns the socket at the other end of a loopback
// connection (the listening program's user). Linux asks the kernel's socket
// diagnostics for the socket whose ends are ours reversed.
std::expected<unsigned, std::string> tcp_peer_uid(const Socket& socket);

// Listens on 127.0.0.1:`port` (0: a free port).
std::expected<Socket, std::error_code> tcp_listen_loopback(std::uint16_t port, int backlog = 16);
// The same in two steps: bound (the port is taken; connects are refused)
// and, later, listening.
std::expected<Socket, std::error_code> tcp_bind_loopback(std::uint16_t port);
std::expected<void, std::error_code> socket_listen(const Socket& socket, int backlog = 16);
// The local port a socket is bound to (0 when unknown).
std::uint16_t socket_local_port(const Socket& socket);
// Waits for a connection; EINTR is retried.
std::expected<Socket, std::error_code> tcp_accept(const Socket& listener);

// Writes every byte (no SIGPIPE: a closed peer gives EPIPE).
std::expected<void, std::error_code> socket_write_all(const Socket& socket, std::string_view bytes);
// Reads what is there, at most out.size() bytes; 0 at the end of the stream.
std::expected<std::size_t, std::error_code> socket_read_some(const Socket& socket, std::span<char> out);

}  // namespace platform
