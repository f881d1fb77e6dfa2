// Moving to another project from the App: open_project's gates and
// deferral, the folder job's per-frame step with a fake dialog, the start-up
// return to the last project, and both frame steps (deferred action, folder
// poll) run by the layout.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_activity::ProjectFolderResult;

std::vector<std::string> names_with_directories(const std::vector<EngineCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) {
    std::string n(k7_engine::command_name(c));
    if (const auto* s = std::get_if<EngineCommand::SwitchProject>(&c)) n += " " + s->directory;
    out.push_back(std::move(n));
  }
  return out;
}

// Polls the App's folder job (as the frame does) until it reports, up to 10 s.
bool poll_until_idle(App& app) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app.folder_job.running() && std::chrono::steady_clock::now() < deadline) {
    app.poll_project_folder();
    if (app.folder_job.running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return app.folder_job.idle();
}

k7_activity::FolderDialog dialog_answering(int code, std::string out) {
  return [code, out] {
    return std::expected<platform::ProcessOutput, std::string>(platform::ProcessOutput{code, out, false});
  };
}

TEST(AppProjectFolder, OpenProjectGatesAndDeferral) {
  Harness h;
  App& app = *h.app;
  app.open_project("/proj");  // the current directory
  app.client_state_failed = true;
  app.open_project("/other");
  EXPECT_TRUE(h.worker.take_commands().empty());
  app.client_state_failed = false;

  // Busy (a history loads): deferred, then run by the frame step.
  app.history_loading = true;
  app.open_project("/other");
  EXPECT_EQ(app.deferred_action, DeferredAction::open_project("/other"));
  EXPECT_TRUE(h.worker.take_commands().empty());
  app.history_loading = false;
  app.folder_error = "old";
  app.run_deferred_action();
  EXPECT_EQ(names_with_directories(h.worker.take_commands()), std::vector<std::string>{"SwitchProject /other"});
  EXPECT_EQ(app.switching_project, "/other");
  EXPECT_EQ(app.status_text, "Opening project…");
  EXPECT_FALSE(app.folder_error);
  EXPECT_EQ(app.project_directory, "/proj");  // until the engine confirms

  // Blocked (a switch in flight): dropped, not deferred.
  app.open_project("/third");
  EXPECT_TRUE(app.deferred_action.is_none());
  EXPECT_TRUE(h.worker.take_commands().empty());
}

TEST(AppProjectFolder, DialogOutcomesEndInAnErrorOrASwitch) {
  const fs::path dir = fs::canonical(scratch_dir());
  struct Row {
    const char* name;
    k7_activity::FolderDialog dialog;
    std::vector<std::string> commands;
    std::optional<std::string> error;
  };
  const std::vector<Row> rows = {
      {"a folder", dialog_answering(0, dir.string() + "\n"), {"SwitchProject " + dir.string()}, std::nullopt},
      {"cancel", dialog_answering(1, ""), {}, std::nullopt},
      {"not UTF-8", dialog_answering(0, dir.string() + "/\xFF\n"), {},
       "Selected project directory must be valid UTF-8."},
      {"no dialog", [] { return std::expected<platform::ProcessOutput, std::string>(std::unexpected("no display")); },
       {}, "Could not open project folder: no folder dialog available (no display)"},
      {"the current project", dialog_answering(0, "/"), {}, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Harness h(r.name == std::string("the current project") ? "/" : "/proj");
    App& app = *h.app;
    app.folder_dialog = r.dialog;
    ASSERT_TRUE(app.start_folder_chooser(h.driver.gui().repaint()));
    EXPECT_FALSE(app.switch_gate());  // the job blocks every session action
    EXPECT_FALSE(app.start_folder_chooser(h.driver.gui().repaint()));  // a second request is ignored
    ASSERT_TRUE(poll_until_idle(app));
    EXPECT_EQ(names_with_directories(h.worker.take_commands()), r.commands);
    EXPECT_EQ(app.folder_error, r.error);
    EXPECT_FALSE(app.startup_project_check);
    if (r.commands.empty()) {
      EXPECT_EQ(app.status_text, "Ready");
    }
  }
}

TEST(AppProjectFolder, StartUpReturnsToTheLastProject) {
  const fs::path dir = fs::canonical(scratch_dir());
  const fs::path last = dir / "last";
  fs::create_directories(last);
  const fs::path state = dir / "state" / "client-state.json";
  fs::create_directories(state.parent_path());
  // A run in `last`: its drop records it as the last project.
  auto remember_last = [&] {
    Harness first(last.string());
    first.load_state(state);
  };
  remember_last();

  // Started in another folder: the check runs once and switches back.
  {
    Harness h("/elsewhere");
    h.load_state(state);
    App& app = *h.app;
    EXPECT_TRUE(app.startup_project_check);
    EXPECT_TRUE(app.folder_job.running());
    ASSERT_TRUE(poll_until_idle(app));
    EXPECT_FALSE(app.startup_project_check);
    EXPECT_EQ(names_with_directories(h.worker.take_commands()), std::vector<std::string>{"SwitchProject " + last.string()});
  }
  // The check fails: the error shows and the sessions of the command line's
  // folder are requested, once.
  remember_last();
  {
    Harness h("/elsewhere");
    fs::remove_all(last);
    h.load_state(state);
    App& app = *h.app;
    ASSERT_TRUE(app.startup_project_check);
    ASSERT_TRUE(poll_until_idle(app));
    EXPECT_EQ(app.folder_error, "Could not open project folder: No such file or directory");
    EXPECT_EQ(names_with_directories(h.worker.take_commands()), std::vector<std::string>{"LoadProject"});
    EXPECT_TRUE(app.sessions_requested);
    app.poll_project_folder();
    EXPECT_TRUE(h.worker.take_commands().empty());
  }
  // The same folder as the command line's: no check.
  fs::create_directories(last);
  remember_last();
  {
    Harness h(last.string());
    h.load_state(state);
    EXPECT_FALSE(h.app->startup_project_check);
    EXPECT_TRUE(h.app->folder_job.idle());
  }
}

TEST(AppProjectFolder, TheFrameRunsTheDeferredActionAndTheFolderPoll) {
  Harness h;
  App& app = *h.app;
  app.history_loading = true;
  app.create_session();
  ASSERT_EQ(app.deferred_action, DeferredAction::create_session());
  h.driver.frame([&](k7_gui::GuiContext& ctx) { app_layout(app, ctx); });
  EXPECT_TRUE(h.worker.take_commands().empty());
  app.history_loading = false;
  h.driver.frame([&](k7_gui::GuiContext& ctx) { app_layout(app, ctx); });
  EXPECT_EQ(names_with_directories(h.worker.take_commands()), std::vector<std::string>{"CreateSession"});

  Harness g;
  auto [tx, rx] = platform::make_channel<ProjectFolderResult>();
  g.app->folder_job.begin(std::move(rx));
  ASSERT_TRUE(tx.send(ProjectFolderResult::failed("boom")));
  g.driver.frame([&](k7_gui::GuiContext& ctx) { app_layout(*g.app, ctx); });
  EXPECT_EQ(g.app->folder_error, "boom");
  EXPECT_TRUE(g.app->folder_job.idle());
}

}  // namespace
}  // namespace k7_app
