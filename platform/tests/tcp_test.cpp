// Loopback TCP: refused and accepted connects, the read time-out, a second
// handle, and the owner of the other end.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/tcp.hpp"

namespace platform {
namespace {

using std::chrono::milliseconds;

TEST(Tcp, ConnectsToAListenerAndSeesItsOwner) {
  auto listener = tcp_listen_loopback(0);
  ASSERT_TRUE(listener) << listener.error().message();
  const std::uint16_t port = socket_local_port(*listener);
  ASSERT_NE(port, 0);
  auto client = tcp_connect_loopback(port, milliseconds(2000));
  ASSERT_TRUE(client) << client.error().message();
  auto server = tcp_accept(*listener);
  ASSERT_TRUE(server);

  // The listening socket is ours, so the peer's owner is our user.
  auto owner = tcp_peer_uid(*client);
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_EQ(*owner, ::getuid());

  // Bytes written on one handle are read on a duplicate of the other end.
  auto second = duplicate_socket(*client);
  ASSERT_TRUE(second);
  ASSERT_TRUE(socket_write_all(*server, "hello\n"));
  std::array<char, 16> buffer{};
  std::string got;
  while (got.size() < 6) {
    auto n = socket_read_some(*second, buffer);
    ASSERT_TRUE(n && *n > 0);
    got.append(buffer.data(), *n);
  }
  EXPECT_EQ(got, "hello\n");

  // Nothing more comes: the read times out instead of blocking.
  ASSERT_TRUE(set_receive_timeout(*client, milliseconds(20)));
  auto idle = socket_read_some(*client, buffer);
  ASSERT_FALSE(idle);
  EXPECT_TRUE(idle.error().value() == EAGAIN || idle.error().value() == EWOULDBLOCK);

  // The server closes: the end of the stream reads as 0 bytes.
  server->close();
  auto end = socket_read_some(*client, buffer);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
}

TEST(Tcp, NothingListeningIsRefused) {
  // A port that was free a moment ago and is not listened on.
  std::uint16_t port = 0;
  {
    auto l = tcp_listen_loopback(0);
    ASSERT_TRUE(l);
    port = socket_local_port(*l);
  }
  auto client = tcp_connect_loopback(port, milliseconds(2000));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().value(), ECONNREFUSED);
}

}  // namespace
}  // namespace platform
