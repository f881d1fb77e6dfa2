// The headless agent over its fixture screen: idle frames (layout alone, and
// with the node list and painted texts on), building the node list, a
// default snapshot (draw and read-back, then PNG encoding), `find` over a
// 2,000-node tree, and start-up to the first line of a one-step script.
//
//   build/bench/agent_bench --benchmark_filter=Idle
//
// BM_AppAgentTenMinutes runs the desktop program's own headless road the
// same way against an idle fake engine.
//
// Goals: >= 2,000 idle frames/s with the node list on (so 600 s of
// simulated time take <= 18 s); a default snap <= 1 s; find <= 1 ms.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "desktop/k7_agent/agent.hpp"
#include "desktop/k7_app/startup.hpp"
#include "testing/k7_agent_fixture/fixture.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace {

struct FixtureRun {
  k7_gui::HeadlessDriver gui{{.size = {1280, 800}, .pixels_per_point = 2.0f, .start_time = 0.0, .nodes = true}};
  k7_agent_fixture::FixtureScreen screen;
  k7_agent::FrameStep step = [this](k7_gui::GuiContext& ctx) { screen(ctx); };
  k7_agent::AgentDriver d;
  explicit FixtureRun(bool renderer = false) {
    k7_agent_fixture::install(gui.gui());
    d = k7_agent::agent_offscreen_renderer(gui, renderer);
    k7_agent::agent_run_frame(d, {}, step);
  }
};

// One idle frame as the agent runs it: layout, node list and painted texts.
void BM_IdleFrameNodesOn(benchmark::State& state) {
  FixtureRun run;
  for (auto _ : state) k7_agent::agent_run_frame(run.d, {}, run.step);
  state.SetItemsProcessed(state.iterations());
  state.counters["nodes"] = static_cast<double>(run.d.last_output->nodes.size());
  state.counters["texts"] = static_cast<double>(run.d.last_output->texts.size());
}
BENCHMARK(BM_IdleFrameNodesOn);

// The same frame with the node list (and so the painted texts) off: layout alone.
void BM_IdleFrameLayoutOnly(benchmark::State& state) {
  FixtureRun run;
  run.gui.gui().set_nodes_enabled(false);
  for (auto _ : state) k7_agent::agent_run_frame(run.d, {}, run.step);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdleFrameLayoutOnly);

