// notify() on the UI thread: one event's decision and its offer to the
// worker's queue, with room in the queue and with the queue full (then the
// request is dropped). Goal: at most 2 µs per event either way.
//
// One desktop notification to k7-fake-notifyd on a private session bus,
// through the program's backend, beside `gdbus call` of the same Notify
// (goal: median at most 1 ms and at most 0.25 x gdbus; wall time, with
// --benchmark_repetitions for the median). Headless frames, nodes on: the
// settings page "Notifiche e suoni" (goal 0.2 ms) and the toast (50 µs).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "desktop/k7_notifications/notifications.hpp"
#include "desktop/k7_notifications/page.hpp"
#include "gui/k7_gui/headless.hpp"
#include "platform/notifier.hpp"
#include "platform/process.hpp"
#include "testing/k7_fake_notifyd/private_bus.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

using k7_notifications::NotificationKind;
using k7_notifications::NotificationRequest;
using k7_notifications::Notifications;

// A queue nobody reads: `drain` empties it each iteration (room) or never
// (full after 16).
struct Queue {
  std::optional<platform::Receiver<NotificationRequest>> rx;
  void attach(Notifications& n) {
    n.start_worker = [this] {
      auto [tx, r] = platform::make_channel<NotificationRequest>(k7_notifications::kNotificationQueueCapacity);
      rx = std::move(r);
      return std::move(tx);
    };
  }
};

void BM_NotifyWithRoom(benchmark::State& state) {
  Notifications n;
  Queue q;
  q.attach(n);
  const std::string title = "Nuovo messaggio del team", body = "Torvale \xC2\xB7 #progetto \xC2\xB7 Marco";
  for (auto _ : state) {
    n.notify(NotificationKind::NewTeamMessage, title, body, true, true, {});
    state.PauseTiming();
    while (q.rx && q.rx->try_recv()) {
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NotifyWithRoom);

void BM_NotifyQueueFull(benchmark::State& state) {
  Notifications n;
  Queue q;
  q.attach(n);
  const std::string title = "Nuovo messaggio del team", body = "Torvale \xC2\xB7 #progetto \xC2\xB7 Marco";
  for (int i = 0; i < 16; ++i) n.notify(NotificationKind::AiMessageSent, "", "", true, true, {});
  for (auto _ : state) n.notify(NotificationKind::NewTeamMessage, title, body, true, true, {});
}
BENCHMARK(BM_NotifyQueueFull);

// 100 events in a row against a full queue (goal: 0.2 ms).
void BM_Notify100(benchmark::State& state) {
  Notifications n;
  Queue q;
  q.attach(n);
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) n.notify(NotificationKind::AiReplyFinished, "", "Chat AI", true, true, {});
  }
}
BENCHMARK(BM_Notify100);

// The private bus, started once for both Notify benchmarks; its log goes to
// the null device.
k7_testing::PrivateSessionBus* notify_bus(benchmark::State& state) {
  static auto bus = k7_testing::PrivateSessionBus::start(K7_FAKE_NOTIFYD, "/dev/null");
  if (!bus) {
    state.SkipWithError(bus.error().c_str());
    return nullptr;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  return &*bus;
}

void BM_NotifyFakeService(benchmark::State& state) {
  if (!notify_bus(state)) return;
  for (auto _ : state) {
    auto shown = platform::show_desktop_notification("Quillmarsh", "Quillmarsh", "a < b & c");
    if (!shown) state.SkipWithError(shown.error().c_str());
  }
}
BENCHMARK(BM_NotifyFakeService)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GdbusCallNotify(benchmark::State& state) {
  if (!notify_bus(state)) return;
  const std::vector<std::string> argv = {
      "gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
      "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify", "--", "Quillmarsh",
      "0", "", "Quillmarsh", "a &lt; b &amp; c", "[]", "{}", "-1"};
  for (auto _ : state) {
    auto done = platform::run_and_capture(argv);
    if (!done || done->exit_code != 0) state.SkipWithError("gdbus call failed");
  }
}
BENCHMARK(BM_GdbusCallNotify)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct PageFrames {
  k7_gui::HeadlessDriver d{{.size = {1280, 800}, .nodes = true}};
  Notifications n;
  platform::SteadyTime now = platform::SteadyTime{} + std::chrono::seconds(100);
  PageFrames() {
    fonts::install_fonts(d.gui());
    d.gui().viewport().focused = true;  // the toast shows only in view
    n.settings_notice = std::string(k7_notifications::kSettingsNotSavedPrefix) + "Is a directory (os error 21)";
  }
};

void BM_NotificationsPageFrame(benchmark::State& state) {
  PageFrames f;
  const auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_default_palette(ctx);
    k7_gui::fullscreen_window("notifications", [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      widgets::scroll_area(region, "##notifications", {},
                           [&](k7_gui::Region& inner) { k7_notifications::notifications_settings_page(f.n, inner); });
    });
  };
  for (int i = 0; i < 3; ++i) f.d.frame(layout);
  for (auto _ : state) benchmark::DoNotOptimize(f.d.frame(layout).nodes.size());
}
BENCHMARK(BM_NotificationsPageFrame)->Unit(benchmark::kMicrosecond);

// The toast alone: the frame with it minus the frame without it is its cost.
void BM_ToastFrame(benchmark::State& state) {
  PageFrames f;
  const bool with_toast = state.range(0) != 0;
  const auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_default_palette(ctx);
    if (with_toast) {
      f.n.toast = "Nuovo messaggio del team \xE2\x80\x94 Torvale \xC2\xB7 #progetto \xC2\xB7 Marco";
      f.n.toast_shown_at = f.now - std::chrono::seconds(1);
      k7_notifications::notification_toast(f.n, ctx, f.now);
    }
  };
  for (int i = 0; i < 3; ++i) f.d.frame(layout);
  if (with_toast && !f.n.toast) state.SkipWithError("the toast was dropped");
  for (auto _ : state) benchmark::DoNotOptimize(f.d.frame(layout).nodes.size());
}
BENCHMARK(BM_ToastFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
