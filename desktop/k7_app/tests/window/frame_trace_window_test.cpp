// The frame trace's whole script on the real window (label "window"; run
// with xvfb-run): four phase summaries with the GL adapter, raw lines with
// the tag, and the window closing by itself.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_app {
namespace {

using namespace testing_support;

TEST(FrameTraceWindow, TwentyTwoSecondScriptClosesTheWindow) {
  const fs::path dir = scratch_dir();
  write_file(dir / "pw", "pw\n");
  ::setenv("QUILLMARSH_FRAME_TRACE", (dir / "ft.jsonl").c_str(), 1);
  ::setenv("QUILLMARSH_FRAME_TRACE_RAW", (dir / "raw.jsonl").c_str(), 1);
  StartupEnv env;
  env.args = {"--endpoint",  "http://127.0.0.1:9", "--password-file", (dir / "pw").string(),
              "--directory", "/proj",              "--state-file",    (dir / "client-state.json").string()};
  std::ostringstream out, err;
  env.out = &out;
  env.err = &err;
  std::optional<k7_app_testing::FakeWorker> worker;
  env.start_engine = [&](std::shared_ptr<k7_engine::RepaintSink>, k7_engine::EngineConfig) {
    auto ends = k7_app_testing::FakeWorker::make();
    worker = std::move(ends.worker);
    return k7_engine::EngineHandles{std::move(ends.commands), std::move(ends.updates)};
  };
  std::uint64_t frames = 0;
  env.after_frame = [&](App&, k7_gui::WindowShell&) { ++frames; };
  env.max_frames = 1'000'000;  // a guard only: the trace closes the window
  const int code = run_app_main(env);
  ::unsetenv("QUILLMARSH_FRAME_TRACE");
  ::unsetenv("QUILLMARSH_FRAME_TRACE_RAW");
  EXPECT_EQ(code, 0) << err.str();

  const auto summaries = k7_testing::read_lines(dir / "ft.jsonl");
  ASSERT_EQ(summaries.size(), 4u);
  const char* names[] = {"up", "down", "up", "down"};
  std::uint64_t recorded = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = k7_json::parse_json(summaries[i]);
    ASSERT_TRUE(v) << summaries[i];
    EXPECT_EQ(v->get("phase").as_string(), names[i]);
    EXPECT_TRUE(v->get("adapter").as_string().value_or("").starts_with("Gl ")) << summaries[i];
    EXPECT_EQ(v->get("fullscreen").as_bool(), false);
    EXPECT_GT(v->get("frames").as_unsigned().value_or(0), 0u);
    recorded += v->get("frames").as_unsigned().value_or(0);
  }
  const auto raw = k7_testing::read_lines(dir / "raw.jsonl");
  EXPECT_EQ(raw.size(), recorded);  // one raw line per interval of the phases
  ASSERT_FALSE(raw.empty());
  auto first = k7_json::parse_json(raw.front());
  ASSERT_TRUE(first) << raw.front();
  EXPECT_TRUE(first->get("tag").get("messages").as_unsigned().has_value()) << raw.front();
  EXPECT_GT(frames, recorded);
}

}  // namespace
}  // namespace k7_app
