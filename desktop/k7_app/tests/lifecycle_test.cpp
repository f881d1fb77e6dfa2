// The App's creation and destruction on the window road (create_app on a
// headless GUI context), the headless road, and the benchmark filter: the
// first commands, the client state, Shutdown before the closed channel, the
// last write on disk when the destruction returns.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <variant>

#include <gtest/gtest.h>

#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_engine::EngineCommand;

// Builds an App over a fake worker, drops it, and reads back which commands reached the worker and
// what was left on disk. The window tests use create, which returns the App together with the
// worker's end of the channels and the repaint sink; the headless test uses run_headless, which
// goes through run_app_main with a script file. Taking commands empties the list, so a later list
// holds just what was sent since the last take. Tests reset the App themselves when they check
// what its destruction did.
std::vector<std::string> command_names(const std::vector<EngineCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.emplace_back(k7_engine::command_name(c));
  return out;
}

// Members are destroyed in reverse order, so an App that the test does not reset goes after the
// worker end. Declare the GUI driver before this in a test, so that it outlives the App.
struct Created {
  std::unique_ptr<App> app;
  k7_app_testing::FakeWorker worker;
  std::shared_ptr<k7_engine::RepaintSink> sink;
};

Created create(k7_gui::GuiContext& ctx, const fs::path& state, std::optional<k7_diagnostics::Benchmark> benchmark = {}) {
  Created c;
  CreateArgs args;
  args.engine = {"http://127.0.0.1:1", "pw", "/proj"};
  args.state_path = state;
  args.project_directory = "/proj";
  args.benchmark = std::move(benchmark);
  // Has to run inside create_app: it captures the local c by reference and fills in the sink and
  // worker that the tests use right afterwards. The channel ends are split here, the App's two
  // going back in the handles and the worker's staying in c.
  args.start_engine = [&c](std::shared_ptr<k7_engine::RepaintSink> sink, k7_engine::EngineConfig config) {
    EXPECT_EQ(config.directory, "/proj");
    c.sink = std::move(sink);
    auto ends = k7_app_testing::FakeWorker::make();
    c.worker = std::move(ends.worker);
    return k7_engine::EngineHandles{std::move(ends.commands), std::move(ends.updates)};
  };
  c.app = create_app(ctx, std::move(args));
  return c;
}

TEST(AppStartupDrop, WindowRoadCreatesSendsTheFirstCommandsOnceAndStoresOnDrop) {
  const fs::path dir = scratch_dir();
  k7_gui::HeadlessDriver driver;
  Created c = create(driver.gui(), dir / "client-state.json");
  App& app = *c.app;
  ASSERT_TRUE(c.sink);
  EXPECT_EQ(app.repaint_sink, c.sink);
  EXPECT_TRUE(app.client_state);
  // The path is derived from the client state path: same folder, other file name.
  EXPECT_EQ(app.experimental_path, dir / "experimental.json");
  EXPECT_TRUE(app.sessions_requested);
  EXPECT_TRUE(app.catalog_loading);
  EXPECT_EQ(app.status_text, "Ready");
  EXPECT_EQ(command_names(c.worker.take_commands()), (std::vector<std::string>{"LoadProject", "LoadCatalog"}));
  send_first_commands(app);  // already requested: nothing more
  EXPECT_TRUE(c.worker.take_commands().empty());

  // These fields are set directly, with no call that marks the state dirty, so the write checked
  // below has to come from the drop.
  app.drafts["ses_a"] = "half a thought";
  app.open_sessions.open("ses_a");
  app.opened_session = "ses_a";
  c.app.reset();
  // The engine threads outlive the App: their repaints stop with it.
  const std::size_t pending = driver.gui().repaint()->pending();
  c.sink->request(std::chrono::milliseconds(0));
  EXPECT_EQ(driver.gui().repaint()->pending(), pending);
  // Shutdown, then the closed channel.
  int taken = 0;
  while (!c.worker.commands_closed() && taken < 10) ++taken;
  // The loop body only counts, so 1 means that the first look found the channel open and the
  // second found it closed. The cap of 10 keeps a channel that never closes from hanging the test.
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(command_names(c.worker.take_all_commands()), (std::vector<std::string>{"Shutdown"}));
  // The drop returned after the writer put the workspace on disk.
  auto saved = k7_state::read_client_state_file(dir / "client-state.json");
  ASSERT_TRUE(saved) << saved.error();
  const k7_state::ProjectWorkspace& ws = saved->projects.at("/proj");
  EXPECT_EQ(ws.drafts.at("ses_a"), "half a thought");
  EXPECT_EQ(ws.tabs, std::vector<std::string>{"ses_a"});
  EXPECT_EQ(ws.selected, "ses_a");
  EXPECT_EQ(saved->last_directory, "/proj");
}

