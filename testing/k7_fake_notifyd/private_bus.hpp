// A private session bus with k7-fake-notifyd on it, for tests and benches:
// `dbus-daemon --session --nofork --print-address` and the fake, each
// waited for until its first line (the bus address; "owned …") within a
// few seconds. Destroying it kills both by their process ids (the fake
// first) and reaps them.
//
//   auto bus = k7_testing::PrivateSessionBus::start(K7_FAKE_NOTIFYD, log, {"--fail"});
//   ASSERT_TRUE(bus) << bus.error();
//   setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
//
// Header only; needs the platform library.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace k7_testing {

// The first line `child` writes to its standard output pipe (read directly
// from the descriptor), or an error once `limit` passed or the output ended.
inline std::expected<std::string, std::string> first_line_within(platform::Child& child,
                                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected("no first line within " + std::to_string(limit.count()) + " ms");
    pollfd fd{child.stdout_fd(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(child.stdout_fd(), &c, 1);
    if (n <= 0) return std::unexpected("the output ended before its first line (\"" + line + "\")");
    if (c == '\n') return line;
    line += c;
  }
}

class PrivateSessionBus {
 public:
  static constexpr std::chrono::seconds kStartLimit{10};

  static std::expected<PrivateSessionBus, std::string> start(const std::string& fake_notifyd, const std::string& log,
                                                             std::vector<std::string> fake_args = {}) {
    platform::ProcessSpec daemon_spec{.program = "dbus-daemon", .args = {"--session", "--nofork", "--print-address"}};
    daemon_spec.stderr_stream = platform::StdStream::inherit();
    auto daemon = platform::spawn(daemon_spec);
    if (!daemon) return std::unexpected("dbus-daemon: " + platform::os_error_text(daemon.error().value()));
    auto address = first_line_within(*daemon, kStartLimit);
    if (!address) return std::unexpected("dbus-daemon: " + address.error());

    fake_args.insert(fake_args.begin(), {"--log", log});
    platform::ProcessSpec fake_spec{.program = fake_notifyd, .args = std::move(fake_args)};
    fake_spec.env_set = {{"DBUS_SESSION_BUS_ADDRESS", *address}};
    fake_spec.stderr_stream = platform::StdStream::inherit();
    auto fake = platform::spawn(fake_spec);
    if (!fake) return std::unexpected("k7-fake-notifyd: " + platform::os_error_text(fake.error().value()));
    auto owned = first_line_within(*fake, kStartLimit);
    if (!owned) return std::unexpected("k7-fake-notifyd: " + owned.error());
    return PrivateSessionBus(std::move(*address), std::move(*daemon), std::move(*fake));
  }

  PrivateSessionBus(PrivateSessionBus&& other) noexcept
      : address_(std::move(other.address_)),
        daemon_(std::exchange(other.daemon_, std::nullopt)),
        fake_(std::exchange(other.fake_, std::nullopt)) {}
  PrivateSessionBus& operator=(PrivateSessionBus&&) = delete;
  ~PrivateSessionBus() {
    if (fake_) fake_->kill(), (void)fake_->wait();
    if (daemon_) daemon_->kill(), (void)daemon_->wait();
  }

  const std::string& address() const { return address_; }

 private:
  PrivateSessionBus(std::string address, platform::Child daemon, platform::Child fake)
      : address_(std::move(address)), daemon_(std::move(daemon)), fake_(std::move(fake)) {}

  std::string address_;
  std::optional<platform::Child> daemon_;
  std::optional<platform::Child> fake_;
};

}  // namespace k7_testing
