// Recorders of what the App hands its neighbours, in call order.
//
//   NotificationRecorder raised;
//   raised.attach(app.notifications);     // every call and request is recorded
//   EXPECT_EQ(raised.calls->size(), 1u);
//   EXPECT_EQ(raised.requests(), expected);  // what reached the worker's queue
#pragma once

#include <memory>
#include <vector>

#include "desktop/k7_notifications/notifications.hpp"

namespace k7_app_testing {

struct NotificationRecorder {
  // Every notify() call.
  std::shared_ptr<std::vector<k7_notifications::NotifyCall>> calls =
      std::make_shared<std::vector<k7_notifications::NotifyCall>>();
  // The worker's end of the request channel, made when notify() starts the
  // worker (no thread runs: requests wait here).
  std::shared_ptr<std::optional<platform::Receiver<k7_notifications::NotificationRequest>>> queue =
      std::make_shared<std::optional<platform::Receiver<k7_notifications::NotificationRequest>>>();

  void attach(k7_notifications::Notifications& notifications) {
    notifications.observe = [calls = calls](const k7_notifications::NotifyCall& c) { calls->push_back(c); };
    notifications.start_worker = [queue = queue] {
      auto [tx, rx] = platform::make_channel<k7_notifications::NotificationRequest>(
          k7_notifications::kNotificationQueueCapacity);
      *queue = std::move(rx);
      return std::move(tx);
    };
  }
  // The requests waiting in the queue, taken out.
  std::vector<k7_notifications::NotificationRequest> requests() {
    std::vector<k7_notifications::NotificationRequest> out;
    if (!*queue) return out;
    while (auto r = (*queue)->try_recv()) out.push_back(std::move(*r));
    return out;
  }
};

// A worker starter for tests that do not look at notifications: requests
// are dropped (no thread, no desktop notification, no sound).
inline platform::Sender<k7_notifications::NotificationRequest> discarding_notification_worker() {
  auto [tx, rx] = platform::make_channel<k7_notifications::NotificationRequest>(1);
  return std::move(tx);  // the receiver is gone: every offer fails
}

}  // namespace k7_app_testing
