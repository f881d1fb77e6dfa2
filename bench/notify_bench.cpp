// notify() on the UI thread: one event's decision and its offer to the
// worker's queue, with room in the queue and with the queue full (then the
// request is dropped). Goal: at most 2 µs per event either way.
#include <benchmark/benchmark.h>

#include "desktop/k7_notifications/notifications.hpp"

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

}  // namespace

BENCHMARK_MAIN();
