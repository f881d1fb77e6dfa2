// Feed subscriptions against the fake engine: acknowledgement, refusals,
// deferred commands, back-pressure and the cancel of superseded readers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/k7_engine/tests/feed_harness.hpp"
#include "testing/k7_fake_engine/event_script.hpp"

namespace k7_engine {
namespace {

using k7_fake_engine::SubscribeFault;
using k7_json::JsonValue;
using testing::FeedHarness;

JsonValue event_of_type(std::string_view type) {
  return JsonValue::object({{"type", JsonValue::of_string(type)}, {"data", JsonValue::object({})}});
}

TEST(EngineFeedSubscription, AcknowledgementAndRefusals) {
  struct Row {
    const char* name;
    std::optional<SubscribeFault> fault;
    std::optional<std::string> error;  // nullopt: subscribed
  };
  const std::vector<Row> rows = {
      {"plain", std::nullopt, std::nullopt},
      {"events before server.connected are dropped",
       SubscribeFault{0, false, {k7_fake_engine::sse_frame(event_of_type("session.renamed")), ": hi\n\n"}, 0},
       std::nullopt},
      {"no acknowledgement", SubscribeFault{0, true, {}, 0}, std::string(kFeedNoAckText)},
      {"401 on subscribe", SubscribeFault{401, false, {}, 0}, std::string(kFeedDisconnectedText)},
      {"stream ends before the acknowledgement", SubscribeFault{0, true, {"data: {\n\n"}, 0},
       std::string(kFeedInvalidJsonText)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row about the acknowledgement limit runs on a fake clock, moved
    // past the limit once the worker waits; the others end by what the
    // engine sends, on the real clock.
    const bool about_the_limit = row.error == kFeedNoAckText;
    auto clock = std::make_shared<platform::FakeClock>();
    EngineOptions options = testing::harness_options();
    if (about_the_limit) options.clock = clock;
    FeedHarness h(options);
    h.engine.feed().set_subscribe_fault(row.fault);
    std::atomic<bool> done{false};
    std::thread timer([&] {
      if (!about_the_limit) return;
      EXPECT_TRUE(testing::until_waiting_on(*clock));
      clock->advance(options.timings.ack_timeout - Millis(1));
      EXPECT_FALSE(done.load());  // short of the limit the worker still waits
      clock->advance(Millis(1));
    });
    auto r = subscribe_event_feed(*h.w);
    done = true;
    timer.join();
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), row.error);
    EXPECT_EQ(h.w->feed_live, !row.error.has_value());
    EXPECT_EQ(h.w->feed_generation, 1u);
    auto updates = h.take_updates();
    if (!row.error) {
      ASSERT_EQ(updates.size(), 1u);
      EXPECT_EQ(std::get<EngineUpdate::Notice>(updates[0]).text, kFeedConnectedText);
      EXPECT_EQ(h.w->tokens->outstanding(), 0u);  // dropped events gave their tokens back
    } else {
      EXPECT_TRUE(updates.empty());
    }
  }
}

TEST(EngineFeedSubscription, OlderEndsAreIgnoredAndCommandsWaitInOrder) {
  FeedHarness h;
  auto& in = h.w->input_sender;
  ASSERT_TRUE(in.send(WorkerInput{FeedMessage{FeedMessage::Ended{"old stream ended"}, 0}}));
  ASSERT_TRUE(in.send(WorkerInput{EngineCommand{EngineCommand::RenameSession{"ses_a", "one"}}}));
  ASSERT_TRUE(in.send(WorkerInput{EngineCommand{EngineCommand::LoadCatalog{}}}));
  ASSERT_TRUE(in.send(WorkerInput{EngineCommand{EngineCommand::RenameSession{"ses_a", "two"}}}));
  ASSERT_TRUE(subscribe_event_feed(*h.w));
  ASSERT_EQ(h.w->deferred.size(), 3u);
  EXPECT_EQ(std::get<EngineCommand::RenameSession>(h.w->deferred[0]).title, "one");
  EXPECT_TRUE(std::holds_alternative<EngineCommand::LoadCatalog>(h.w->deferred[1]));
  EXPECT_EQ(std::get<EngineCommand::RenameSession>(h.w->deferred[2]).title, "two");
}

TEST(EngineFeedSubscription, ShutdownDuringTheWait) {
  FeedHarness h;
  h.engine.feed().set_subscribe_fault(SubscribeFault{0, true, {}, 0});
  std::thread relay([&] {
    ASSERT_TRUE(h.engine.feed().wait_streams_opened(1, testing::kEventWait));
    engine_client_shutdown(h.w->client);
    (void)h.w->input_sender.send(WorkerInput{EngineCommand{EngineCommand::Shutdown{}}});
  });
  auto r = subscribe_event_feed(*h.w);
  relay.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kFeedCancelledText);
}