TEST(AppStartupDrop, WindowRoadDiscoversTheInstallation) {
  const fs::path dir = scratch_dir();
  // Version 2.0 is laid out on disk and named in state.json, while the running version is set to
  // 1.0 below. That difference is what puts the updater in the ready phase for 2.0.
  fs::create_directories(dir / "data/versions/2.0");
  std::ofstream(dir / "data/versions/2.0/.qm-installed") << "";
  std::ofstream(dir / "data/state.json") << R"({"version":"2.0"})";
  std::ofstream(dir / "data/launcher.json") << "{}";
  ::setenv("QUILLMARSH_DATA_DIR", (dir / "data").c_str(), 1);
  ::setenv("QUILLMARSH_RUNNING_VERSION", "1.0", 1);
  k7_gui::HeadlessDriver driver;
  Created c = create(driver.gui(), dir / "client-state.json");
  // The App starts from create(): nothing waiting, not managed.
  const k7_updates::Updater plain = k7_updates::Updater::create();
  // Both variables are still set here, so this shows that a plain create() does not act on them;
  // the App's updater gets its data on the create_app road.
  EXPECT_FALSE(plain.staged());
  EXPECT_FALSE(plain.managed());
  const k7_updates::Updater& u = c.app->updater;
  EXPECT_EQ(u.data_dir, (dir / "data").string());
  EXPECT_EQ(u.running_version, "1.0");
  EXPECT_EQ(u.phase, k7_updates::UpdatePhase::ready("2.0"));
  EXPECT_TRUE(u.managed());
  ::unsetenv("QUILLMARSH_DATA_DIR");
  ::unsetenv("QUILLMARSH_RUNNING_VERSION");
}

TEST(AppStartupDrop, EngineRepaintsReachTheSchedulerUntilMarkedGone) {
  k7_gui::HeadlessDriver driver;
  auto sink = make_engine_repaint_sink(driver.gui().repaint());
  const std::size_t before = driver.gui().repaint()->pending();
  sink->request(std::chrono::milliseconds(0));
  sink->request(std::chrono::milliseconds(40));
  // The two requests count separately: the one with the 40 ms delay is not folded into the
  // immediate one.
  EXPECT_EQ(driver.gui().repaint()->pending(), before + 2);
  sink->mark_gone();
  sink->request(std::chrono::milliseconds(0));
  EXPECT_EQ(driver.gui().repaint()->pending(), before + 2);
}

TEST(AppStartupDrop, BenchmarkRunSkipsClientStateAndFiltersCommands) {
  const fs::path dir = scratch_dir();
  k7_gui::HeadlessDriver driver;
  Created c = create(driver.gui(), dir / "client-state.json", k7_diagnostics::Benchmark{});
  App& app = *c.app;
  EXPECT_FALSE(app.client_state);
  EXPECT_FALSE(app.experimental_path);
  EXPECT_EQ(command_names(c.worker.take_commands()), (std::vector<std::string>{"LoadProject", "LoadCatalog"}));
  // Creating a session and sending a prompt return false and never reach the worker, while opening
  // and loading pass. The list after the drop shows it: OpenSession, LoadCatalog and Shutdown, the
  // two startup commands having been taken above.
  EXPECT_FALSE(app.send_engine_command(EngineCommand::CreateSession{}));
  EXPECT_FALSE(app.send_engine_command(EngineCommand::SendPrompt{}));
  EXPECT_TRUE(app.send_engine_command(EngineCommand::OpenSession{"ses_a"}));
  EXPECT_TRUE(app.send_engine_command(EngineCommand::LoadCatalog{}));
  app.drafts["ses_a"] = "x";
  app.mark_dirty_if_clean();
  // With no client state to store, the mark is ignored and the drop writes no file.
  EXPECT_FALSE(app.dirty_since);
  c.app.reset();
  EXPECT_EQ(command_names(c.worker.take_all_commands()), (std::vector<std::string>{"OpenSession", "LoadCatalog", "Shutdown"}));
  EXPECT_FALSE(fs::exists(dir / "client-state.json"));
}

TEST(AppStartupDrop, NothingIsStoredWhileTheClientStateFailed) {
  const fs::path dir = scratch_dir();
  const std::string broken = "{\"version\":2}";
  write_file(dir / "client-state.json", broken);
  k7_gui::HeadlessDriver driver;
  Created c = create(driver.gui(), dir / "client-state.json");
  EXPECT_TRUE(c.app->client_state_failed);
  EXPECT_EQ(c.app->client_state_error, "Unsupported client state version. Original file retained.");
  // A draft typed after the failed load must not replace the file, even when the state is marked
  // dirty and the App is dropped: the bytes have to stay as they were.
  c.app->drafts["ses_a"] = "typed after the failure";
  c.app->mark_client_state_dirty("ses_a");
  c.app.reset();
  EXPECT_EQ(command_names(c.worker.take_all_commands()), (std::vector<std::string>{"LoadProject", "LoadCatalog", "Shutdown"}));
  EXPECT_EQ(read_file(dir / "client-state.json"), broken);
  // Exactly one entry in the folder means that no backup or temporary file was left beside the
  // original.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AppStartupDrop, ClosedCommandChannelMarksTheWorkerGone) {
  Harness h;
  h.worker.close_commands();
  // A failed send is how the App learns that the worker is gone: it returns false and leaves
  // engine_ready false.
  EXPECT_FALSE(h.app->send_engine_command(EngineCommand::LoadCatalog{}));
  EXPECT_FALSE(h.app->engine_ready);
  h.app->last_send_error = "kept";
  EXPECT_FALSE(h.app->send_engine_command(EngineCommand::LoadCatalog{}));
}