// Building the agent's node list from the last frame (what every query does).
void BM_CollectNodes(benchmark::State& state) {
  FixtureRun run;
  const bool texts = state.range(0) != 0;
  std::size_t n = 0;
  for (auto _ : state) {
    auto list = k7_agent::agent_collect_nodes(run.d, true, texts);
    n = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_CollectNodes)->Arg(0)->Arg(1)->ArgName("texts");

// `advance_ms` 600000: 36,000 idle frames.
void BM_AdvanceTenMinutes(benchmark::State& state) {
  FixtureRun run;
  const auto step = k7_json::parse_json(R"({"advance_ms":600000})").value();
  for (auto _ : state) benchmark::DoNotOptimize(k7_agent::agent_step(run.d, 0, step, run.step));
  state.SetItemsProcessed(state.iterations() * 36000);
}
BENCHMARK(BM_AdvanceTenMinutes)->Iterations(1)->Unit(benchmark::kSecond);

// A default snapshot (2560 x 1600): draw and read back ...
void BM_SnapDrawAndReadBack(benchmark::State& state) {
  FixtureRun run(true);
  if (!run.d.renderer) {
    state.SkipWithError(run.d.renderer_error.c_str());
    return;
  }
  for (auto _ : state) {
    auto image = k7_agent::agent_snapshot_readback(run.d);
    if (!image) state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_SnapDrawAndReadBack)->Unit(benchmark::kMillisecond)->Iterations(10);

// ... and encode it as PNG to a file.
void BM_SnapEncodePng(benchmark::State& state) {
  FixtureRun run(true);
  auto image = run.d.renderer ? k7_agent::agent_snapshot_readback(run.d)
                              : std::expected<k7_agent::SnapshotImage, std::string>(std::unexpected(run.d.renderer_error));
  if (!image) {
    state.SkipWithError(image.error().c_str());
    return;
  }
  const std::string path = "/tmp/k7-agent-bench-snap.png";
  for (auto _ : state) {
    auto ok = k7_agent::agent_write_image(path, *image);
    if (!ok) state.SkipWithError(ok.error().c_str());
  }
  ::unlink(path.c_str());
}
BENCHMARK(BM_SnapEncodePng)->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole snap step (draw, read-back, encoding, file).
void BM_SnapStep(benchmark::State& state) {
  FixtureRun run(true);
  const auto step = k7_json::parse_json(R"({"snap":"/tmp/k7-agent-bench-step.png"})").value();
  for (auto _ : state) benchmark::DoNotOptimize(k7_agent::agent_step(run.d, 0, step, run.step));
  ::unlink("/tmp/k7-agent-bench-step.png");
}
BENCHMARK(BM_SnapStep)->Unit(benchmark::kMillisecond)->Iterations(5);

// `find` over a tree of 2,000 nodes (a window of 1,999 labelled buttons).
void BM_Find2000Nodes(benchmark::State& state) {
  k7_gui::HeadlessDriver gui;
  k7_agent::AgentDriver d = k7_agent::agent_offscreen_renderer(gui, false);
  k7_gui::FrameOutput out;
  const k7_gui::Id root = k7_gui::GuiContext::root_id();
  out.nodes.push_back({root, {}, k7_gui::Role::Window, "Quillmarsh", "", false, {}, false, {0, 0, 1280, 800},
                       k7_gui::Rect{0, 0, 1280, 800}, k7_gui::kActionNone});
  for (int i = 1; i < 2000; ++i) {
    k7_gui::AccessNode n;
    n.id = k7_gui::Id{static_cast<std::uint64_t>(i) * 7919};
    n.parent = root;
    n.role = k7_gui::Role::Button;
    n.label = "Node " + std::to_string(i);
    const float y = static_cast<float>(i % 28) * 28.0f;
    n.rect = {16, y, 200, y + 24};
    n.clip = k7_gui::Rect{0, 0, 1280, 800};
    n.actions = k7_gui::kActionClick | k7_gui::kActionFocus;
    out.nodes.push_back(std::move(n));
  }
  d.last_output = std::move(out);
  const auto step = k7_json::parse_json(R"({"find":{"label":"Node 1999"}})").value();
  for (auto _ : state) {
    auto line = k7_agent::agent_execute_verb(d, "find", step.get("find"), step, {});
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_Find2000Nodes)->Unit(benchmark::kMicrosecond);

// From nothing to the first result line of a one-step script: context,
// fonts, palette, the initial frame and one `find` (no renderer).
void BM_StartToFirstLine(benchmark::State& state) {
  const std::string script = "/tmp/k7-agent-bench-script.json";
  {
    const int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string text = R"([{"find":"Send"}])";
    benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
    ::close(fd);
  }
  const int sink = ::open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    k7_gui::HeadlessDriver gui({.size = {1280, 800}, .pixels_per_point = 2.0f, .start_time = 0.0, .nodes = true});
    k7_agent_fixture::install(gui.gui());
    k7_agent_fixture::FixtureScreen screen;
    auto r = k7_agent::run_agent_script(gui, script, std::ref(screen), {0, sink});
    if (!r || !*r) state.SkipWithError("the script failed");
  }
  ::close(sink);
  ::unlink(script.c_str());
}
BENCHMARK(BM_StartToFirstLine)->Unit(benchmark::kMillisecond)->Iterations(5);

// quillmarsh-k7 --agent against the idle fake engine, in process: start-up,
// then `advance_ms` 600000 (36,000 frames of the application core's frame:
// layout, the engine-update pump, node list and painted texts).
void BM_AppAgentTenMinutes(benchmark::State& state) {
  k7_fake_engine::FakeEngineOptions options;
  options.password = "bench";
  k7_fake_engine::FakeEngine fake(std::move(options));
  if (!fake.start()) {
    state.SkipWithError("the fake engine did not start");
    return;
  }
  const std::string dir = "/tmp/k7-agent-bench-app";
  ::mkdir(dir.c_str(), 0755);
  const std::string pw = dir + "/pw", script = dir + "/script.json";
  for (const auto& [path, text] : {std::pair{pw, std::string("bench\n")},
                                   std::pair{script, std::string(R"([{"advance_ms":600000}])")}}) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
    ::close(fd);
  }
  const int sink = ::open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    k7_app::StartupEnv env;
    env.args = {"--endpoint", fake.origin(), "--password-file", pw, "--directory", dir, "--agent", script};
    env.agent_io = {-1, sink};
    if (k7_app::run_app_main(env) != 0) state.SkipWithError("the agent run failed");
  }
  ::close(sink);
  state.SetItemsProcessed(state.iterations() * 36000);
}
BENCHMARK(BM_AppAgentTenMinutes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
