// widgets scene runner: the `--scene NAME` part of k7-gui-selftest. Each
// scene is one row of a table the program holds: a name, a default size in
// points, flags of its own, and a function that draws it headless. The
// common flags are spelled as k7-render-markdown's:
//
//   k7-gui-selftest --scene NAME --png OUT [--nodes OUT] [--width W] [--height H]
//                   [--theme dark|light] [the scene's own flags]
//
// Flags come in any order. An unknown scene, an unknown flag or a bad value
// prints the reason and the usage on stderr and exits 2; a drawing or
// writing failure exits 1 with "Error: ..." on stderr.
//
//   widgets::Scene s{.name = "files", .summary = "...", .size = {320, 640},
//                    .flags = {{"--dir", "DIR", "the folder shown"}},
//                    .run = [](widgets::SceneRun& run) {
//                      auto d = run.driver();
//                      ... d->frame(run.with_palette(layout)) ...
//                      return run.finish(*d, last_frame);
//                    }};
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/headless.hpp"

namespace widgets {

// One flag of a scene's own.
struct SceneFlag {
  std::string name;   // "--dir"
  std::string value;  // what it takes, for the usage ("DIR"); empty: a switch
  std::string help;
};

// What the command line asked of a scene, and the helpers to draw it.
struct SceneRun {
  std::string png;    // never empty
  std::string nodes;  // empty: no nodes file
  k7_gui::Vec2 size;  // points: the scene's default unless --width/--height
  bool dark = true;
  // The scene's own flags in command-line order; a switch has "".
  std::vector<std::pair<std::string, std::string>> flags;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  void (*install_fonts)(k7_gui::GuiContext&) = nullptr;

  // The last value given for `name` (nullopt when not given).
  std::optional<std::string> flag(std::string_view name) const;
  // A headless driver of the asked size (nodes on, focused), fonts installed.
  std::unique_ptr<k7_gui::HeadlessDriver> driver() const;
  // `layout` with the asked theme's palette installed first.
  std::function<void(k7_gui::GuiContext&)> with_palette(std::function<void(k7_gui::GuiContext&)> layout) const;
  // Writes the PNG of the driver's last frame and, when asked, `last`'s
  // nodes; the exit code (1 with "Error: ..." on err).
  int finish(k7_gui::HeadlessDriver& driver, const k7_gui::FrameOutput& last) const;
};

struct Scene {
  std::string name;
  std::string summary;  // one line for the usage
  k7_gui::Vec2 size;    // default size in points
  std::vector<SceneFlag> flags;
  std::function<int(SceneRun&)> run;
};

// True when `args` ask for a scene (hold "--scene").
bool wants_scene(std::span<const std::string_view> args);

// The usage of the scene flags and every scene of `scenes`.
std::string scenes_usage(std::span<const Scene> scenes);

// Parses `args` (the program's arguments, "--scene NAME" among them) against
// `scenes` and runs the scene; the exit code.
int run_scene_command(std::span<const Scene> scenes, std::span<const std::string_view> args, std::ostream& out,
                      std::ostream& err, void (*install_fonts)(k7_gui::GuiContext&));

}  // namespace widgets
