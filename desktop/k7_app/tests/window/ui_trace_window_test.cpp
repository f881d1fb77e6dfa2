// The UI trace's automatic send on the real window against the fake engine
// (label "window"; run with xvfb-run): a new session, "hi" typed and sent,
// followed to its end; the trace's records and screenshots, and the window
// closing by itself three seconds after the reply ended.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/k7_fake_engine/command_routes.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_app {
namespace {

using namespace testing_support;

std::vector<k7_json::JsonValue> trace_records(const fs::path& path) {
  std::vector<k7_json::JsonValue> out;
  for (const std::string& line : k7_testing::read_lines(path)) {
    auto v = k7_json::parse_json(line);
    if (!v) {
      ADD_FAILURE() << "not JSON: " << line;
      continue;
    }
    out.push_back(std::move(*v));
  }
  return out;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777u) : 0u;
}

TEST(UiTraceWindow, AutomaticSendRunsToItsEndWithShotsAndClosesTheWindow) {
  const fs::path dir = scratch_dir();
  k7_fake_engine::FakeEngineOptions options;
  options.password = "pw";
  k7_fake_engine::FakeEngine engine(options);
  ASSERT_TRUE(engine.start());
  engine.commands().set_pace_ms(20);  // the reply at the program's pace: the window sees it busy
  write_file(dir / "pw", "pw\n");
  fs::create_directories(dir / "project");

  ::setenv("QUILLMARSH_UI_TRACE", (dir / "ui.jsonl").c_str(), 1);
  ::setenv("QUILLMARSH_UI_TRACE_SEND", "hi", 1);
  ::setenv("QUILLMARSH_UI_TRACE_SHOTS", (dir / "shots").c_str(), 1);
  StartupEnv env;
  env.args = {"--endpoint", engine.origin(), "--password-file", (dir / "pw").string(),
              "--directory", (dir / "project").string(), "--state-file", (dir / "client-state.json").string()};
  std::ostringstream out, err;
  env.out = &out;
  env.err = &err;
  std::optional<std::chrono::steady_clock::time_point> finished;
  env.after_frame = [&](App& app, k7_gui::WindowShell&) {
    const auto phase = app.ui_trace.send_phase();
    if (!finished && phase && phase->kind == k7_diagnostics::SendPhase::Kind::Finished)
      finished = std::chrono::steady_clock::now();
  };
  env.max_frames = 1'000'000;  // a guard only: the trace closes the window
  const int code = run_app_main(env);
  const auto ended = std::chrono::steady_clock::now();
  ::unsetenv("QUILLMARSH_UI_TRACE");
  ::unsetenv("QUILLMARSH_UI_TRACE_SEND");
  ::unsetenv("QUILLMARSH_UI_TRACE_SHOTS");
  engine.stop();
  EXPECT_EQ(code, 0) << err.str();

  const std::vector<k7_json::JsonValue> records = trace_records(dir / "ui.jsonl");
  std::vector<std::string> phases;
  std::size_t layouts = 0, actions = 0;
  std::vector<std::string> shots;
  for (const auto& r : records) {
    const std::string kind(r.get("kind").as_string().value_or(""));
    if (kind == "send") phases.emplace_back(r.get("phase").as_string().value_or("?"));
    if (kind == "action") ++actions;
    if (kind != "layout") continue;
    ++layouts;
    if (auto shot = r.get("shot").as_string()) {
      // Named after the shots taken so far and the record's own seq.
      const std::string want =
          fmt::format("{:04}-layout-{}.png", shots.size() + 1, r.get("seq").as_unsigned().value_or(0));
      EXPECT_EQ(*shot, want);
      shots.emplace_back(*shot);
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"Created", "Typing(0)", "Typing(1)", "Typing(2)", "Sent", "Running",
                                              "Finished"}));
  EXPECT_GT(layouts, 0u);
  EXPECT_GT(actions, 0u);
  ASSERT_FALSE(shots.empty());
  EXPECT_TRUE(shots.front().starts_with("0001-layout-")) << shots.front();
  // The last one may still have been in flight when the window closed.
  for (std::size_t i = 0; i + 1 < shots.size(); ++i) EXPECT_TRUE(fs::is_regular_file(dir / "shots" / shots[i])) << shots[i];
  EXPECT_TRUE(fs::is_regular_file(dir / "shots" / shots.front()));
  EXPECT_EQ(mode_of(dir / "ui.jsonl"), 0600u);
  EXPECT_EQ(mode_of(dir / "shots"), 0700u);

  // Closed by itself three seconds after the reply ended (the frames come
  // at least every 250 ms while the trace waits).
  ASSERT_TRUE(finished);
  const double after = std::chrono::duration<double>(ended - *finished).count();
  EXPECT_GE(after, 2.9);
  EXPECT_LT(after, 10.0);
}

}  // namespace
}  // namespace k7_app
