// A long answer streamed in small deltas while the fake engine drops the
// stream several times, with history lagging the feed: the updates, applied
// as the user interface's store applies them, give exactly the engine's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "client/k7_engine/session_commands.hpp"
#include "client/k7_engine/tests/feed_harness.hpp"
#include "client/k7_engine/worker.hpp"
#include "testing/k7_fake_engine/event_script.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_engine {
namespace {

using k7_json::JsonValue;

constexpr const char* kLiveSession = "ses_demo0001";
constexpr const char* kMessage = "msg_long";

// What the user interface keeps: each message's text and its part texts.
struct Store {
  std::map<std::string, std::string> text;
  std::map<std::string, std::vector<std::string>> parts;
  int refused = 0;
  int applied_deltas = 0;

  static std::string part_text(const AssistantPart& p) {
    if (auto* t = std::get_if<TextPart>(&p)) return t->text;
    if (auto* r = std::get_if<ReasoningPart>(&p)) return r->text;
    return {};
  }
  void apply(const EngineUpdate& u) {
    if (auto* s = std::get_if<EngineUpdate::SessionSnapshot>(&u)) {
      text.clear();
      for (const auto& m : s->messages) text[m.id] = m.text;
    } else if (auto* f = std::get_if<EngineUpdate::FeedItem>(&u)) {
      text[f->message.id] = f->message.text;
    } else if (auto* p = std::get_if<EngineUpdate::ProjectionItem>(&u)) {
      auto& list = parts[p->message_id];
      list.clear();
      for (const auto& part : p->parts) list.push_back(part_text(part));
    } else if (auto* d = std::get_if<EngineUpdate::TextDelta>(&u); d && d->target.kind == DeltaTarget::Kind::Text) {
      auto& t = text[d->message_id];
      auto& list = parts[d->message_id];
      if (t.size() != d->target.text_offset || d->part_index >= list.size() ||
          list[d->part_index].size() != d->offset) {
        ++refused;
        return;
      }
      t += d->delta;
      list[d->part_index] += d->delta;
      ++applied_deltas;
    }
  }
};

TEST(EngineReconnect, NoLostOrDuplicatedCharacters) {
  k7_fake_engine::FakeEngine engine{k7_fake_engine::FakeEngineOptions{}};
  ASSERT_TRUE(engine.start());
  auto& model = engine.model();
  model.put_message(kLiveSession, *k7_json::parse_json(
                                  R"({"id":"msg_long","type":"assistant","time":{"created":7},"content":[{"type":"text","text":""}]})"));
  EngineOptions options;
  options.timings.reconnect_base = Millis(5);
  options.timings.ack_timeout = testing::kEventWait;
  auto handles = start_engine_threads(nullptr, EngineConfig{engine.origin(), "pw", "/tmp"}, options);
  Store store;
  // Applies updates until one satisfies `until` (true) or kEventWait passes.
  auto pump = [&](auto&& until) {
    const auto end = std::chrono::steady_clock::now() + testing::kEventWait;
    while (auto u = handles.updates.recv_until(end)) {
      store.apply(*u);
      if (until(*u)) return true;
    }
    return false;
  };
  auto feed_live = [](const EngineUpdate& u) {
    auto* f = std::get_if<EngineUpdate::FeedLive>(&u);
    return f && f->live;
  };
  ASSERT_TRUE(handles.commands.send(EngineCommand::OpenSession{kLiveSession}));
  ASSERT_TRUE(pump(feed_live));

  std::string full;
  int n = 0;
  auto delta = [&] {
    std::string d = "w" + std::to_string(n++) + " ";
    full += d;
    model.append_text(kLiveSession, kMessage, 0, d);
    engine.feed().publish(k7_fake_engine::text_delta_event(kLiveSession, kMessage, 0, d));
  };
  for (int round = 0; round < 4; ++round) {
    model.set_history_lag(static_cast<std::size_t>(round * 3));
    for (int i = 0; i < 40; ++i) delta();
    engine.feed().end_streams(false);
    for (int i = 0; i < 5; ++i) delta();  // while the feed is down
    ASSERT_TRUE(pump(feed_live)) << "round " << round;
  }
  for (int i = 0; i < 20; ++i) delta();
  model.complete_message(kLiveSession, kMessage, 9);
  engine.feed().publish(JsonValue::object(
      {{"type", JsonValue::of_string("session.text.ended")},
       {"data", JsonValue::object({{"sessionID", JsonValue::of_string(kLiveSession)},
                                   {"assistantMessageID", JsonValue::of_string(kMessage)},
                                   {"ordinal", JsonValue::of_unsigned(0)},
                                   {"text", JsonValue::of_string(full)}})}}));
  ASSERT_TRUE(pump([&](const EngineUpdate&) { return store.text[kMessage] == full; }))
      << "have: " << store.text[kMessage];
  EXPECT_EQ(model.text_of(kLiveSession, kMessage), full);
  EXPECT_EQ(store.refused, 0);
  EXPECT_GT(store.applied_deltas, 0);
  (void)handles.commands.send(EngineCommand::Shutdown{});
  // Let the worker end before the engine goes.
  while (handles.updates.recv_until(std::chrono::steady_clock::now() + testing::kEventWait)) {
  }
  engine.stop();
}

// A reconnect without an opened session reloads the project and then, last,
// says the feed is live again; the load on its own never does. A successful
// reconnect, with or without a session, resets the back-off to its base.
TEST(EngineReconnect, FeedLiveLastAndBackOffReset) {
  struct Row {
    const char* name;
    bool session_open;
  };
  for (const Row row : {Row{"no session", false}, Row{"opened session", true}}) {
    SCOPED_TRACE(row.name);
    auto clock = std::make_shared<platform::FakeClock>();
    auto options = testing::harness_options();
    options.clock = clock;
    testing::FeedHarness h(options);
    ASSERT_TRUE(load_project(*h.w));
    if (row.session_open) {
      ASSERT_TRUE(open_session(*h.w, kLiveSession));
    }
    auto first = testing::names_of(h.take_updates());
    EXPECT_EQ(std::count(first.begin(), first.end(), "FeedLive"), row.session_open ? 1 : 0);
    // Five losses in a row: the next delay would be 8 s.
    for (int i = 0; i < 5; ++i) {
      mark_feed_disconnected(*h.w, "lost");
      h.w->reconnect_deadline.reset();
    }
    mark_feed_disconnected(*h.w, "lost");
    EXPECT_EQ(*h.w->reconnect_deadline - clock->now(), Millis(8000));
    h.take_updates();
    ASSERT_TRUE(reconnect_feed(*h.w));
    auto updates = h.take_updates();
    ASSERT_FALSE(updates.empty());
    // The demo history is complete: no in-progress notice follows.
    ASSERT_TRUE(std::holds_alternative<EngineUpdate::FeedLive>(updates.back()));
    EXPECT_TRUE(std::get<EngineUpdate::FeedLive>(updates.back()).live);
    auto names = testing::names_of(updates);
    EXPECT_EQ(std::count(names.begin(), names.end(), "FeedLive"), 1);
    EXPECT_TRUE(h.w->feed_live);
    EXPECT_EQ(h.w->reconnect_attempts, 0u);
    mark_feed_disconnected(*h.w, "lost again");
    EXPECT_EQ(*h.w->reconnect_deadline - clock->now(), Millis(250));
  }
}

// A line over the reader's cap, through the socket: the reader ends the
// stream with its read-failure reason, and the worker marks the feed lost.
TEST(EngineReconnect, OverCapLineEndsTheReader) {
  auto options = testing::harness_options();
  options.caps.max_sse_line_bytes = 4096;
  testing::FeedHarness h(options);
  ASSERT_TRUE(subscribe_event_feed(*h.w));
  h.take_updates();
  auto renamed = [](std::size_t size) {
    return JsonValue::object(
        {{"type", JsonValue::of_string("session.renamed")},
         {"data", JsonValue::object({{"sessionID", JsonValue::of_string("ses_other")},
                                     {"title", JsonValue::of_string(std::string(size, 't'))}})}});
  };
  h.engine.feed().publish(renamed(1000));  // under the cap: read
  h.engine.feed().publish(renamed(5000));
  h.engine.feed().publish(renamed(10));  // never read
  std::optional<std::string> reason;
  std::size_t events = 0;
  ASSERT_TRUE(testing::FeedHarness::eventually([&] {
    while (auto got = h.w->inputs.try_recv()) {
      auto* message = std::get_if<FeedMessage>(&*got);
      if (!message) continue;
      if (std::holds_alternative<FeedMessage::Event>(message->what)) {
        ++events;
        h.w->tokens->release();
      }
      apply_feed_message(*h.w, *message);
      if (auto* ended = std::get_if<FeedMessage::Ended>(&message->what)) reason = ended->reason;
    }
    return reason.has_value();
  }));
  EXPECT_EQ(*reason, "Engine event feed read failed; disconnected");
  EXPECT_EQ(events, 1u);
  EXPECT_FALSE(h.w->feed_live);
  EXPECT_EQ(testing::names_of(h.take_updates()), (std::vector<std::string>{"FeedLive", "Notice"}));
}

// Through the worker loop: a project loaded without an opened session loses
// its feed; the reconnect reloads the project and says the feed is live last.
TEST(EngineReconnect, LoopReloadsTheProjectAndEndsLive) {
  k7_fake_engine::FakeEngine engine{k7_fake_engine::FakeEngineOptions{}};
  ASSERT_TRUE(engine.start());
  EngineOptions options;
  options.timings.reconnect_base = Millis(5);
  auto handles = start_engine_threads(nullptr, EngineConfig{engine.origin(), "pw", "/tmp"}, options);
  auto names_until = [&](std::string_view last) {
    std::vector<std::string> names;
    const auto end = std::chrono::steady_clock::now() + testing::kEventWait;
    while (auto u = handles.updates.recv_until(end)) {
      names.emplace_back(update_name(*u));
      if (names.back() == last) break;
    }
    return names;
  };
  ASSERT_TRUE(handles.commands.send(EngineCommand::LoadProject{}));
  EXPECT_EQ(names_until("SessionList"), (std::vector<std::string>{"Notice", "ActiveSessions", "SessionList"}));
  ASSERT_TRUE(engine.feed().wait_open_streams(1, testing::kEventWait));
  engine.feed().end_streams(false);
  EXPECT_EQ(names_until("FeedLive"), std::vector<std::string>{"FeedLive"});  // lost
  EXPECT_EQ(names_until("FeedLive"),
            (std::vector<std::string>{"Notice", "Notice", "ActiveSessions", "SessionList", "FeedLive"}));
  (void)handles.commands.send(EngineCommand::Shutdown{});
  while (handles.updates.recv_until(std::chrono::steady_clock::now() + testing::kEventWait)) {
  }
  engine.stop();
}

}  // namespace
}  // namespace k7_engine
