/*
 * Draws two fixed pictures of the app, the settings window and a set of menus, for a scene runner.
 * Each scene function only describes itself; the drawing starts when the runner calls its `run`.
 * That function builds one or more SceneApps, wraps the layout in the run's palette, repeats it
 * for a few frames on one driver and passes the last frame to `run.finish`, whose result becomes
 * the exit code. The Apps have to outlive the layout closures, which hold them by reference.
 */
#include "desktop/k7_app/scenes.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/settings.hpp"
#include "desktop/k7_app/sidebar.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/modal.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/menus.hpp"

namespace k7_app {

namespace {

// An App on channels no engine serves, with a few sessions listed.
struct SceneApp {
  // The far ends of both channels, kept so that the channels stay connected while the App lives.
  // Members are destroyed in reverse order, so `app` goes before them.
  std::optional<platform::Receiver<EngineCommand>> commands;
  std::optional<platform::Sender<k7_engine::EngineUpdate>> updates;
  std::unique_ptr<App> app;
  explicit SceneApp(std::string directory) {
    auto [command_tx, command_rx] = platform::make_channel<EngineCommand>();
    auto [update_tx, update_rx] = platform::make_channel<k7_engine::EngineUpdate>();
    commands.emplace(std::move(command_rx));
    updates.emplace(std::move(update_tx));
    app = std::make_unique<App>(std::move(command_tx), std::move(update_rx), std::move(directory));
    // Ids count from 0 and titles from 1: "ses_0" is "Session 1" and "ses_4" is "Session 5".
    for (int i = 0; i < 5; ++i) app->session_list.push_back({"ses_" + std::to_string(i), "Session " + std::to_string(i + 1)});
    // A scene starts no update check.
    app->updater.launch_worker = [](k7_updates::UpdateJob, platform::Sender<k7_updates::UpdateEvent>,
                                    k7_gui::RepaintHandle) {};
  }
};

int draw_settings(widgets::SceneRun& run) {
  int page = 0;
  if (const auto flag = run.flag("--page")) {
    const auto r = std::from_chars(flag->data(), flag->data() + flag->size(), page);
    // The whole text has to be the number: "3x" parses as 3 but stops before the x, and an empty
    // value sets `ec`. "-1" and "6" parse and then fail the range. The range also keeps the cast
    // to uint8_t below lossless.
    if (r.ec != std::errc() || r.ptr != flag->data() + flag->size() || page < 0 || page > 5) {
      *run.err << "Error: --page takes 0 to 5, not " << *flag << "\n";
      return 1;
    }
  }
  SceneApp s("/home/demo/quillmarsh");
  choose_settings_page(*s.app, static_cast<std::uint8_t>(page));
  auto d = run.driver();
  const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) { app_layout(*s.app, ctx); });
  k7_gui::FrameOutput last;
  // What one frame measures can be used by the next, so the layout runs four times and only the
  // last output is kept.
  for (int i = 0; i < 4; ++i) last = d->frame(layout);
  return run.finish(*d, last);
}

// `body` inside a menu's frame at `rect`.
void menu_at(k7_gui::GuiContext& ctx, std::string_view id, k7_gui::Rect rect, const std::function<void(k7_gui::Region&)>& body) {
  k7_gui::fixed_area(ctx, id, rect, [&] {
    widgets::FramePreset frame = widgets::menu_frame();
    widgets::FrameScope scope(frame, rect.width());
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 2.0f));
    k7_gui::Region region = k7_gui::current_region(ctx);
    // `rect` is left, top, right, bottom, so {16, 16, 256, 110} is 240 wide; the body gets that
    // less the frame's side margins.
    region.available.x = rect.width() - frame.inner_margin.left - frame.inner_margin.right;
    body(region);
    ImGui::PopStyleVar();
  });
}

int draw_menus(widgets::SceneRun& run) {
  // A client state file with three recent projects, in a folder of its own.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("k7-menus-scene-" + std::to_string(::getpid()));
  // The process id in the folder name keeps two runs at the same time apart.
  std::filesystem::create_directories(folder);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before load_client_state reads it.
  std::ofstream(folder / "state.json")
      << R"({"version":1,"projects":{},"last_directory":"/home/demo/quillmarsh",)"
         R"("recent_projects":["/home/demo/quillmarsh","/srv/garden","/home/demo/notes"],)"
         R"("appearance":{"preset":"quill_marsh","mode":"dark"},"team_chat":{"pinned":false,"floating_size":null}})"
         "\n";
  SceneApp with_store("/home/demo/quillmarsh");
  SceneApp without_store("/home/demo/quillmarsh");
  auto d = run.driver();
  // Only this App gets the state file; `without_store` stays without one, which is the difference
  // the two project menus show.
  load_client_state(*with_store.app, folder / "state.json", false, d->gui());
  const std::vector<widgets::ChoiceOption> options = {{"us-east-1", "us-east-1"}, {"eu-west-1", "eu-west-1"},
                                                      {"eu-south-1", "eu-south-1"}};
  // "eu-west-1" is among the options and "ap-south-2" is not, which gives the list with and
  // without a match.
  std::string matching = "eu-west-1", other = "ap-south-2";
  const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
    menu_at(ctx, "k7-scene-application-menu", {16, 16, 256, 110},
            [&](k7_gui::Region& r) { application_menu_items(*with_store.app, r); });
    menu_at(ctx, "k7-scene-project-menu", {280, 16, 600, 300},
            [&](k7_gui::Region& r) { project_menu_items(*with_store.app, r); });
    menu_at(ctx, "k7-scene-project-menu-no-store", {280, 250, 600, 690},
            [&](k7_gui::Region& r) { project_menu_items(*without_store.app, r); });
    menu_at(ctx, "k7-scene-options-match", {624, 16, 844, 140},
            [&](k7_gui::Region& r) { widgets::choice_options(r, options, matching); });
    menu_at(ctx, "k7-scene-options-no-match", {624, 160, 844, 284},
            [&](k7_gui::Region& r) { widgets::choice_options(r, options, other); });
  });
  k7_gui::FrameOutput last;
  for (int i = 0; i < 3; ++i) last = d->frame(layout);
  const int code = run.finish(*d, last);
  // The App that was given the state file goes before the folder does.
  with_store.app.reset();
  std::error_code ec;
  // With an error_code a failed removal neither throws nor changes the scene's result.
  std::filesystem::remove_all(folder, ec);
  return code;
}

}  // namespace

// The page range in the flag's text repeats the check in draw_settings, so the two have to change
// together.
widgets::Scene settings_scene() {
  return {.name = "settings",
          .summary = "the settings window over the main window, on one page",
          .size = {1280, 800},
          .flags = {{"--page", "N", "the page: 0 Providers, 1 Aspetto, 2 Chat del team, 3 Notifiche e suoni, "
                                    "4 Usage, 5 Experimental (default 0)"}},
          .run = draw_settings};
}

// The size has to hold the rectangles in draw_menus, which reach 844 across and 690 down.
widgets::Scene menus_scene() {
  return {.name = "menus",
          .summary = "the application menu, the project menu with and without recent projects, option lists",
          .size = {860, 700},
          .flags = {},
          .run = draw_menus};
}

}  // namespace k7_app
