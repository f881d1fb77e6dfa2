// Start-up of quillmarsh-k7, in process, against the fake engine, with a
// 2 MB client state file: from entering run_app_main to the first swap of
// the window (the shell closes after its first frame), split into its
// phases, and the headless road's time to its first layout.
//
//   xvfb-run -a build/bench/app_startup_bench [runs]
//
// Prints one line per phase: the median and the spread over the runs, in
// milliseconds. The window and GL set-up share is reported apart; on Mesa
// llvmpipe it alone takes most of the time.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/k7_state/client_state.hpp"
#include "desktop/k7_app/startup.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace fs = std::filesystem;

namespace {

// 50 projects x 40 drafts of 1 KB with their scroll entries (about 2 MB).
k7_state::ClientStateSnapshot big_state(const std::string& current) {
  k7_state::ClientStateSnapshot s;
  for (int p = 0; p < 50; ++p) {
    const std::string dir = p == 0 ? current : fmt::format("/home/user/projects/project-{:02}", p);
    k7_state::ProjectWorkspace ws;
    for (int d = 0; d < 40; ++d) {
      const std::string id = fmt::format("ses_{:012x}{:014}", p * 100 + d, d);
      ws.drafts[id] = std::string(1000, static_cast<char>('a' + d % 26));
      ws.tabs.push_back(id);
      ws.scroll[id] = {std::pair<std::string, float>{"msg_" + id, 12.5f}, 340.0f + d, d % 2 == 0};
    }
    ws.selected = ws.tabs.front();
    s.projects[dir] = std::move(ws);
    s.recent_projects.push_back(dir);
  }
  s.last_directory = current;
  return s;
}

struct Stat {
  double median, low, high;
};

Stat stat(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path dir = fs::temp_directory_path() / fmt::format("k7-startup-bench-{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir / "project");
  std::ofstream(dir / "pw") << "bench-password\n";
  const std::string project = (dir / "project").string();
  const fs::path state = dir / "client-state.json";

  k7_fake_engine::FakeEngineOptions fake_options;
  fake_options.password = "bench-password";
  k7_fake_engine::FakeEngine fake(fake_options);
  if (auto started = fake.start(); !started) {
    std::fprintf(stderr, "fake engine: %s\n", started.error().c_str());
    return 1;
  }

  std::vector<double> layout, args, icon, window, fonts, engine, client, rest, first, total, headless;
  for (int i = 0; i < runs; ++i) {
    if (auto saved = k7_state::save_client_state_file(state, big_state(project)); !saved) {
      std::fprintf(stderr, "state: %s\n", saved.error().c_str());
      return 1;
    }
    if (i == 0) std::printf("client state file: %.2f MB\n", fs::file_size(state) / 1e6);
    k7_app::StartupTimings t;
    k7_app::StartupEnv env;
    env.args = {"--endpoint", fake.origin(), "--password-file", (dir / "pw").string(), "--directory", project,
                "--state-file", state.string()};
    std::ostringstream out, err;
    env.out = &out;
    env.err = &err;
    env.max_frames = 1;
    env.timings = &t;
    if (const int code = k7_app::run_app_main(env); code != 0) {
      std::fprintf(stderr, "run_app_main: %d %s\n", code, err.str().c_str());
      return 1;
    }
    args.push_back(t.args);
    icon.push_back(t.icon);
    window.push_back(t.window);
    fonts.push_back(t.fonts);
    engine.push_back(t.engine);
    client.push_back(t.client_state);
    rest.push_back(t.creator_rest);
    first.push_back(t.first_frame);
    layout.push_back(t.first_layout);
    total.push_back(t.total);

    // The headless road to its first layout (the agent runner lays out one
    // frame before it reports that it is not built).
    k7_app::StartupTimings h;
    k7_app::StartupEnv henv = env;
    henv.args.insert(henv.args.end(), {"--agent", "-"});
    henv.timings = &h;
    std::ostringstream herr;
    henv.err = &herr;
    k7_app::run_app_main(henv);
    headless.push_back(h.headless_first_layout);
  }

  std::printf("runs: %d (median [min, max], ms)\n", runs);
  auto line = [](const char* name, const std::vector<double>& v) {
    const Stat s = stat(v);
    std::printf("  %-36s %8.2f  [%.2f, %.2f]\n", name, s.median, s.low, s.high);
  };
  line("arguments, password file, checks", args);
  line("window icon decode", icon);
  line("window and GL set-up", window);
  line("fonts and palette", fonts);
  line("engine threads", engine);
  line("client state (2 MB)", client);
  line("rest of the creator", rest);
  line("first frame (layout, render, swap)", first);
  line("  of which the layout", layout);
  line("total: run_app_main to first swap", total);
  std::vector<double> without_gl;
  for (std::size_t i = 0; i < total.size(); ++i) without_gl.push_back(total[i] - window[i]);
  line("total without window and GL set-up", without_gl);
  line("headless: run_app_main to first layout", headless);
  fake.stop();
  fs::remove_all(dir);
  return 0;
}
