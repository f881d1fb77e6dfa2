/*
 * Runs command lines through widgets::run_scene_command with a small table of scenes and checks
 * the exit code, the error text, the request a scene receives and the files it writes.
 * SceneTableRig owns the table and supplies string streams for the output, so a command runs
 * inside the test process. Options are checked before the chosen scene's callback gets its
 * SceneRun. The probe scene copies that request for inspection, while the button scene goes the
 * whole way from layout to PNG and nodes.
 */
#include "timeline/ui/widgets/scene_runner.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/palette.hpp"

namespace {

// A table of two scenes; the first records what it was asked and draws
// nothing, the second draws one button and writes its files.
struct SceneTableRig {
  std::optional<widgets::SceneRun> seen;
  std::vector<widgets::Scene> scenes;
  // The probe's callback captures this, so a rig has to stay where it was built: the callback in a
  // copied rig would still write to the first object's seen.
  SceneTableRig() {
    scenes.push_back({.name = "probe",
                      .summary = "records its request",
                      .size = {320, 640},
                      .flags = {{"--dir", "DIR", "a folder"}, {"--open", "", "a switch"}},
                      .run = [this](widgets::SceneRun& run) {
                        // Stored as a copy, so the test can examine the request after the command
                        // has returned.
                        seen = run;
                        return 0;
                      }});
    scenes.push_back({.name = "button",
                      .summary = "one button",
                      .size = {200, 100},
                      .flags = {},
                      .run = [](widgets::SceneRun& run) {
                        auto d = run.driver();
                        const auto layout = run.with_palette([](k7_gui::GuiContext& ctx) {
                          k7_gui::fullscreen_window("scene", [&] {
                            k7_gui::Region r = k7_gui::current_region(ctx);
                            widgets::button(r, widgets::ButtonSpec{.label = "Press me"});
                          });
                        });
                        k7_gui::FrameOutput last;
                        // The output of the second frame goes to finish, together with the driver
                        // that drew it.
                        for (int i = 0; i < 2; ++i) last = d->frame(layout);
                        return run.finish(*d, last);
                      }});
  }
  // The arguments are views, so the strings behind them must live until the call returns. Standard
  // output is collected and dropped; err_text may be null when the caller has no use for the
  // errors.
  int run(std::vector<std::string_view> args, std::string* err_text = nullptr) {
    std::ostringstream out, err;
    const int code = widgets::run_scene_command(scenes, args, out, err, fonts::install_fonts);
    if (err_text) *err_text = err.str();
    return code;
  }
};

TEST(widgets_scene_runner, CommonAndOwnFlagsReachTheScene) {
  SceneTableRig rig;
  // Common options stand before --scene and in between the scene's own flags, so their order must
  // not matter. With --dir given twice, flag() yields the later value, /b, while the flags list
  // keeps both.
  ASSERT_EQ(rig.run({"--theme", "light", "--scene", "probe", "--dir", "/a", "--png", "p.png", "--open", "--dir",
                     "/b", "--height", "480.5"}),
            0);
  ASSERT_TRUE(rig.seen.has_value());
  EXPECT_EQ(rig.seen->png, "p.png");
  EXPECT_EQ(rig.seen->nodes, "");
  EXPECT_FALSE(rig.seen->dark);
  EXPECT_EQ(rig.seen->size.x, 320.0f);  // the scene's default width
  EXPECT_EQ(rig.seen->size.y, 480.5f);
  EXPECT_EQ(rig.seen->flag("--dir"), "/b");
  // A switch that was given yields an empty value and an absent flag yields nullopt, so a scene
  // has to test for presence, not for text.
  EXPECT_EQ(rig.seen->flag("--open"), "");
  EXPECT_EQ(rig.seen->flag("--zoom"), std::nullopt);
  // The three entries are --dir /a, --open and --dir /b; the common options are not among them.
  ASSERT_EQ(rig.seen->flags.size(), 3u);
  EXPECT_EQ(rig.seen->flags[0].second, "/a");
}

// Every refusal exits 2 with its reason and the usage on stderr, and runs
// no scene.
TEST(widgets_scene_runner, UsageErrorsExitTwo) {
  struct Row {
    std::vector<std::string_view> args;
    const char* reason;
  };
  // Widths and heights are refused on both sides of the range (0 and 9000), and 12pt is refused
  // rather than read as 12. The same --dir that probe accepts is an unknown option for button,
  // because a scene takes just the flags it lists.
  const Row rows[] = {
      {{"--scene", "nope", "--png", "x.png"}, "unknown scene nope"},
      {{"--scene"}, "--scene takes a name"},
      {{"--scene", "probe"}, "--scene needs --png OUT"},
      {{"--scene", "probe", "--png", "x.png", "--bogus"}, "unknown option --bogus for the scene probe"},
      {{"--scene", "button", "--png", "x.png", "--dir", "/a"}, "unknown option --dir for the scene button"},
      {{"--scene", "probe", "--png", "x.png", "--dir"}, "--dir takes DIR"},
      {{"--scene", "probe", "--png", "x.png", "--width", "0"}, "--width takes a number of points from 1 to 8192"},
      {{"--scene", "probe", "--png", "x.png", "--height", "9000"}, "--height takes a number of points from 1 to 8192"},
      {{"--scene", "probe", "--png", "x.png", "--width", "12pt"}, "--width takes a number of points from 1 to 8192"},
      {{"--scene", "probe", "--png", "x.png", "--theme", "blue"}, "--theme takes light or dark"},
      {{"--scene", "probe", "--png"}, "--png takes a file"},
      {{"--scene", "probe", "--scene", "button", "--png", "x.png"}, "--scene given twice"},
  };
  for (const Row& r : rows) {
    // A fresh rig per row, so a request recorded for one row cannot show up in the check of the
    // next.
    SceneTableRig rig;
    std::string err;
    EXPECT_EQ(rig.run(r.args, &err), 2) << r.reason;
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test: the reason has to come before the usage.
    EXPECT_EQ(err.rfind(std::string("k7-gui-selftest: ") + r.reason + "\n", 0), 0u) << err;
    EXPECT_NE(err.find("Scenes:\n"), std::string::npos);
    EXPECT_FALSE(rig.seen.has_value()) << r.reason;
  }
}

TEST(widgets_scene_runner, UsageListsEveryScene) {
  SceneTableRig rig;
  const std::string usage = widgets::scenes_usage(rig.scenes);
  // The column padding is part of the expected text, so changing the column widths in the usage
  // means changing these strings too.
  EXPECT_NE(usage.find("  probe              records its request (320 x 640 points)\n"), std::string::npos) << usage;
  EXPECT_NE(usage.find("    --dir DIR            a folder\n"), std::string::npos) << usage;
  EXPECT_NE(usage.find("  button             one button (200 x 100 points)\n"), std::string::npos) << usage;
  EXPECT_TRUE(widgets::wants_scene(std::vector<std::string_view>{"--png", "a", "--scene", "x"}));
  EXPECT_FALSE(widgets::wants_scene(std::vector<std::string_view>{"--png", "a"}));
}

// A drawn scene writes a PNG of the asked size in the asked theme, and its
// nodes.
TEST(widgets_scene_runner, DrawnSceneWritesPngAndNodes) {
  // The process id keeps test processes that run at the same time from overwriting each other's
  // files. The two themes get a PNG each but share the JSON path, which the second turn writes
  // again.
  const std::string base = ::testing::TempDir() + "/k7-scene-" + std::to_string(::getpid());
  for (const bool dark : {true, false}) {
    SceneTableRig rig;
    const std::string png = base + (dark ? "-dark.png" : "-light.png"), nodes = base + ".json";
    std::string err;
    // --width replaces the scene's own 200, while the height, not given here, stays at the scene's
    // 100.
    ASSERT_EQ(rig.run({"--scene", "button", "--png", png, "--nodes", nodes, "--width", "150", "--theme",
                       dark ? "dark" : "light"},
                      &err),
              0)
        << err;
    int w = 0, h = 0, n = 0;
    // The last argument asks for four channels whatever the file holds; the factor 4 in the pixel
    // index below depends on it.
    unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 150);
    EXPECT_EQ(h, 100);
    // The bottom-right corner shows the theme's surface.
    const widgets::Color surface = widgets::palette_for_theme(0, dark).surface;
    // Rows follow each other from the top, so the last pixel of a 150 x 100 image starts at (99 *
    // 150 + 149) * 4 = 59996.
    const unsigned char* corner = px + (static_cast<std::size_t>(h - 1) * w + (w - 1)) * 4;
    EXPECT_EQ(corner[0], surface.r) << dark;
    EXPECT_EQ(corner[1], surface.g) << dark;
    stbi_image_free(px);
    std::ifstream f(nodes);
    std::stringstream text;
    text << f.rdbuf();
    auto doc = k7_json::parse_json(text.str());
    ASSERT_TRUE(doc.has_value());
    bool found = false;
    for (auto e : doc->elements()) found = found || e.get("label").as_string() == "Press me";
    EXPECT_TRUE(found) << text.str();
  }
}

}  // namespace
