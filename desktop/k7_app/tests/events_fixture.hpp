// An App over a FakeWorker with an injected clock, and a headless GUI
// context for the pump: the harness of the pump and update tests.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "testing/k7_app_testing/recorders.hpp"
#include "desktop/k7_app/app.hpp"
#include "gui/k7_gui/headless.hpp"
#include "platform/clock.hpp"
#include "testing/k7_app_testing/fake_worker.hpp"

namespace k7_app::testing {

struct AppFixture {
  AppFixture() {
    auto ends = k7_app_testing::FakeWorker::make();
    worker = std::move(ends.worker);
    app = std::make_unique<App>(std::move(ends.commands), std::move(ends.updates), "/proj");
    app->clock = clock;
    app->notifications.start_worker = k7_app_testing::discarding_notification_worker;
  }

  // Opens `id` as the settled, loaded session (as if its history and feed
  // had arrived).
  void open(const std::string& id) {
    app->opened_session = id;
    app->open_sessions.open(id);
    app->engine_session = id;
    app->session_load = SessionLoad::none();
    app->session_loaded = true;
  }

  // Pending repaint requests of the GUI context, then none.
  std::size_t take_repaints() {
    const std::size_t n = gui.gui().repaint()->pending();
    gui.frame([](k7_gui::GuiContext&) {});
    return n;
  }

  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  k7_app_testing::FakeWorker worker;
  std::unique_ptr<App> app;
  k7_gui::HeadlessDriver gui;
};

}  // namespace k7_app::testing
