// Recorders of what the App hands its neighbours, in call order.
//
//   NotificationRecorder raised;
//   raised.attach(app.notifications);     // every delivery is recorded
//   EXPECT_EQ(raised.calls.size(), 1u);
#pragma once

#include <memory>
#include <vector>

#include "desktop/k7_updates/updates.hpp"

namespace k7_app_testing {

struct NotificationRecorder {
  // Every notify() call, and what each delivered beyond the toast.
  std::shared_ptr<std::vector<k7_updates::NotifyCall>> calls = std::make_shared<std::vector<k7_updates::NotifyCall>>();
  std::shared_ptr<std::vector<k7_updates::NotificationDelivery>> delivered =
      std::make_shared<std::vector<k7_updates::NotificationDelivery>>();
  void attach(k7_updates::Notifications& notifications) {
    notifications.observe = [calls = calls](const k7_updates::NotifyCall& c) { calls->push_back(c); };
    notifications.deliver = [delivered = delivered](const k7_updates::NotificationDelivery& d) {
      delivered->push_back(d);
    };
  }
};

}  // namespace k7_app_testing
