// A worker driven on the test thread against a fake engine: commands run
// through their executor functions directly, updates are collected from the
// update channel, requests read back from the fake's log.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "client/k7_engine/tests/event_wait.hpp"
#include "client/k7_engine/worker.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_engine_test {

using namespace k7_engine;

// The target of the one request the rig makes itself; left out of requests().
inline constexpr const char* kReadyTarget = "/ready-check";

// Asks the fake once and waits for its answer: its accept loop runs after
// that, so a stop() right away cannot miss it (the server ignores a stop
// that comes before its loop started).
inline void wait_until_accepting(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string req = std::string("GET ") + kReadyTarget + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  (void)::send(fd, req.data(), req.size(), 0);
  char buf[256];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

struct CommandRig {
  explicit CommandRig(std::string pw = "pw-secret") : password(pw) {
    k7_fake_engine::FakeEngineOptions fo;
    fo.password = pw;
    engine = std::make_unique<k7_fake_engine::FakeEngine>(std::move(fo));
    EXPECT_TRUE(engine->start().has_value());
    wait_until_accepting(engine->port());
    auto opt = std::make_shared<EngineOptions>();
    opt->timings.ack_timeout = k7_engine::testing::kEventWait;
    options = opt;
    auto [tx, rx] = platform::make_channel<EngineUpdate>();
    updates = std::move(rx);
    worker = std::make_unique<EngineWorker>(engine_client_new(std::move(tx), [] {},
                                                              EngineConfig{engine->origin(), pw, "/proj"},
                                                              make_location_body("/proj"), build_http_agent(*opt), opt));
  }

  // The opened session `id` with a live feed, as after a resnapshot.
  void open(const std::string& id) {
    worker->projection.opened_session = id;
    worker->feed_live = true;
  }

  // A scripted answer for `method` on the raw `path` (before "?"): every
  // such request, or only its `occurrence`-th.
  void answer(std::string method, std::string path, std::string body, int status = 200, unsigned occurrence = 0) {
    k7_fake_engine::Fault f;
    f.method = std::move(method);
    f.path = std::move(path);
    f.status = status;
    f.body = std::move(body);
    f.occurrence = occurrence;
    engine->add_fault(std::move(f));
  }
  void drop(std::string method, std::string path) {
    k7_fake_engine::Fault f;
    f.method = std::move(method);
    f.path = std::move(path);
    f.status = 200;
    f.drop_after_headers = true;
    engine->add_fault(std::move(f));
  }

  // Every update sent so far.
  std::vector<EngineUpdate> taken() {
    std::vector<EngineUpdate> out;
    while (auto u = updates.try_recv()) out.push_back(std::move(*u));
    return out;
  }
  // Names of the updates sent so far.
  std::vector<std::string> taken_names() {
    std::vector<std::string> out;
    for (const auto& u : taken()) out.emplace_back(update_name(u));
    return out;
  }
  // "METHOD target body" per logged request, in log order.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& e : engine->log()) {
      if (!e.event.empty() || e.target == kReadyTarget) continue;
      out.push_back(e.method + " " + e.target + (e.body.empty() ? "" : " " + e.body));
    }
    return out;
  }
  std::vector<std::string> deferred_names() const {
    std::vector<std::string> out;
    for (const auto& c : worker->deferred) out.emplace_back(command_name(c));
    return out;
  }

  std::string password;
  std::unique_ptr<k7_fake_engine::FakeEngine> engine;
  std::shared_ptr<const EngineOptions> options;
  platform::Receiver<EngineUpdate> updates;
  std::unique_ptr<EngineWorker> worker;
};

}  // namespace k7_engine_test