TEST(AppStartupDrop, SuccessfulSendClearsTheSendError) {
  Harness h;
  h.app->last_send_error = "old";
  EXPECT_TRUE(h.app->send_engine_command(EngineCommand::LoadCatalog{}));
  EXPECT_FALSE(h.app->last_send_error);
}

// The headless road through run_app_main: the agent runs a script file
// after the App was built and the first commands sent; the App is dropped
// after it (Shutdown), and the exit code follows the script.
struct HeadlessRun {
  int code = 0;
  std::string err, out;
  // Stays empty when the run ends before the engine is started.
  std::vector<std::string> commands;
};

HeadlessRun run_headless(const fs::path& dir, bool state_file, std::string_view script) {
  write_file(dir / "pw", "pw\n");
  write_file(dir / "script.json", std::string(script));
  StartupEnv env;
  env.args = {"--endpoint", "http://127.0.0.1:9", "--password-file", (dir / "pw").string(), "--directory", "/proj",
              "--agent", (dir / "script.json").string()};
  if (state_file) env.args.insert(env.args.end(), {"--state-file", (dir / "s.json").string()});
  std::ostringstream out, err;
  env.out = &out;
  env.err = &err;
  const fs::path lines = dir / "lines.txt";
  // O_TRUNC empties the file, so runs that share dir do not read each other's lines.
  const int out_fd = ::open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The input side is -1, no open descriptor, because the steps come from the file named by
  // --agent.
  env.agent_io = {-1, out_fd};
  std::optional<k7_app_testing::FakeWorker> worker;
  env.start_engine = [&](std::shared_ptr<k7_engine::RepaintSink> sink, k7_engine::EngineConfig) {
    EXPECT_FALSE(sink);  // headless: the frames run on the script's clock
    auto ends = k7_app_testing::FakeWorker::make();
    worker = std::move(ends.worker);
    return k7_engine::EngineHandles{std::move(ends.commands), std::move(ends.updates)};
  };
  HeadlessRun r;
  r.code = run_app_main(env);
  ::close(out_fd);
  r.err = err.str();
  std::ifstream in(lines, std::ios::binary);
  r.out.assign(std::istreambuf_iterator<char>(in), {});
  // By now run_app_main has returned and the App is gone, so Shutdown is part of this list.
  if (worker) r.commands = command_names(worker->take_all_commands());
  return r;
}

TEST(AppStartupDrop, HeadlessRoadWithAndWithoutStateFile) {
  const fs::path dir = scratch_dir();
  const std::vector<std::string> sent = {"LoadProject", "LoadCatalog", "Shutdown"};
  HeadlessRun without = run_headless(dir, false, R"([{"advance_ms":100}])");
  EXPECT_EQ(without.code, 0) << without.err;
  EXPECT_EQ(without.err, "");
  EXPECT_EQ(without.out, "{\"ok\":true,\"step\":0,\"verb\":\"advance_ms\",\"frames\":6,\"clock_ms\":117,\"advanced_ms\":100}\n");
  EXPECT_EQ(without.commands, sent);
  EXPECT_FALSE(fs::exists(dir / "client-state.json"));
  EXPECT_FALSE(fs::exists(dir / "s.json"));

  // The first step fails and ends the script: there is one output line and none for the advance
  // after it. The state file is still written, since a failed script does not skip the App's
  // normal drop.
  HeadlessRun with = run_headless(dir, true, R"([{"click":"Nope"},{"advance_ms":100}])");
  EXPECT_EQ(with.code, 1);
  EXPECT_EQ(with.err, "Error: \"agent step failed; see the last JSON line\"\n");
  EXPECT_TRUE(with.out.starts_with("{\"ok\":false,\"error\":\"no element matches \\\"Nope\\\"\"")) << with.out;
  EXPECT_EQ(std::count(with.out.begin(), with.out.end(), '\n'), 1);
  EXPECT_EQ(with.commands, sent);
  auto saved = k7_state::read_client_state_file(dir / "s.json");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->last_directory, "/proj");

  // An object without steps is refused before a step runs, so the output stays empty. The App had
  // already been built and had sent its first commands, which is why the list is the same as for a
  // good run.
  HeadlessRun bad = run_headless(dir, false, R"({"click":"Send"})");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "Error: \"agent script must be a JSON array of steps or {\\\"steps\\\": [...]}\"\n");
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.commands, sent);
}

}  // namespace
}  // namespace k7_app
