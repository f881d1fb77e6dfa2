// The streaming reveal on an injected clock: the eased rate, cuts between
// characters, long pauses, switching it off, vanished messages, and the
// flag and repaint request that follow the queue.
#include <cmath>

#include <gtest/gtest.h>

#include "client/k7_engine/streaming_reveal.hpp"
#include "client/k7_json/json.hpp"
#include "desktop/k7_timeline/tests/view_fixture.hpp"
#include "gui/k7_gui/headless.hpp"

namespace k7_timeline {
namespace {

using namespace testing_support;
using k7_engine::TextPart;

// A shown session whose answers a1 (and a2) stream with the reveal on.
struct Revealing {
  // The view is declared apart from the session, and s.sync(view) is what carries the session's
  // state into it. The tests then drive the reveal by hand through reveal_step with times they
  // choose.
  TimelineView view;
  Session s{"S", {user("u1", "go"), assistant("a1", ""), assistant("a2", "")}};
  // The live parts must exist before text can be streamed to them: a1 gets two, so that part index
  // 1 can be used, and a2 gets one. The first sync brings the still empty messages into the view.
  Revealing() {
    view.reveal_enabled = true;
    s.store.set_live_parts(s.live, "a1", {TextPart{""}, TextPart{""}});
    s.store.set_live_parts(s.live, "a2", {TextPart{""}});
    s.sync(view);
  }
  // With the reveal on, the sync places the streamed text in the reveal queue instead of showing
  // it. A failed ASSERT_TRUE returns only from this helper, not from the calling test.
  void queue(std::string_view id, std::size_t part, std::string_view text) {
    ASSERT_TRUE(s.stream(id, part, text));
    s.sync(view);
  }
  // Counts characters rather than bytes, the same unit as queued_chars().
  std::uint64_t shown_chars(std::string_view id, std::size_t part = 0) {
    return count_chars(shown_text(view, id, part));
  }
};

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(reveal, HundredCharactersFromRestRevealZeroTwoFive) {
  Revealing f;
  f.queue("a1", 0, repeat("x", 100));
  ASSERT_EQ(f.view.queued_chars(), 100u);
  const double t0 = 1000.0, frame = 1.0 / 30.0;
  // The first step has no earlier time to measure from, so it only starts the clock: it reports
  // that work remains, but shows nothing and leaves the rate at zero.
  EXPECT_TRUE(f.view.reveal_step(t0));
  EXPECT_EQ(f.shown_chars("a1"), 0u);
  EXPECT_EQ(f.view.reveal_rate, 0.0);
  f.view.reveal_step(t0 + frame);
  EXPECT_EQ(f.shown_chars("a1"), 2u);
  // The rate eases up from rest. 79.7 characters a second over 1/30 second is about 2.66, so two
  // characters show and the remaining 0.66 is kept as the carry.
  EXPECT_NEAR(f.view.reveal_rate, 79.7, 0.05);
  EXPECT_NEAR(f.view.reveal_carry, 0.66, 0.01);
  f.view.reveal_step(t0 + 2 * frame);
  EXPECT_EQ(f.shown_chars("a1"), 7u);  // 5 more
  EXPECT_EQ(f.view.queued_chars(), 93u);
  // The rest drains while the rate follows the backlog; nothing is lost.
  double t = t0 + 2 * frame;
  // The bound of 60 steps makes a stalled reveal fail the test instead of hanging it.
  for (int i = 0; i < 60 && !f.view.reveal_queue.empty(); ++i) f.view.reveal_step(t += frame);
  EXPECT_TRUE(f.view.reveal_queue.empty());
  EXPECT_EQ(shown_text(f.view, "a1"), repeat("x", 100));
}

TEST(reveal, MultiByteTextIsCutBetweenCharacters) {
  Revealing f;
  // 40 two-byte, 40 four-byte and 2 one-byte characters: 242 bytes but 82 characters, so counting
  // or cutting by bytes would be noticed.
  const std::string text = repeat("é", 40) + repeat("😀", 40) + "ok";
  f.queue("a1", 0, text);
  EXPECT_EQ(f.view.queued_chars(), 82u);
  double t = 50.0;
  std::uint64_t last = 0;
  for (int i = 0; i < 100 && !f.view.reveal_queue.empty(); ++i) {
    f.view.reveal_step(t += 1.0 / 60.0);
    const std::string shown = shown_text(f.view, "a1");
    // A cut inside a character would leave an incomplete sequence at the end, which is not valid
    // UTF-8.
    EXPECT_TRUE(k7_json::is_valid_utf8(shown)) << i;
    EXPECT_TRUE(text.starts_with(shown)) << i;
    EXPECT_GE(count_chars(shown), last);
    last = count_chars(shown);
  }
  EXPECT_EQ(shown_text(f.view, "a1"), text);
}

TEST(reveal, LongPauseCountsAsAQuarterSecond) {
  std::uint64_t revealed[2];
  // Each run needs a new view, since queue, rate, carry and clock all live in it and would leak
  // into the second measurement.
  for (const int k : {0, 1}) {
    Revealing f;
    // The backlog has to outlast the longer step. If both runs emptied the queue, their counts
    // would agree whatever time was counted.
    f.queue("a1", 0, repeat("y", 400));
    f.view.reveal_step(10.0);
    f.view.reveal_step(10.0 + (k == 0 ? 5.0 : 0.25));
    revealed[k] = f.shown_chars("a1");
  }
  EXPECT_GT(revealed[0], 0u);
  EXPECT_EQ(revealed[0], revealed[1]);
  // A clock that went backwards reveals nothing.
  Revealing f;
  f.queue("a1", 0, "abc");
  f.view.reveal_step(10.0);
  f.view.reveal_step(9.0);
  EXPECT_EQ(f.shown_chars("a1"), 0u);
}

TEST(reveal, SwitchingItOffShowsEverythingNextFrame) {
  Revealing f;
  f.queue("a1", 0, "hello ");
  f.queue("a2", 0, "world");
  // Starts the clock, so that the checks below can tell that switching off cleared it.
  f.view.reveal_step(1.0);
  f.view.reveal_enabled = false;
  // The return value is false because this single step emptied the queue, for both messages,
  // without regard to the rate.
  EXPECT_FALSE(f.view.reveal_step(1.02));
  EXPECT_EQ(shown_text(f.view, "a1"), "hello ");
  EXPECT_EQ(shown_text(f.view, "a2"), "world");
  EXPECT_FALSE(f.view.reveal_clock);
  EXPECT_EQ(f.view.reveal_rate, 0.0);
  EXPECT_EQ(f.view.reveal_carry, 0.0);
  // Off, new text is shown by the sync itself.
  ASSERT_TRUE(f.s.stream("a1", 0, "again"));
  f.s.sync(f.view);
  EXPECT_EQ(shown_text(f.view, "a1"), "hello again");
}

TEST(reveal, ChunksOfAVanishedMessageAreDroppedOthersGoOn) {
  Revealing f;
  f.queue("a1", 0, repeat("p", 10));
  f.queue("a1", 1, repeat("q", 10));
  f.queue("a2", 0, repeat("r", 10));
  // One queue entry for each message and part, with both of a1's ahead of a2's.
  ASSERT_EQ(f.view.reveal_queue.size(), 3u);
  // a1 leaves the shown timeline behind the view's back.
  std::vector<document::TimelineMessage> rest;
  for (const auto& m : f.view.timeline.messages)
    if (m.id() != "a1") rest.push_back(m);
  // Only the shown timeline is replaced. The queue still holds a1's two chunks, now without a
  // message to go to.
  f.view.timeline = document::Timeline(std::move(rest));
  f.view.reveal_step(5.0);
  // 20 characters for a1 stand before a2's 10. They must neither block a2 nor use up its share of
  // the frame, and the queue must end empty.
  EXPECT_FALSE(f.view.reveal_step(5.25));
  EXPECT_EQ(shown_text(f.view, "a2"), repeat("r", 10)) << "a2 revealed in the same frame";
  EXPECT_TRUE(f.view.reveal_queue.empty());
  EXPECT_EQ(f.view.queued_chars(), 0u);
}

TEST(reveal, FlagAndRepaintFollowTheQueue) {
  k7_gui::HeadlessDriver d;
  Revealing f;
  f.queue("a1", 0, repeat("z", 30));
  int drawn = 0;
  const auto frame = [&] {
    d.frame([&](k7_gui::GuiContext& ctx) {
      // reveal_and_show advances the reveal, updates the flag and the repaint request, and then
      // calls the body to draw the view.
      k7_gui::fullscreen_window("reveal", [&] { f.view.reveal_and_show(ctx, "S", [&](TimelineView&) { ++drawn; }); });
    });
  };
  frame();
  EXPECT_TRUE(k7_engine::STREAMING_REVEAL_ACTIVE.load());
  // While text is queued, a frame asks for the next one after 0.033 seconds. The loop below
  // advances the clock by that same amount.
  EXPECT_NEAR(d.gui().repaint()->wait_timeout(d.now()), 0.033, 1e-9);
  for (int i = 0; i < 100 && !f.view.reveal_queue.empty(); ++i) {
    d.advance(0.033);
    frame();
  }
  // The loop may also end at its bound of 100 frames, so the empty queue is checked before the
  // idle state.
  ASSERT_TRUE(f.view.reveal_queue.empty());
  EXPECT_FALSE(k7_engine::STREAMING_REVEAL_ACTIVE.load());
  EXPECT_EQ(shown_text(f.view, "a1"), repeat("z", 30));
  d.advance(1.0);
  frame();
  EXPECT_TRUE(std::isinf(d.gui().repaint()->wait_timeout(d.now()))) << "no repaint asked once idle";
  EXPECT_GT(drawn, 2);
}

}  // namespace
}  // namespace k7_timeline
