/*
 * Turns a command line into one headless picture. run_scene_command reads the arguments twice,
 * first to find the scene's row and then to fill a SceneRun, and calls the row's function with it.
 * That function is expected to take a driver, wrap its layout with the palette, draw its frames
 * and pass the last one to finish, whose exit code travels back to the caller. Bad arguments
 * return 2 before the scene runs.
 */
#include "timeline/ui/widgets/scene_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/offscreen.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace widgets {

namespace {

constexpr float kMaxSceneSide = 8192.0f;  // the largest offscreen picture side, in points

constexpr const char* kSceneUsage =
    "k7-gui-selftest --scene NAME --png OUT [--nodes OUT] [--width W] [--height H]\n"
    "                [--theme dark|light] [the scene's own flags]\n"
    "  --png OUT          the scene's frame as PNG (no display needed)\n"
    "  --nodes OUT        the frame's accessibility nodes as JSON\n"
    "  --width W          the picture's width in points (default: the scene's)\n"
    "  --height H         the picture's height in points (default: the scene's)\n"
    "  --theme dark|light palette of the colours (default dark)\n";

// The whole text must be the number: 640 passes, while 640px stops before the end and 8193 is
// above the limit. The caller's value may already be overwritten when this returns false.
bool parse_side(std::string_view s, float& v) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(v) && v >= 1.0f && v <= kMaxSceneSide;
}

}  // namespace

// Reading to the end lets a later value win, so --dir a --dir b gives b. A switch that was given
// yields an empty string, not nullopt, so test for presence rather than for text.
std::optional<std::string> SceneRun::flag(std::string_view name) const {
  std::optional<std::string> v;
  for (const auto& [k, value] : flags)
    if (k == name) v = value;
  return v;
}

std::unique_ptr<k7_gui::HeadlessDriver> SceneRun::driver() const {
  auto d = std::make_unique<k7_gui::HeadlessDriver>(k7_gui::HeadlessOptions{.size = size, .nodes = true});
  if (install_fonts) install_fonts(d->gui());
  d->gui().viewport().focused = true;
  return d;
}

std::function<void(k7_gui::GuiContext&)> SceneRun::with_palette(
    std::function<void(k7_gui::GuiContext&)> layout) const {
  // The closure owns the layout and a copy of the mode, so it does not refer back to this
  // SceneRun.
  return [layout = std::move(layout), mode = dark ? kModeDark : kModeLight](k7_gui::GuiContext& ctx) {
    install_palette(ctx, mode, 0);
    layout(ctx);
  };
}

int SceneRun::finish(k7_gui::HeadlessDriver& d, const k7_gui::FrameOutput& last) const {
  auto image = d.pixels(palette_for_theme(0, dark).surface);
  if (!image) {
    *err << "Error: cannot draw offscreen: " << image.error() << "\n";
    return 1;
  }
  if (auto w = k7_gui::write_png(*image, png); !w) {
    *err << "Error: cannot write " << png << ": " << w.error() << "\n";
    return 1;
  }
  if (!nodes.empty()) {
    std::ofstream f(nodes, std::ios::binary);
    f << k7_gui::nodes_to_json(last.nodes) << "\n";
    // Closing flushes the buffer, so the test below catches a late write failure as well as a
    // failed open. The PNG is already written by then.
    f.close();
    if (!f) {
      *err << "Error: cannot write " << nodes << "\n";
      return 1;
    }
  }
  return 0;
}

bool wants_scene(std::span<const std::string_view> args) {
  return std::find(args.begin(), args.end(), std::string_view("--scene")) != args.end();
}

std::string scenes_usage(std::span<const Scene> scenes) {
  std::string out = kSceneUsage;
  out += "Scenes:\n";
  for (const Scene& s : scenes) {
    out += fmt::format("  {:<18} {} ({} x {} points)\n", s.name, s.summary, s.size.x, s.size.y);
    for (const SceneFlag& f : s.flags) {
      const std::string spelled = f.value.empty() ? f.name : f.name + " " + f.value;
      out += fmt::format("    {:<20} {}\n", spelled, f.help);
    }
  }
  return out;
}

int run_scene_command(std::span<const Scene> scenes, std::span<const std::string_view> args, std::ostream& out,
                      std::ostream& err, void (*install_fonts)(k7_gui::GuiContext&)) {
  const auto usage_error = [&](const std::string& what) {
    err << "k7-gui-selftest: " << what << "\n" << scenes_usage(scenes);
    return 2;
  };
  // The scene first: its own flags decide how the rest reads.
  const Scene* scene = nullptr;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--scene") continue;
    if (i + 1 >= args.size()) return usage_error("--scene takes a name");
    if (scene) return usage_error("--scene given twice");
    const std::string_view name = args[i + 1];
    const auto it = std::find_if(scenes.begin(), scenes.end(), [&](const Scene& s) { return s.name == name; });
    if (it == scenes.end()) return usage_error(fmt::format("unknown scene {}", name));
    scene = &*it;
  }
  if (!scene) return usage_error("--scene takes a name");
  SceneRun run;
  // The scene's defaults go in before the second reading, so --width alone keeps the default
  // height.
  run.size = scene->size;
  run.out = &out;
  run.err = &err;
  run.install_fonts = install_fonts;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Stepping i here makes the loop pass over the value; with no argument left, v and i stay as
    // they were.
    const auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = std::string(args[++i]);
      return true;
    };
    std::string v;
    if (a == "--scene") {
      ++i;
    } else if (a == "--png") {
      if (!value(run.png) || run.png.empty()) return usage_error("--png takes a file");
    } else if (a == "--nodes") {
      if (!value(run.nodes) || run.nodes.empty()) return usage_error("--nodes takes a file");
    } else if (a == "--width") {
      if (!value(v) || !parse_side(v, run.size.x)) return usage_error("--width takes a number of points from 1 to 8192");
    } else if (a == "--height") {
      if (!value(v) || !parse_side(v, run.size.y)) return usage_error("--height takes a number of points from 1 to 8192");
    } else if (a == "--theme") {
      if (!value(v) || (v != "light" && v != "dark")) return usage_error("--theme takes light or dark");
      run.dark = v == "dark";
    } else {
      // Common flags are matched first, so a scene's own flag with one of their names would never
      // get here.
      const auto f = std::find_if(scene->flags.begin(), scene->flags.end(), [&](const SceneFlag& s) { return s.name == a; });
      if (f == scene->flags.end())
        return usage_error(fmt::format("unknown option {} for the scene {}", a, scene->name));
      // A switch leaves i alone and is stored with an empty string; --dir src, for a flag that
      // takes DIR, is stored as that pair.
      if (!f->value.empty() && !value(v)) return usage_error(fmt::format("{} takes {}", a, f->value));
      run.flags.emplace_back(std::string(a), f->value.empty() ? std::string() : v);
    }
  }
  // This has to wait for the end of the loop, since --png may come last.
  if (run.png.empty()) return usage_error("--scene needs --png OUT");
  return scene->run(run);
}

}  // namespace widgets
