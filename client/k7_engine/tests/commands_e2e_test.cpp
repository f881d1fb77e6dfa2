// The worker driven through its channels against the fake engine's demo
// project: prompts whose answer is lost, session creation and forking.
#include <gtest/gtest.h>

#include "client/k7_engine/worker.hpp"
#include "testing/k7_fake_engine/command_routes.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace {

using namespace k7_engine;

const std::string kSession = "ses_demo0001";

struct Live {
  Live() : engine(k7_fake_engine::FakeEngineOptions{}) {
    EXPECT_TRUE(engine.start().has_value());
    EngineOptions options;
    options.timings.reconnect_base = Millis(5);
    options.timings.ack_timeout = Millis(3000);
    options.random = [](std::span<std::byte> out) -> std::expected<void, std::string> {
      for (auto& b : out) b = std::byte{0x0f};
      return {};
    };
    handles = start_engine_threads(nullptr, EngineConfig{engine.origin(), "pw", "/tmp"}, options);
  }
  ~Live() { (void)handles.commands.send(EngineCommand::Shutdown{}); }

  // Collects updates until one satisfies `until` (true) or 5 s pass.
  template <class F>
  bool pump(F&& until) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (auto u = handles.updates.recv_until(end)) {
      seen.push_back(*u);
      if (until(*u)) return true;
    }
    return false;
  }
  static bool feed_live(const EngineUpdate& u) {
    auto* f = std::get_if<EngineUpdate::FeedLive>(&u);
    return f && f->live;
  }
  std::vector<std::string> mutations() const {
    std::vector<std::string> out;
    for (const auto& e : engine.log())
      if (e.event.empty() && e.method != "GET") out.push_back(e.method + " " + e.target + " " + e.body);
    return out;
  }

  k7_fake_engine::FakeEngine engine;
  EngineHandles handles;
  std::vector<EngineUpdate> seen;
};

const std::string kPromptId = [] {
  std::string id = "msg_";
  for (int i = 0; i < 16; ++i) id += "0f";
  return id;
}();

TEST(EngineE2E, PromptWhoseAnswerIsLostIsSettledByTheResnapshot) {
  Live live;
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::OpenSession{kSession}));
  ASSERT_TRUE(live.pump(Live::feed_live));
  // The engine admits the prompt, and the answer is lost on the way back.
  k7_fake_engine::Fault drop;
  drop.method = "POST";
  drop.path = "/api/session/" + kSession + "/prompt";
  drop.drop_after_headers = true;
  live.engine.add_fault(drop);
  live.seen.clear();
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::SendPrompt{{}, kSession, "hello", {}}));
  auto admitted = [](const EngineUpdate& u) {
    auto* a = std::get_if<EngineUpdate::PromptAdmission>(&u);
    return a && a->state == AdmissionState::admitted;
  };
  ASSERT_TRUE(live.pump(admitted));
  std::vector<std::string> states;
  bool lost = false;
  for (const auto& u : live.seen) {
    if (auto* a = std::get_if<EngineUpdate::PromptAdmission>(&u)) {
      EXPECT_EQ(a->prompt_id, kPromptId);
      states.push_back(std::to_string(static_cast<int>(a->state)) + (a->message ? " " + *a->message : ""));
    }
    if (auto* f = std::get_if<EngineUpdate::FeedLive>(&u); f && !f->live) lost = true;
  }
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0], "0");  // pending
  EXPECT_TRUE(states[1].starts_with("3 Engine HTTP transport failed (")) << states[1];
  EXPECT_TRUE(states[1].ends_with("; NOT retried")) << states[1];
  EXPECT_EQ(states[2], "1");  // admitted by the resnapshot
  EXPECT_TRUE(lost);
  ASSERT_TRUE(live.pump(Live::feed_live));
  const std::string post = "POST /api/session/" + kSession + "/prompt {\"id\":\"" + kPromptId +
                           "\",\"text\":\"hello\",\"delivery\":\"queue\"}";
  EXPECT_EQ(live.mutations(), std::vector<std::string>{post});

  // A refused prompt blocks nothing afterwards: the next one goes out.
  live.engine.clear_faults();
  live.engine.commands().set_prompt_status(409);
  live.seen.clear();
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::SendPrompt{{}, kSession, "again", {}}));
  auto rejected = [](const EngineUpdate& u) {
    auto* a = std::get_if<EngineUpdate::PromptAdmission>(&u);
    return a && a->state == AdmissionState::rejected;
  };
  ASSERT_TRUE(live.pump(rejected));
  EXPECT_EQ(std::get<EngineUpdate::PromptAdmission>(live.seen.back()).message,
            "Engine HTTP 409 for POST /api/session/" + kSession + "/prompt; NOT retried");
}

TEST(EngineE2E, CreateAndForkOpenTheNewSession) {
  Live live;
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::CreateSession{}));
  auto notice = [](const std::string& prefix) {
    return [prefix](const EngineUpdate& u) {
      auto* n = std::get_if<EngineUpdate::Notice>(&u);
      return n && n->text.starts_with(prefix);
    };
  };
  ASSERT_TRUE(live.pump(notice("Created session ses_new")));
  ASSERT_TRUE(live.pump(Live::feed_live));
  ASSERT_TRUE(live.handles.commands.send(EngineCommand::ForkSession{std::nullopt, kSession}));
  ASSERT_TRUE(live.pump(notice("Forked " + kSession + " into ses_fork")));
  ASSERT_TRUE(live.pump(Live::feed_live));
  auto m = live.mutations();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], R"(POST /api/session {"location":{"directory":"/tmp"}})");
  EXPECT_EQ(m[1], "POST /api/session/" + kSession + "/fork {}");
  // The snapshot that follows each is of the new session.
  std::vector<std::string> snapshots;
  for (const auto& u : live.seen)
    if (auto* s = std::get_if<EngineUpdate::SessionSnapshot>(&u)) snapshots.push_back(s->session_id.substr(0, 8));
  EXPECT_EQ(snapshots, (std::vector<std::string>{"ses_new1", "ses_fork"}));
}

}  // namespace
