// Idle cost of a real window (run under an X server, e.g.
//   xvfb-run -a build/bench/gui_idle_bench [--seconds 10] [--spinner]):
// opens the self-test scene in a window, lets it settle, then measures CPU
// time and frames drawn over the given wall time. Idle goal: < 0.5 % of a
// core and 0 frames. With --spinner, one spinner animates at ~30 frames/s.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/selftest.hpp"
#include "gui/k7_gui/window.hpp"
#include "imgui.h"

namespace {

// Steps a real window until a deadline twice, first to let it settle and then to measure, and
// prints the growth in CPU time, wall time and drawn frames over the second stretch. The layout
// draws the scene and, on request, a spinner that asks for its own next frame. The exit status is
// 0 after a measurement, 1 if the window cannot open and 2 for bad arguments.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set. Its zero point is arbitrary, so
  // only differences between two readings mean anything.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0, settle = 1.0;
  bool spinner = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that takes a value matches only if another argument follows, so a trailing
    // "--seconds" ends in the usage message.
    if (a == "--spinner") spinner = true;
    else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--settle" && i + 1 < argc) settle = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "Usage: gui_idle_bench [--seconds S] [--settle S] [--spinner]\n");
      return 2;
    }
  }
  auto shell = k7_gui::WindowShell::open({.title = "idle", .size = {640, 400}, .position = k7_gui::Vec2{0, 0},
                                          .swap_interval = 0});
  if (!shell) {
    std::fprintf(stderr, "Error: %s\n", shell.error().c_str());
    return 1;
  }
  k7_gui::SelftestScene scene;
  auto layout = [&](k7_gui::GuiContext& ctx) {
    scene(ctx);
    if (spinner) {
      ImGui::SetNextWindowPos(ImVec2(560, 320));
      ImGui::SetNextWindowSize(ImVec2(60, 60));
      ImGui::Begin("spinner", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      // Four radians per second make a full turn in about 1.57 s. The remainder is taken in
      // double, so the angle keeps its precision as a float however long the window has been open.
      const float a = static_cast<float>(std::fmod(ctx.time() * 4.0, 2 * M_PI));
      std::vector<k7_gui::Vec2> arc;
      // Thirteen points 0.35 radians apart span 4.2 radians, about 241 degrees, which leaves a gap
      // that makes the turning visible. The centre (590, 350) is the middle of the 60 x 60 window.
      for (int i = 0; i <= 12; ++i) {
        float t = a + float(i) * 0.35f;
        arc.push_back({590 + 12 * std::cos(t), 350 + 12 * std::sin(t)});
      }
      k7_gui::Painter::current().polyline(arc, {2.0f, k7_gui::Color::from_rgb(200, 200, 255)});
      ImGui::End();
      // Each frame asks for the next one, so the request has to be repeated here for the animation
      // to go on.
      ctx.repaint()->request_after(1.0 / 30, "spinner");
    }
  };
  const k7_gui::Color clear = k7_gui::Color::from_rgb(0x16, 0x16, 0x16);
  // Passes the time left until the deadline to each step, so the value shrinks as the end comes
  // near. First frames and start-up work fall into this stretch.
  for (double end = wall_seconds() + settle; wall_seconds() < end;)
    (*shell)->step(layout, clear, end - wall_seconds());

  // The frame and CPU counts run from the start of the process, so these readings are subtracted
  // to leave out opening and settling.
  const auto frames0 = (*shell)->stats().frames;
  const double cpu0 = cpu_seconds(), wall0 = wall_seconds();
  for (double end = wall0 + seconds; wall_seconds() < end;) (*shell)->step(layout, clear, end - wall_seconds());
  // Uses the time that really passed, since the last step can end after the deadline. For example,
  // 0.05 s of CPU over 10 s prints as 0.5 %.
  const double wall = wall_seconds() - wall0, cpu = cpu_seconds() - cpu0;
  const auto frames = (*shell)->stats().frames - frames0;
  std::printf("%s: %.3f %% of a core, %llu frames in %.1f s (%.1f frames/s)\n", spinner ? "spinner" : "idle",
              100.0 * cpu / wall, static_cast<unsigned long long>(frames), wall, double(frames) / wall);
  return 0;
}
