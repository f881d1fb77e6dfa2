// The main window of the benches, headless (no GL), at 1280 × 800: an App
// on a fake worker with `sessions` sessions listed, the first 50 open as
// tabs and the first opened; `banners()` adds three banner rows.
#pragma once

#include <memory>
#include <string>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/layout.hpp"
#include "gui/k7_gui/headless.hpp"
#include "testing/k7_app_testing/fake_worker.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_bench {

struct MainWindowFixture {
  MainWindowFixture(std::size_t sessions, bool nodes) : driver({.size = {1280, 800}, .nodes = nodes}) {
    auto ends = k7_app_testing::FakeWorker::make();
    worker = std::move(ends.worker);
    app = std::make_unique<k7_app::App>(std::move(ends.commands), std::move(ends.updates), "/proj");
    fonts::install_fonts(driver.gui());
    widgets::install_default_palette(driver.gui());
    for (std::size_t i = 0; i < sessions; ++i) {
      const std::string id = "ses_" + std::to_string(100000 + i);
      app->session_list.push_back({id, "Session number " + std::to_string(i)});
      if (i < 50) app->open_sessions.open(id);
    }
    app->opened_session = app->session_list.front().id;
    app->session_loaded = true;
  }
  void banners() {
    app->switching_project = "/other";
    app->folder_error = "The project folder cannot be read";
    app->client_state_notice = "Cannot write the client state";
  }
  void frame() {
    driver.frame([this](k7_gui::GuiContext& ctx) { k7_app::app_layout(*app, ctx); });
  }
  k7_gui::HeadlessDriver driver;
  k7_app_testing::FakeWorker worker;
  std::unique_ptr<k7_app::App> app;
};

}  // namespace k7_bench
