// What a frame of the real window costs on this machine's renderer, against
// the floor: a bare SDL2 + OpenGL 3.3 window of the same size that only
// clears and swaps at the same rate. Run under an X server, in one go:
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/window_floor_bench [--seconds S] [--settle S]
//
// 1. floor: the bare window, 1280 x 800, cleared and swapped every 33 ms;
// 2. demo: quillmarsh-k7's window road, in process, against the fake
//    engine's demo (a busy session in the list, its spinner asking for a
//    repaint every 33 ms), left alone: after the settle time, the frames
//    drawn and the CPU time of the whole process (renderer threads included)
//    over the measured time.
// Prints, per phase, the CPU time a frame, the frames a second and the share
// of one core; then the ratio of the frames' costs. Goals: a demo frame at
// most 3 x a floor frame; the demo at rest at most 10 % of a core.
#include <sys/resource.h>
#include <unistd.h>

#include <SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "bench/process_cpu.hpp"
#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/startup.hpp"
#include "gui/k7_gui/window.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1280, kHeight = 800;
constexpr double kInterval = 1.0 / 30.0;  // the spinner's repaint interval

struct Phase {
  double cpu = 0, wall = 0;
  std::map<std::string, double> threads;  // CPU seconds in the measured time
  std::uint64_t frames = 0;
  double frame_ms() const { return frames ? 1000.0 * cpu / double(frames) : 0.0; }
  double core_percent() const { return wall > 0 ? 100.0 * cpu / wall : 0.0; }
  double rate() const { return wall > 0 ? double(frames) / wall : 0.0; }
};

void print(const char* name, const Phase& p) {
  std::printf("%-6s %7.3f ms CPU a frame, %5.1f frames/s, %6.2f %% of a core (%llu frames in %.1f s)\n", name,
              p.frame_ms(), p.rate(), p.core_percent(), static_cast<unsigned long long>(p.frames), p.wall);
  for (const auto& [thread, seconds] : p.threads)
    if (seconds > 0 && p.frames) std::printf("         %-16s %7.3f ms a frame\n", thread.c_str(), 1000.0 * seconds / double(p.frames));
}

// The bare window: what SDL, GL and the X server cost for a frame that
// draws nothing.
std::optional<Phase> floor_phase(double settle, double seconds) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return std::nullopt;
  }
  k7_gui::request_window_gl_attributes();
  SDL_Window* window = SDL_CreateWindow("floor", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!gl) {
    std::fprintf(stderr, "window: %s\n", SDL_GetError());
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return std::nullopt;
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(0);
  Phase p;
  std::uint64_t frames = 0;
  double next = k7_bench::steady_seconds();
  const double start = next + settle, end = start + seconds;
  double cpu0 = 0;
  for (bool measuring = false;;) {
    const double now = k7_bench::steady_seconds();
    if (!measuring && now >= start) {
      measuring = true;
      cpu0 = k7_bench::process_cpu_seconds();
      p.threads = k7_bench::thread_cpu_seconds();
      frames = 0;
    }
    if (now >= end) break;
    if (now < next) {
      SDL_WaitEventTimeout(nullptr, static_cast<int>((next - now) * 1000.0) + 1);
      for (SDL_Event e; SDL_PollEvent(&e);) {
      }
      continue;
    }
    next += kInterval;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.09f, 0.09f, 0.09f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    ++frames;
  }
  p.cpu = k7_bench::process_cpu_seconds() - cpu0;
  for (const auto& [thread, seconds_now] : k7_bench::thread_cpu_seconds()) p.threads[thread] = seconds_now - p.threads[thread];
  p.wall = seconds;
  p.frames = frames;
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return p;
}

// The program's window against the demo, left alone.
std::optional<Phase> demo_phase(double settle, double seconds) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("k7-window-floor-{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir / "project");
  std::ofstream(dir / "pw") << "floor-password\n";
  k7_fake_engine::FakeEngineOptions options;
  options.password = "floor-password";
  k7_fake_engine::FakeEngine fake(options);
  if (auto started = fake.start(); !started) {
    std::fprintf(stderr, "fake engine: %s\n", started.error().c_str());
    return std::nullopt;
  }
  k7_app::StartupEnv env;
  env.args = {"--endpoint", fake.origin(), "--password-file", (dir / "pw").string(), "--directory",
              (dir / "project").string(), "--state-file", (dir / "client-state.json").string()};
  env.out = &std::cout;
  env.err = &std::cerr;
  Phase p;
  std::optional<double> first, measured_from;
  double cpu0 = 0;
  std::uint64_t frames0 = 0;
  env.after_frame = [&](k7_app::App& app, k7_gui::WindowShell& window) {
    const double now = k7_bench::steady_seconds();
    if (!first) first = now;
    if (!measured_from && now >= *first + settle) {
      measured_from = now;
      cpu0 = k7_bench::process_cpu_seconds();
      p.threads = k7_bench::thread_cpu_seconds();
      frames0 = window.stats().frames;
    }
    if (measured_from && now >= *measured_from + seconds) {
      p.cpu = k7_bench::process_cpu_seconds() - cpu0;
      for (const auto& [thread, seconds_now] : k7_bench::thread_cpu_seconds()) p.threads[thread] = seconds_now - p.threads[thread];
      p.wall = now - *measured_from;
      p.frames = window.stats().frames - frames0;
      app.close_requested = true;
    }
  };
  const int status = k7_app::run_app_main(env);
  fake.stop();
  fs::remove_all(dir);
  if (status != 0 || !measured_from) return std::nullopt;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0, settle = 3.0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--settle" && i + 1 < argc) settle = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "Usage: window_floor_bench [--seconds S] [--settle S]\n");
      return 2;
    }
  }
  const auto floor = floor_phase(1.0, seconds);
  if (!floor) return 1;
  print("floor", *floor);
  const auto demo = demo_phase(settle, seconds);
  if (!demo) {
    std::fprintf(stderr, "the demo window did not run its measured time\n");
    return 1;
  }
  print("demo", *demo);
  std::printf("demo frame / floor frame: %.2f (goal <= 3); demo at rest: %.2f %% of a core (goal <= 10)\n",
              floor->frame_ms() > 0 ? demo->frame_ms() / floor->frame_ms() : 0.0, demo->core_percent());
  return 0;
}
