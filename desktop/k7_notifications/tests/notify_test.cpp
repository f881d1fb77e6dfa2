// notify(): what each event raises, by kind, view, switches and permission;
// and the toast on screen over time.
#include <gtest/gtest.h>

#include "desktop/k7_notifications/notifications.hpp"
#include "desktop/k7_notifications/page.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace k7_notifications {
namespace {

using namespace std::chrono_literals;
using K = NotificationKind;

// Records what reaches the worker's queue instead of starting a thread.
struct QueueTap {
  // Empty until the worker is first started. Resetting the inner optional destroys the receiver,
  // which is how a test plays a worker that has ended.
  std::shared_ptr<std::optional<platform::Receiver<NotificationRequest>>> rx =
      std::make_shared<std::optional<platform::Receiver<NotificationRequest>>>();
  int starts = 0;
  void attach(Notifications& n) {
    // The callback holds `this`, so the tap must stay where it is for as long as n may call it.
    n.start_worker = [this] {
      ++starts;
      auto [tx, r] = platform::make_channel<NotificationRequest>(kNotificationQueueCapacity);
      *rx = std::move(r);
      return std::move(tx);
    };
  }
  // Drains the queue without waiting and gives an empty list if no worker was ever started, so it
  // can be called after any case.
  std::vector<NotificationRequest> take() {
    std::vector<NotificationRequest> out;
    if (*rx)
      while (auto r = (*rx)->try_recv()) out.push_back(std::move(*r));
    return out;
  }
};

// A row reads: kind, in view, notification switch, sound switch, allowed, then the toast and the
// request expected. No value for the request means that nothing may be queued, not that an empty
// request is.
TEST(Notify, DecisionTable) {
  struct Case {
    K kind;
    bool in_view, notification_on, sound_on, allowed;
    std::optional<std::string> toast;
    std::optional<NotificationRequest> request;
  };
  const platform::SteadyTime now = platform::SteadyTime{} + 10s;
  const std::string msg = "Team \xE2\x80\x94 Hello there";
  // The body holds a line break and two spaces on purpose: the request must carry them unchanged,
  // while the toast in `msg` has them folded into one space.
  auto req = [](K k, bool desktop, bool sound) { return NotificationRequest{"Team", "Hello\n  there", desktop, sound, k}; };
  const Case cases[] = {
      // Finished replies and team messages: toast in view, desktop out of view.
      {K::AiReplyFinished, true, true, true, true, msg, req(K::AiReplyFinished, false, true)},
      {K::AiReplyFinished, false, true, true, true, std::nullopt, req(K::AiReplyFinished, true, true)},
      {K::AiReplyFinished, true, false, true, true, std::nullopt, req(K::AiReplyFinished, false, true)},
      {K::AiReplyFinished, false, false, true, true, std::nullopt, req(K::AiReplyFinished, false, true)},
      {K::AiReplyFinished, true, true, false, true, msg, std::nullopt},
      {K::AiReplyFinished, false, true, false, true, std::nullopt, req(K::AiReplyFinished, true, false)},
      {K::AiReplyFinished, true, false, false, true, std::nullopt, std::nullopt},
      {K::NewTeamMessage, true, true, true, true, msg, req(K::NewTeamMessage, false, true)},
      {K::NewTeamMessage, false, true, false, true, std::nullopt, req(K::NewTeamMessage, true, false)},
      // Not allowed (benchmark, headless): nothing.
      {K::AiReplyFinished, true, true, true, false, std::nullopt, std::nullopt},
      {K::NewTeamMessage, false, true, true, false, std::nullopt, std::nullopt},
      // The sent kinds: their sound only, never a toast or a notification.
      {K::AiMessageSent, true, true, true, true, std::nullopt, req(K::AiMessageSent, false, true)},
      {K::AiMessageSent, false, true, true, true, std::nullopt, req(K::AiMessageSent, false, true)},
      {K::AiMessageSent, true, true, false, true, std::nullopt, std::nullopt},
      {K::TeamMessageSent, false, true, true, true, std::nullopt, req(K::TeamMessageSent, false, true)},
      {K::TeamMessageSent, true, true, false, true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string what = ::testing::PrintToString(static_cast<int>(c.kind)) + (c.in_view ? " in" : " out") +
                             (c.notification_on ? " n" : " -") + (c.sound_on ? " s" : " -") +
                             (c.allowed ? " allowed" : " quiet");
    Notifications n;
    QueueTap tap;
    tap.attach(n);
    // Only the kind's own switches are set as the case says; the others
    // are the opposite, so a wrong switch shows.
    bool* note = nullptr;
    bool* sound = nullptr;
    switch (c.kind) {
      case K::AiReplyFinished: note = &n.ai_desktop, sound = &n.ai_sound; break;
      case K::NewTeamMessage: note = &n.team_desktop, sound = &n.team_sound; break;
      case K::AiMessageSent: sound = &n.ai_send_sound; break;
      case K::TeamMessageSent: sound = &n.team_send_sound; break;
    }
    for (bool* b : {&n.ai_desktop, &n.ai_sound, &n.ai_send_sound, &n.team_desktop, &n.team_sound, &n.team_send_sound})
      *b = !c.sound_on;
    // The sent kinds have no notification switch, so `note` stays null for them and
    // notification_on in their rows changes nothing.
    if (note) *note = c.notification_on;
    *sound = c.sound_on;
    n.notify(c.kind, "Team", "Hello\n  there", c.allowed, c.in_view, now);
    EXPECT_EQ(n.toast, c.toast) << what;
    if (c.toast) {
      EXPECT_EQ(n.toast_shown_at, now) << what;
    }
    const auto got = tap.take();
    if (c.request) {
      // Guards got[0] below; a failure leaves the whole test, so the later rows are not run.
      ASSERT_EQ(got.size(), 1u) << what;
      EXPECT_EQ(got[0], *c.request) << what;
    } else {
      EXPECT_TRUE(got.empty()) << what;
      EXPECT_EQ(tap.starts, 0) << what;  // no worker without a request
    }
  }
}

// The second and third calls are both not allowed and differ only in in_view, so it is the view
// alone that removes a standing toast.
TEST(Notify, OutOfViewDropsTheToastEvenWhenQuiet) {
  Notifications n;
  QueueTap tap;
  tap.attach(n);
  n.notify(K::AiReplyFinished, "", "Report", true, true, {});
  EXPECT_EQ(n.toast, "Report");  // the body alone for an empty title
  n.notify(K::AiMessageSent, "", "", false, true, {});
  EXPECT_EQ(n.toast, "Report");  // in view: kept
  n.notify(K::AiMessageSent, "", "", false, false, {});
  EXPECT_FALSE(n.toast);
}

// Nobody receives during the loop, so the queue fills up: requests "0" to "15" stay and "16" to
// "19" are dropped. The oldest are kept, and notify() doesn't wait for room.
TEST(Notify, OneWorkerAndAFullQueueDropsSilently) {
  Notifications n;
  QueueTap tap;
  tap.attach(n);
  for (int i = 0; i < 20; ++i) n.notify(K::AiMessageSent, "", std::to_string(i), true, true, {});
  EXPECT_EQ(tap.starts, 1);
  const auto got = tap.take();
  ASSERT_EQ(got.size(), kNotificationQueueCapacity);
  EXPECT_EQ(got.front().body, "0");
  EXPECT_EQ(got.back().body, "15");
  // A worker that ended: requests are dropped, none restarted.
  tap.rx->reset();
  n.notify(K::AiMessageSent, "", "late", true, true, {});
  EXPECT_EQ(tap.starts, 1);
}

TEST(ToastText, WhiteSpaceControlsAndInvalidBytes) {
  struct Case {
    const char* title;
    const char* body;
    const char* want;
  };
  // Runs of white space and control characters become one space, the ends are trimmed, and an
  // invalid byte becomes U+FFFD: "a\r\n\tb" gives "a b". An escape sequence loses only its ESC, so
  // "[1m" stays as text. The dash appears only when there is a title. Some literals are split
  // because a hex escape would otherwise swallow a following letter such as the b of "break".
  const Case cases[] = {
      {"", "Chat AI", "Chat AI"},
      {"Nuovo messaggio", "a\r\n\tb", "Nuovo messaggio \xE2\x80\x94 a b"},
      {"  padded  ", "  x  ", "padded \xE2\x80\x94 x"},
      {"", "no\xC2\xA0" "break\xE2\x80\x83" "em", "no break em"},
      {"", "bell\x07" "esc\x1B[1m", "bell esc [1m"},
      {"", "bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},
      {"", " \n ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(toast_text(c.title, c.body), c.want) << c.body;
  const std::string big(1u << 20, 'x');
  // Long text is not shortened: two runs of 1,048,576 letters and the one space left from two line
  // breaks make 2,097,153 bytes.
  EXPECT_EQ(toast_text("", big + "\n\n" + big).size(), 2 * big.size() + 1);
}

TEST(ToastGeometry, WidthIsClamped) {
  struct Case {
    float screen, want;
  };
  // The width is the screen less 40, held between 0 and 380: 30 would give -10 and becomes 0, 140
  // gives 100, and from 420 up it stays 380.
  for (const Case c : {Case{0, 0}, Case{30, 0}, Case{40, 0}, Case{140, 100}, Case{420, 380}, Case{1280, 380}})
    EXPECT_EQ(toast_width(c.screen), c.want) << c.screen;
}

// Time stands still between frames and moves only when a test adds to `now`, so the limits can be
// tested to the millisecond.
struct ToastRig {
  kit_test::Harness h{false, {420, 300}};
  Notifications n;
  platform::SteadyTime now = platform::SteadyTime{} + 100s;
  k7_gui::FrameOutput frame() {
    return h.d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeLight, 0);
      notification_toast(n, ctx, now);
    });
  }
  // Looks for the toast's text among the labels of the frame. n.toast is read after the frame was
  // drawn, so a toast dropped during that frame counts as not shown.
  bool shown(const k7_gui::FrameOutput& out) const {
    for (const auto& node : out.nodes)
      if (node.role == k7_gui::Role::Label && n.toast && node.value == *n.toast) return true;
    return false;
  }
};

// The second toast starts at 4999 ms. It is still there 4 s later, when the first would be 8999 ms
// old, and goes at exactly 5000 ms of its own, so the limit itself is already too late.
TEST(Toast, LivesFiveSecondsAndIsReplaced) {
  ToastRig rig;
  rig.n.toast = "first";
  rig.n.toast_shown_at = rig.now;
  EXPECT_TRUE(rig.shown(rig.frame()));
  rig.now += 4999ms;
  EXPECT_TRUE(rig.shown(rig.frame()));
  rig.n.toast = "second";  // a newer one replaces it and restarts the time
  rig.n.toast_shown_at = rig.now;
  rig.now += 4s;
  EXPECT_TRUE(rig.shown(rig.frame()));
  rig.now += 1s;
  // Drawing is what drops an expired toast: n.toast stays set until a frame is run.
  rig.frame();
  EXPECT_FALSE(rig.n.toast);
}

// Each change is made between two frames, so the next frame must drop the toast although its time
// has not moved. A focus that was never reported counts as no focus.
TEST(Toast, DroppedOutOfSightOrByItsCloseButton) {
  struct Case {
    const char* what;
    std::function<void(k7_gui::ViewportState&)> change;
  };
  const Case cases[] = {
      {"focus lost", [](k7_gui::ViewportState& v) { v.focused = false; }},
      {"minimized", [](k7_gui::ViewportState& v) { v.minimized = true; }},
      {"occluded", [](k7_gui::ViewportState& v) { v.occluded = true; }},
      {"focus unreported", [](k7_gui::ViewportState& v) { v.focused.reset(); }},
  };
  for (const Case& c : cases) {
    ToastRig rig;
    rig.n.toast = "hello";
    rig.n.toast_shown_at = rig.now;
    EXPECT_TRUE(rig.shown(rig.frame())) << c.what;
    c.change(rig.h.d.gui().viewport());
    rig.frame();
    EXPECT_FALSE(rig.n.toast) << c.what;
  }
  ToastRig rig;
  rig.n.toast = "close me";
  rig.n.toast_shown_at = rig.now;
  rig.frame();  // an area sized by its content settles in its second frame
  const k7_gui::FrameOutput out = rig.frame();
  // The button is found by its accessible name. Its right edge is expected at 388: 420 less the 20
  // margin and 12 more inside the toast.
  const k7_gui::AccessNode* close = kit_test::find_node(out, k7_gui::Role::Button, "Chiudi notifica");
  ASSERT_NE(close, nullptr);
  // Bottom-right, 20 in from both edges.
  EXPECT_NEAR(close->rect.right, 420 - 20 - 12, 1.0);
  rig.h.d.click_at({(close->rect.left + close->rect.right) / 2, (close->rect.top + close->rect.bottom) / 2});
  // A click takes more than one frame to act, since press and release are seen separately; the
  // loop ends as soon as the toast is gone.
  for (int i = 0; i < 3 && rig.n.toast; ++i) rig.frame();
  EXPECT_FALSE(rig.n.toast);
}

}  // namespace
}  // namespace k7_notifications
