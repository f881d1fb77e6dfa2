// The team chat at rest in the real window, beside the same window with the
// chat closed. Run under an X server:
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/chat_idle_bench [--seconds S] [--settle S]
//
// Each phase runs quillmarsh-k7's window road in process against the fake
// engine's demo (no session running, so nothing animates) and the fake chat
// service, signed in and quiet; after the settle time (default 5 s: the
// chat's previews load in the first seconds) it counts the frames drawn
// and the CPU time of the whole process, both fakes included, over the
// measured time:
//   closed   the chat closed;
//   open     the floating chat open on #generale.
// Goals: no frame with the chat open and nothing arriving; its CPU within
// 0.1 % of a core of the window with the chat closed.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bench/process_cpu.hpp"
#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/startup.hpp"
#include "gui/k7_gui/window.hpp"
#include "testing/k7_fake_chat/fake_chat.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace {

namespace fs = std::filesystem;

struct Rest {
  double cpu = 0, wall = 0;
  std::uint64_t frames = 0;
  bool chat_shown = false;
  double core_percent() const { return wall > 0 ? 100.0 * cpu / wall : 0.0; }
};

std::optional<Rest> rest_phase(bool chat_open, double settle, double seconds) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("k7-chat-idle-{}-{}", ::getpid(), chat_open);
  fs::remove_all(dir);
  fs::create_directories(dir / "project");
  std::ofstream(dir / "pw") << "idle-password\n";
  k7_fake_engine::FakeEngineOptions engine_options;
  engine_options.password = "idle-password";
  engine_options.scenario.active_sessions.clear();  // no spinner
  k7_fake_engine::FakeEngine engine(engine_options);
  k7_fake_chat::FakeChatOptions chat_options;
  chat_options.files = dir / "chat-files";
  chat_options.signed_in = true;
  k7_fake_chat::FakeChat chat(chat_options);
  if (auto started = engine.start(); !started) {
    std::fprintf(stderr, "fake engine: %s\n", started.error().c_str());
    return std::nullopt;
  }
  if (auto started = chat.start(); !started) {
    std::fprintf(stderr, "fake chat: %s\n", started.error().c_str());
    return std::nullopt;
  }
  ::setenv("QUILLMARSH_CHAT_ENDPOINT", chat.origin().c_str(), 1);
  k7_app::StartupEnv env;
  env.args = {"--endpoint", engine.origin(), "--password-file", (dir / "pw").string(), "--directory",
              (dir / "project").string(), "--state-file", (dir / "client-state.json").string()};
  env.out = &std::cout;
  env.err = &std::cerr;
  Rest r;
  std::optional<double> first, measured_from;
  double cpu0 = 0;
  std::uint64_t frames0 = 0;
  env.after_frame = [&](k7_app::App& app, k7_gui::WindowShell& window) {
    const double now = k7_bench::steady_seconds();
    if (!first) {
      first = now;
      app.team_chat_open = chat_open;
      // At rest nothing draws a frame: the measured time begins and ends
      // with frames asked for now (the last one is not counted).
      window.gui().repaint()->request_after(settle, "idle bench: measure");
      window.gui().repaint()->request_after(settle + seconds + 0.25, "idle bench: end");
    }
    if (!measured_from && now >= *first + settle) {
      measured_from = now;
      cpu0 = k7_bench::process_cpu_seconds();
      frames0 = window.stats().frames;
      r.chat_shown = app.team_chat_open && app.team_chat.snapshot()->auth == "signed_in";
    }
    if (measured_from && now >= *measured_from + seconds) {
      r.cpu = k7_bench::process_cpu_seconds() - cpu0;
      r.wall = now - *measured_from;
      r.frames = window.stats().frames - frames0 - 1;
      app.close_requested = true;
    }
  };
  const int status = k7_app::run_app_main(env);
  ::unsetenv("QUILLMARSH_CHAT_ENDPOINT");
  chat.stop();
  engine.stop();
  fs::remove_all(dir);
  if (status != 0 || !measured_from) return std::nullopt;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0, settle = 5.0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--settle" && i + 1 < argc) settle = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "Usage: chat_idle_bench [--seconds S] [--settle S]\n");
      return 2;
    }
  }
  std::optional<Rest> phases[2];
  for (const bool open : {false, true}) {
    phases[open] = rest_phase(open, settle, seconds);
    if (!phases[open]) {
      std::fprintf(stderr, "the window did not run its measured time\n");
      return 1;
    }
    std::printf("%-6s %6.3f %% of a core, %llu frames in %.1f s%s\n", open ? "open" : "closed",
                phases[open]->core_percent(), static_cast<unsigned long long>(phases[open]->frames),
                phases[open]->wall, open && !phases[open]->chat_shown ? " (the chat was not signed in)" : "");
  }
  std::printf("open - closed: %+.3f %% of a core (goal within 0.1); frames with the chat open: %llu (goal 0)\n",
              phases[1]->core_percent() - phases[0]->core_percent(),
              static_cast<unsigned long long>(phases[1]->frames));
  return 0;
}
