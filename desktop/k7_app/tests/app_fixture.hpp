// A small harness for App tests: a fake engine worker on the two channels,
// a headless GUI context, a fake clock, and a scratch folder for the client
// state files.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "testing/k7_app_testing/recorders.hpp"
#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/layout.hpp"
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
    app->notifications.start_worker = k7_app_testing::discarding_notification_worker;
  }
  // Opens the client state store on `path` as start-up does.
  void load_state(const fs::path& path) { load_client_state(*app, path, false, driver.gui()); }

  k7_gui::HeadlessDriver driver;
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  k7_app_testing::FakeWorker worker;
  std::unique_ptr<App> app;
};

// --- end-to-end runs against a real engine worker ---------------------------

// How long an end-to-end test waits for the engine; the wait ends as soon as
// what it waits for holds.
inline constexpr auto kLimit = std::chrono::seconds(20);

// Runs frames until `done` holds (or the limit passes); false on time-out.
// Each frame's output goes to `out` when given.
template <class Done>
bool frames_until(k7_gui::HeadlessDriver& driver, App& app, Done done, k7_gui::FrameOutput* out = nullptr) {
  const auto end = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < end) {
    k7_gui::FrameOutput frame = driver.frame([&](k7_gui::GuiContext& ctx) { app_layout(app, ctx); });
    if (out) *out = std::move(frame);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The message's text as the App holds it: the message store's message,
// whose text the deltas extend.
inline std::optional<std::string> app_text(const App& app, std::string_view id) {
  if (auto at = app.message_store.position_of(id)) return app.messages[*at].text;
  return std::nullopt;
}

}  // namespace k7_app::testing_support
