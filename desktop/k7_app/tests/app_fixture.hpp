// A small harness for App tests: a fake engine worker on the two channels,
// a headless GUI context, a fake clock, and a scratch folder for the client
// state files.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop/k7_app/app.hpp"
#include "gui/k7_gui/headless.hpp"
#include "platform/clock.hpp"
#include "testing/k7_app_testing/fake_worker.hpp"

namespace k7_app::testing_support {

namespace fs = std::filesystem;

inline fs::path scratch_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::temp_directory_path() /
                 ("k7-app-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Harness {
  explicit Harness(std::string directory = "/proj") {
    auto ends = k7_app_testing::FakeWorker::make();
    worker = std::move(ends.worker);
    app = std::make_unique<App>(std::move(ends.commands), std::move(ends.updates), std::move(directory));
    app->clock = clock;
  }
  // Opens the client state store on `path` as start-up does.
  void load_state(const fs::path& path) { load_client_state(*app, path, false, driver.gui()); }

  k7_gui::HeadlessDriver driver;
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  k7_app_testing::FakeWorker worker;
  std::unique_ptr<App> app;
};

}  // namespace k7_app::testing_support
