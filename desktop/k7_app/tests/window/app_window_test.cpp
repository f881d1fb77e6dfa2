// quillmarsh-k7's window road under an X server (label "window"; run with
// xvfb-run): title and size, and SIGTERM closing the window like its button
// with the workspace stored.
#include <csignal>
#include <sstream>

#include <SDL.h>
#include <gtest/gtest.h>

#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"

// SDL's X11 video keeps a libdbus connection that libdbus never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace k7_app {
namespace {

using namespace testing_support;

// `code` starts at -1 and is replaced by what run_app_main returns. `commands` holds the names of
// the worker's commands in the order taken, and stays empty when the run never asks for an engine.
struct WindowRun {
  int code = -1;
  std::string err;
  std::vector<std::string> commands;
};

// Runs the real window road against a fake worker; `after_frame` sees each
// drawn frame.
WindowRun run_window(const fs::path& dir, std::function<void(App&, k7_gui::WindowShell&)> after_frame) {
  write_file(dir / "pw", "pw\n");
  StartupEnv env;
  env.args = {"--endpoint",  "http://127.0.0.1:9", "--password-file", (dir / "pw").string(),
              "--directory", "/proj",              "--state-file",    (dir / "client-state.json").string()};
  std::ostringstream out, err;
  env.out = &out;
  env.err = &err;
  // Every variable but this one reads as unset through this hook, so values in the tester's own
  // environment do not reach the run this way.
  env.getenv = [](const char* name) -> const char* {
    return std::string_view(name) == "QUILLMARSH_PRESENT_MODE" ? "immediate" : nullptr;
  };
  // Declared outside the lambda that fills it, so the worker's end outlives run_app_main and its
  // commands can be read afterwards, including those sent while closing.
  std::optional<k7_app_testing::FakeWorker> worker;
  env.start_engine = [&](std::shared_ptr<k7_engine::RepaintSink> sink, k7_engine::EngineConfig) {
    EXPECT_TRUE(sink);
    auto ends = k7_app_testing::FakeWorker::make();
    worker = std::move(ends.worker);
    return k7_engine::EngineHandles{std::move(ends.commands), std::move(ends.updates)};
  };
  env.after_frame = std::move(after_frame);
  env.max_frames = 600;  // a guard: the tests end long before
  WindowRun r;
  r.code = run_app_main(env);
  r.err = err.str();
  if (worker)
    for (auto& c : worker->take_all_commands()) r.commands.emplace_back(k7_engine::command_name(c));
  return r;
}

TEST(AppWindow, TitleSizeAndMinimumSize) {
  const fs::path dir = scratch_dir();
  std::string title;
  int w = 0, h = 0, min_w = 0, min_h = 0;
  const WindowRun r = run_window(dir, [&](App& app, k7_gui::WindowShell& shell) {
    SDL_Window* window = SDL_GetWindowFromID(1);
    // SDL numbers windows upward from 1 and does not reuse the ids within a process, so a window
    // made after an earlier test has a higher one. The search covers 1 to 15.
    for (Uint32 id = 2; !window && id < 16; ++id) window = SDL_GetWindowFromID(id);
    // A failed ASSERT returns from this lambda only: close_requested then stays false and the
    // frame limit has to end the run.
    ASSERT_TRUE(window);
    title = SDL_GetWindowTitle(window);
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowMinimumSize(window, &min_w, &min_h);
    EXPECT_EQ(shell.gui().viewport().size.x, 1360);
    app.close_requested = true;
  });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(title, "Quillmarsh");
  EXPECT_EQ(w, 1360);
  EXPECT_EQ(h, 860);
  EXPECT_EQ(min_w, 420);
  EXPECT_EQ(min_h, 360);
  EXPECT_EQ(r.commands, (std::vector<std::string>{"LoadProject", "LoadCatalog", "Shutdown"}));
}

TEST(AppWindow, SigtermClosesTheWindowAndStoresTheWorkspace) {
  const fs::path dir = scratch_dir();
  int frames = 0;
  const WindowRun r = run_window(dir, [&](App& app, k7_gui::WindowShell&) {
    // The draft and the tab are set before the signal, so they are already in the App when the
    // close begins. Acting on the first frame only lets the later `frames` check show that no
    // further frame was drawn.
    if (++frames == 1) {
      app.drafts["ses_a"] = "kept across the signal";
      app.open_sessions.open("ses_a");
      std::raise(SIGTERM);
    }
  });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(r.commands.back(), "Shutdown");
  auto saved = k7_state::read_client_state_file(dir / "client-state.json");
  ASSERT_TRUE(saved) << saved.error();
  // Read back from the file named by --state-file; the project's key is the --directory argument.
  EXPECT_EQ(saved->last_directory, "/proj");
  EXPECT_EQ(saved->projects.at("/proj").drafts.at("ses_a"), "kept across the signal");
  EXPECT_EQ(saved->projects.at("/proj").tabs, std::vector<std::string>{"ses_a"});
}

}  // namespace
}  // namespace k7_app
