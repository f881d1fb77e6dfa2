// The main window of the window benches: an App on a fake engine worker,
// drawn by app_layout into a headless driver at 1280 × 800 with the
// program's fonts, a session list of `sessions` rows (the first 50 open as
// tabs, the first one opened and loaded).
//
//   k7_bench::MainWindow w(100, true);
//   w.banners();
//   w.frame();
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

struct MainWindow {
  MainWindow(std::size_t sessions, bool nodes) : driver({.size = {1280, 800}, .nodes = nodes}) {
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
  // Three banner rows: the progress row, the project error, the client
  // state error.
  void banners() {
    app->switching_project = "/other";
    app->folder_error = "The project folder cannot be read";
    app->client_state_notice = "Cannot write the client state";
  }
  k7_gui::FrameOutput frame() {
    return driver.frame([this](k7_gui::GuiContext& ctx) { k7_app::app_layout(*app, ctx); });
  }
  k7_gui::HeadlessDriver driver;
  k7_app_testing::FakeWorker worker;
  std::unique_ptr<k7_app::App> app;
};

}  // namespace k7_bench
