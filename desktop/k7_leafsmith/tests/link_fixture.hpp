// What the Leafsmith link's tests share: a link over a scratch profile with
// a private environment and short waits, a fake Leafsmith on a free port, a
// peer that answers scripted raw lines, and a clock whose sleeps pass at
// once (recording how long each was).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_leafsmith/link.hpp"
#include "testing/k7_fake_leafsmith/fake_leafsmith.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_leafsmith::test {

using namespace std::chrono_literals;

// Sleeps advance the time at once (after `real_per_sleep` of real time);
// every sleep's length is recorded.
class StepClock final : public platform::Clock {
 public:
  explicit StepClock(std::chrono::milliseconds real_per_sleep = 0ms) : real_(real_per_sleep) {}
  platform::SteadyTime now() const override { return platform::SteadyTime{platform::SteadyTime::duration{now_.load()}}; }
  std::int64_t wall_ms() const override { return 0; }
  bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, platform::SteadyTime deadline,
                  const std::function<bool()>& ready) const override {
    {
      std::lock_guard lock(m_);
      sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()));
    }
    if (real_ > 0ms) std::this_thread::sleep_for(real_);
    if (deadline > now()) now_ = deadline.time_since_epoch().count();
    return ready();
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(m_);
    return sleeps_;
  }

 private:
  std::chrono::milliseconds real_;
  mutable std::atomic<platform::SteadyTime::rep> now_{0};
  mutable std::mutex m_;
  mutable std::vector<std::chrono::milliseconds> sleeps_;
};

// A port that nothing listens on (free a moment ago).
inline std::uint16_t unused_port() {
  auto l = platform::tcp_listen_loopback(0);
  return l ? platform::socket_local_port(*l) : 1;
}

struct LinkFixture {
  k7_testing::ScratchDir dir{"k7-leafsmith"};
  std::shared_ptr<std::map<std::string, std::string>> env = std::make_shared<std::map<std::string, std::string>>();
  std::atomic<int> starts{0};
  std::atomic<int> focuses{0};
  std::atomic<int> repaints{0};
  bool tool_installed = true;

  LinkFixture() {
    (*env)["QUILLMARSH_LEAFSMITH_PROFILE"] = (dir / "profile").string();
    (*env)["QUILLMARSH_LEAFSMITH_PORT"] = std::to_string(unused_port());
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(env->at("QUILLMARSH_LEAFSMITH_PORT"))); }
  void set_port(std::uint16_t p) { (*env)["QUILLMARSH_LEAFSMITH_PORT"] = std::to_string(p); }
  std::filesystem::path profile() const { return env->at("QUILLMARSH_LEAFSMITH_PROFILE"); }

  LeafsmithLink link() {
    LeafsmithLink l;
    l.getenv = [env = env](const char* name) -> const char* {
      auto it = env->find(name);
      return it == env->end() ? nullptr : it->second.c_str();
    };
    l.timings = {.connect = 2000ms, .read = 5000ms, .launch_poll = 10ms, .launch_window = 5000ms,
                 .focus_after_launch = 10ms, .delayed_focus = 10ms, .pass_interval = 5ms, .retry_pause = 5ms};
    l.find_tool = [this]() -> std::optional<std::string> {
      if (!tool_installed) return std::nullopt;
      return std::string("/opt/leafsmith");
    };
    l.start_tool = [this](const std::string&, std::uint16_t, const std::string&) -> std::expected<void, std::string> {
      ++starts;
      return on_start ? on_start() : std::expected<void, std::string>();
    };
    l.focus_window = [this] { ++focuses; };
    l.repaint = [this] { ++repaints; };
    return l;
  }
  std::function<std::expected<void, std::string>()> on_start;
  // "Starting the tool" starts a fake on the fixture's port, kept in `slot`.
  void start_fake_when_launched(std::unique_ptr<k7_fake_leafsmith::FakeLeafsmith>& slot,
                                k7_fake_leafsmith::Scenario scenario = {}) {
    on_start = [this, &slot, scenario]() -> std::expected<void, std::string> {
      slot = start_fake(scenario);
      return {};
    };
  }

  // A fake on the fixture's port (or a free one), pages 62 x 88.
  std::unique_ptr<k7_fake_leafsmith::FakeLeafsmith> start_fake(k7_fake_leafsmith::Scenario scenario = {}) {
    k7_fake_leafsmith::FakeOptions o;
    o.port = port();
    o.profile = profile();
    o.scenario = std::move(scenario);
    o.page_width = 62;
    o.page_height = 88;
    auto fake = k7_fake_leafsmith::FakeLeafsmith::start(std::move(o));
    EXPECT_TRUE(fake) << fake.error();
    return fake ? std::move(*fake) : nullptr;
  }
};

// A peer that accepts one connection, answers "auth" with {"ok":true} and
// every later request with the next scripted raw text ("(close)" and a text:
// that text, then the connection is closed; "(silent)" holds it without
// answering). It records the request lines it read.
class RawPeer {
 public:
  RawPeer(LinkFixture& f, std::vector<std::string> replies) : replies_(std::move(replies)) {
    auto l = platform::tcp_listen_loopback(0);
    EXPECT_TRUE(l);
    listener_ = std::move(*l);
    f.set_port(platform::socket_local_port(listener_));
    std::filesystem::create_directories(f.profile());
    k7_testing::write_bytes(f.profile() / ("control-key.local-" + std::to_string(f.port())), "k\n");
    thread_ = std::thread([this] { serve(); });
  }
  ~RawPeer() {
    listener_.shutdown_both();
    {
      std::lock_guard lock(m_);
      if (client_) client_->shutdown_both();
    }
    thread_.join();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_);
    return lines_;
  }

 private:
  void serve() {
    auto c = platform::tcp_accept(listener_);
    if (!c) return;
    {
      std::lock_guard lock(m_);
      client_ = std::make_shared<platform::Socket>(std::move(*c));
    }
    std::string buffered;
    char chunk[4096];
    std::size_t next = 0;
    for (;;) {
      const auto nl = buffered.find('\n');
      if (nl == std::string::npos) {
        auto n = platform::socket_read_some(*client_, chunk);
        if (!n || *n == 0) return;
        buffered.append(chunk, *n);
        continue;
      }
      const std::string line = buffered.substr(0, nl);
      buffered.erase(0, nl + 1);
      bool first;
      {
        std::lock_guard lock(m_);
        first = lines_.empty();
        lines_.push_back(line);
      }
      if (first) {
        (void)platform::socket_write_all(*client_, "{\"ok\":true}\n");
        continue;
      }
      if (next >= replies_.size()) return;
      const std::string& reply = replies_[next++];
      if (reply == "(silent)") continue;
      if (reply.starts_with("(close)")) {
        (void)platform::socket_write_all(*client_, reply.substr(7));
        client_->shutdown_both();
        return;
      }
      (void)platform::socket_write_all(*client_, reply);
    }
  }

  std::vector<std::string> replies_;
  platform::Socket listener_;
  std::thread thread_;
  mutable std::mutex m_;
  std::shared_ptr<platform::Socket> client_;
  std::vector<std::string> lines_;
};

}  // namespace k7_leafsmith::test
