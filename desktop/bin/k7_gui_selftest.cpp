// k7-gui-selftest: renders the GUI layer's self-test scene offscreen (no
// DISPLAY needed) and writes its PNG and accessibility nodes; --gallery
// renders the UI kit's gallery instead; --scene NAME renders one scene of the
// table below (timeline/ui/widgets/scene_runner.hpp gives the flags).
// Usage: gui/k7_gui/selftest.hpp.
#include <iostream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_agent/agent.hpp"
#include "desktop/k7_chat_scene/chat_scene.hpp"
#include "desktop/k7_diagnostics/ui_trace_scene.hpp"
#include "desktop/k7_files/scenes.hpp"
#include "desktop/k7_terminal/scenes.hpp"
#include "desktop/k7_app/scenes.hpp"
#include "desktop/k7_updates/scenes.hpp"
#include "desktop/k7_usage_page/usage_scenes.hpp"
#include "gui/k7_gui/selftest.hpp"
#include "testing/k7_agent_fixture/fixture.hpp"
#include "testing/k7_fake_engine/usage_data.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/scene_runner.hpp"
#include "timeline/ui/widgets/widget_gallery.hpp"

namespace {

// --agent SCRIPT|-: the agent runner over the fixture screen, with the exit
// codes and error lines of `quillmarsh-k7 --agent`.
int run_fixture_agent(std::span<const std::string_view> args) {
  if (args.size() < 2) {
    std::cerr << k7_agent::error_line("Missing --agent script (a JSON file, or - for stdin)");
    return 1;
  }
  if (args.size() > 2) {
    std::cerr << "Usage: k7-gui-selftest --agent SCRIPT.json|-\n";
    return 2;
  }
  k7_gui::HeadlessDriver gui({.size = {1280, 800}, .pixels_per_point = 2.0f, .start_time = 0.0, .nodes = true});
  k7_agent_fixture::install(gui.gui());
  k7_agent_fixture::FixtureScreen screen;
  const auto outcome = k7_agent::run_agent_script(gui, args[1], std::ref(screen));
  if (outcome && *outcome) return 0;
  std::cerr << k7_agent::error_line(outcome ? "agent step failed; see the last JSON line" : outcome.error());
  return 1;
}

// The scenes, one row each: name, summary, default size in points, the
// scene's own flags, and its drawing.
std::vector<widgets::Scene> scene_table() {
  std::vector<widgets::Scene> scenes;
  scenes.push_back({.name = "selftest",
                    .summary = "the GUI layer's self-test: one of each basic widget",
                    .size = {480, 320},
                    .flags = {},
                    .run = [](widgets::SceneRun& run) {
                      auto d = run.driver();
                      k7_gui::SelftestScene scene;
                      const auto layout = run.with_palette(std::ref(scene));
                      k7_gui::FrameOutput last;
                      for (int i = 0; i < 2; ++i) last = d->frame(layout);  // the second sees the first's sizes
                      return run.finish(*d, last);
                    }});
  scenes.push_back(k7_files::files_scene());
  scenes.push_back(k7_files::search_scene());
  scenes.push_back(k7_files::viewer_scene());
  // A year of the fake engine's demo data, as the engine would answer.
  scenes.push_back(k7_usage_page::usage_scene([](std::int64_t now_ms) {
    const k7_fake_engine::UsageData year{.seed = 7, .days = 365};
    const k7_fake_engine::UsageQuery query{.now_ms = now_ms};
    return k7_json::JsonValue::object({{"stats", k7_fake_engine::usage_stats_data(year, query, true)},
                                       {"usage", k7_fake_engine::usage_breakdown_data(year, query)}});
  }));
  scenes.push_back(k7_usage_page::context_usage_scene());
  scenes.push_back(k7_terminal::terminal_panel_scene());
  scenes.push_back(k7_updates::update_dialog_scene());
  scenes.push_back(k7_app::settings_scene());
  scenes.push_back(k7_app::menus_scene());
  scenes.push_back(k7_chat_scene::chat_scene());
  scenes.push_back(k7_diagnostics::ui_trace_hud_scene());
  return scenes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // The gallery: the palette page, then every widget in its states, as one
  // PNG, and the widgets' nodes.
  const auto gallery = [](const std::string& png, const std::optional<std::string>& nodes, std::ostream& err) {
    return widgets::run_gallery(png, nodes, err, fonts::install_fonts);
  };
  if (!args.empty() && args[0] == "--agent") return run_fixture_agent(args);
  const std::vector<widgets::Scene> scenes = scene_table();
  for (std::string_view a : args) {
    if (a == "-h" || a == "--help") {
      const int code = k7_gui::run_selftest(args, std::cout, std::cerr);
      std::cout << "\n" << widgets::scenes_usage(scenes);
      return code;
    }
  }
  if (widgets::wants_scene(args)) return widgets::run_scene_command(scenes, args, std::cout, std::cerr, fonts::install_fonts);
  return k7_gui::run_selftest(args, std::cout, std::cerr, fonts::install_fonts, gallery);
}