// The reader takes no more than 256 events ahead of the worker: the 257th is
// read and recorded, then the reader waits for a token.
TEST(EngineFeedSubscription, BackPressureHoldsTheReader) {
  FeedHarness h;
  ASSERT_TRUE(subscribe_event_feed(*h.w));
  std::vector<JsonValue> events;
  for (int i = 0; i < 10000; ++i)
    events.push_back(JsonValue::object({{"type", JsonValue::of_string("session.text.delta")},
                                        {"data", JsonValue::object({{"n", JsonValue::of_unsigned(i)}})}}));
  h.engine.feed().publish_many(events);
  ASSERT_TRUE(FeedHarness::eventually([&] { return h.received_events("session.text.delta") >= 257; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(h.received_events("session.text.delta"), 257u);
  EXPECT_EQ(h.w->inputs.size(), 256u);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(h.w->inputs.try_recv());
    h.w->tokens->release();
  }
  // Ten more are posted and the one after them read (recorded) before the
  // reader waits again; a reader running ahead would show in the pause.
  ASSERT_TRUE(FeedHarness::eventually(
      [&] { return h.w->inputs.size() == 256 && h.received_events("session.text.delta") >= 267; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(h.received_events("session.text.delta"), 267u);
  EXPECT_EQ(h.w->inputs.size(), 256u);
}

// Every loss closes its stream at once: one FeedLive(false) and one notice
// per loss, no late end message from a cancelled reader, one stream open.
TEST(EngineFeedSubscription, LossesCancelTheirReaders) {
  FeedHarness h;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(subscribe_event_feed(*h.w));
    mark_feed_disconnected(*h.w, "lost " + std::to_string(i));
    EXPECT_TRUE(h.engine.feed().wait_open_streams(0, testing::kEventWait)) << "loss " << i;
  }
  ASSERT_TRUE(subscribe_event_feed(*h.w));
  EXPECT_TRUE(h.engine.feed().wait_open_streams(1, testing::kEventWait));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  drain_feed(*h.w);
  int feed_down = 0, loss_notices = 0, connected = 0;
  for (const auto& u : h.take_updates()) {
    if (auto* f = std::get_if<EngineUpdate::FeedLive>(&u)) feed_down += !f->live;
    if (auto* n = std::get_if<EngineUpdate::Notice>(&u)) {
      loss_notices += n->text.starts_with("lost ");
      connected += n->text == kFeedConnectedText;
    }
  }
  EXPECT_EQ(feed_down, 10);
  EXPECT_EQ(loss_notices, 10);
  EXPECT_EQ(connected, 11);
  EXPECT_TRUE(h.w->feed_live);
  // The fake logs a closed stream just after it stops counting it as open.
  auto closed = [&] {
    std::size_t n = 0;
    for (const auto& e : h.engine.log()) n += e.event == "stream-closed";
    return n;
  };
  EXPECT_TRUE(FeedHarness::eventually([&] { return closed() >= 10; }));
  EXPECT_EQ(closed(), 10u);
}

// Scenario-file steps through the socket: a burst arrives whole and in
// order, and a stream ended inside a frame gives the mid-frame reason;
// a dropped one the read failure.
TEST(EngineFeedSubscription, ScriptBurstAndEnds) {
  struct Row {
    const char* end;
    std::string_view reason;
  };
  for (const Row row : {Row{"mid_frame", kFeedMidFrameText}, Row{"drop", kFeedReadFailedText}}) {
    SCOPED_TRACE(row.end);
    FeedHarness h;
    auto steps = k7_fake_engine::parse_script(*k7_json::parse_json(fmt::format(
        R"([{{"burst":{{"count":300,"event":{{"type":"session.renamed","data":{{"sessionID":"ses_x","title":"t"}}}}}}}},
            {{"end":"{}"}}])",
        row.end)));
    ASSERT_TRUE(steps) << steps.error();
    ASSERT_TRUE(subscribe_event_feed(*h.w));
    k7_fake_engine::run_script(h.engine, *steps);
    std::size_t events = 0;
    std::optional<std::string> reason;
    ASSERT_TRUE(FeedHarness::eventually([&] {
      while (auto got = h.w->inputs.try_recv()) {
        auto& message = std::get<FeedMessage>(*got);
        if (auto* ended = std::get_if<FeedMessage::Ended>(&message.what)) reason = ended->reason;
        else ++events, h.w->tokens->release();
      }
      return reason.has_value();
    }));
    EXPECT_EQ(events, 300u);
    EXPECT_EQ(*reason, row.reason);
  }
  for (const char* bad : {R"([{"burst":{"count":3}}])", R"([{"end":"sideways"}])"})
    EXPECT_FALSE(k7_fake_engine::parse_script(*k7_json::parse_json(bad))) << bad;
}

}  // namespace
}  // namespace k7_engine
