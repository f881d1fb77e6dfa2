// Snapshots on the offscreen renderer (EGL surfaceless): sizes, rows,
// background, text after a scale change, refusals, files.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/k7_agent/tests/agent_harness.hpp"
#include "gui/k7_gui/color.hpp"
#include "imgui.h"

namespace k7_agent::testing {
namespace {

// Checks the pixels and the files that the offscreen renderer produces. A test sets the viewport
// through steps or directly on the driver, then either reads the image back and samples it with
// pixel(), or runs a snap step and compares the first bytes of the file through head_bytes(). Size
// and scale stay in force within a test, so the order of the steps decides what the next image
// must measure. The last test goes through the script runner instead, to see when a renderer is
// made at all.
std::string temp_dir() { return ::testing::TempDir() + "k7-agent-snap-" + std::to_string(::getpid()) + "/"; }

// Rows are packed without padding, top row first, four bytes a pixel in RGBA order. x and y must
// lie inside the image; nothing here checks them. The cast makes the offset arithmetic run in
// size_t, not in 32 bits.
k7_gui::Color pixel(const SnapshotImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

std::string head_bytes(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  // Cut to what was read: a short or missing file gives a shorter string and fails the comparison,
  // with no zero bytes as filler.
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

TEST(AgentSnapshot, SizesFollowViewportAndScale) {
  Fixture f(true);
  ASSERT_NE(f.d.renderer, nullptr) << f.d.renderer_error;
  struct Row {
    const char* before;
    std::uint32_t w, h;
  };
  // Rows build on each other, since one fixture serves them all. It starts at 1280 x 800 points
  // and scale 2; after scale 1 and the resize to 200, scale 2 gives 400 pixels, and 500.5 points
  // then give 1001.
  const Row rows[] = {
      {R"({"advance_ms":0})", 2560, 1600},
      {R"({"scale":1})", 1280, 800},
      {R"({"resize":[200,200]})", 200, 200},
      {R"({"scale":2})", 400, 400},
      {R"({"resize":[500.5,300]})", 1001, 600},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(f.run(r.before).get("ok").as_bool().value_or(false)) << r.before;
    auto img = agent_snapshot_readback(f.d);
    ASSERT_TRUE(img.has_value()) << img.error();
    EXPECT_EQ(img->width, r.w) << r.before;
    EXPECT_EQ(img->height, r.h) << r.before;
    EXPECT_EQ(img->rgba.size(), std::size_t{r.w} * r.h * 4);
  }
}

TEST(AgentSnapshot, RowsStayIntactAtOddWidths) {
  // Marks at known points of a 500.5 x 300 viewport at scale 2 (1001 pixels
  // a row, not a multiple of 4 bytes of alignment): the top-left mark must
  // be at the top-left, a mark at the right end must stay in its columns.
  k7_gui::HeadlessDriver gui({.start_time = 0.0, .nodes = true});
  k7_agent_fixture::install(gui.gui());
  const FrameStep step = [](k7_gui::GuiContext&) {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddRectFilled({0, 0}, {10, 10}, IM_COL32(255, 0, 0, 255));
    list->AddRectFilled({490, 100}, {500, 300}, IM_COL32(0, 0, 255, 255));
  };
  AgentDriver d = agent_offscreen_renderer(gui, true);
  ASSERT_NE(d.renderer, nullptr) << d.renderer_error;
  d.viewport_size = {500.5f, 300.0f};
  // The size set on the driver takes effect with this frame, which also draws the marks; the
  // readback afterwards shows them.
  agent_run_frame(d, {}, step);
  auto img = agent_snapshot_readback(d);
  ASSERT_TRUE(img.has_value()) << img.error();
  ASSERT_EQ(img->width, 1001u);
  const k7_gui::Color red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  const k7_gui::Color bg = k7_gui::panel_fill_background(gui.gui());
  // Ten points at scale 2 cover pixels 0 to 19, so pixel 20 is the first one outside the mark.
  EXPECT_EQ(pixel(*img, 0, 0), red);
  EXPECT_EQ(pixel(*img, 19, 19), red);
  EXPECT_EQ(pixel(*img, 20, 20), bg);
  // The blue mark spans points 490 to 500, which is columns 980 to 999, and starts at point 100,
  // which is row 200. Both edges are sampled at three heights because a slip of even one pixel a
  // row would add up and push them far off by row 599.
  for (std::uint32_t y : {200u, 401u, 599u}) {
    EXPECT_EQ(pixel(*img, 979, y), bg) << y;
    EXPECT_EQ(pixel(*img, 980, y), blue) << y;
    EXPECT_EQ(pixel(*img, 999, y), blue) << y;
    EXPECT_EQ(pixel(*img, 1000, y), bg) << y;
  }
  EXPECT_EQ(pixel(*img, 985, 199), bg);
}

TEST(AgentSnapshot, BackgroundIsTheOpaquePanelFill) {
  Fixture f(true);
  auto img = agent_snapshot_readback(f.d);
  ASSERT_TRUE(img.has_value()) << img.error();
  const k7_gui::Color bg = k7_gui::panel_fill_background(f.gui->gui());
  EXPECT_EQ(bg.a, 255);
  EXPECT_EQ(pixel(*img, 2000, 1500), bg);  // nothing is drawn there
  // A translucent fill comes out un-premultiplied and opaque.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  // GetStyle works on the current context, so the fixture's context is made current for the change
  // and the earlier one restored afterwards.
  ImGui::SetCurrentContext(f.gui->gui().imgui());
  ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(0.2f, 0.4f, 0.6f, 0.5f);
  ImGui::SetCurrentContext(previous);
  // Each channel is its float times 255: 0.2 gives 51, 0.4 gives 102 and 0.6 gives 153. The alpha
  // of 0.5 does not darken them and is replaced by 255.
  EXPECT_EQ(k7_gui::panel_fill_background(f.gui->gui()), (k7_gui::Color{51, 102, 153, 255}));
  // No frame runs after the style change, so the new colour can appear only if the fill is looked
  // up when the snapshot is taken.
  auto again = agent_snapshot_readback(f.d);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(pixel(*again, 2000, 1500), (k7_gui::Color{51, 102, 153, 255}));
}

TEST(AgentSnapshot, TextInkAfterScaleChange) {
  Fixture f(true);
  // "Send clicked 0" at (16, 84) points: ink in its box at either scale.
  auto ink = [&](float scale) {
    auto img = agent_snapshot_readback(f.d);
    EXPECT_TRUE(img.has_value());
    // ASSERT cannot be used in a lambda that returns a value, so a missing image counts as no ink
    // and fails the caller's comparison.
    if (!img) return 0;
    const k7_gui::Color bg = k7_gui::panel_fill_background(f.gui->gui());
    int count = 0;
    // The box runs from 86 to 98 points down and 16 to 100 across. At scale 2 that is 24 rows of
    // 168 pixels.
    for (auto y = static_cast<std::uint32_t>(86 * scale); y < static_cast<std::uint32_t>(98 * scale); ++y)
      for (auto x = static_cast<std::uint32_t>(16 * scale); x < static_cast<std::uint32_t>(100 * scale); ++x)
        count += pixel(*img, x, y) != bg;
    return count;
  };
  EXPECT_GT(ink(2.0f), 100);
  f.run(R"({"scale":1})");
  EXPECT_GT(ink(1.0f), 25);
  f.run(R"({"scale":3})");
  EXPECT_GT(ink(3.0f), 200);
}

TEST(AgentSnapshot, TooLargeThenAGoodOne) {
  Fixture f(true);
  const int max = f.d.renderer->max_renderbuffer_size();
  f.run(R"({"resize":[8192,8192]})");
  f.run(R"({"scale":4})");
  const std::string path = temp_dir() + "big.png";
  const auto line = f.run(R"({"snap":")" + path + R"("})");
  // 8192 points at scale 4 are 32768 pixels a side. The limit in the message is asked from the
  // renderer, as it depends on the machine.
  EXPECT_EQ(line.get("error").as_string(),
            fmt::format("snapshot 32768×32768 pixels exceeds the largest render target ({})", max));
  f.run(R"({"scale":1})");
  f.run(R"({"resize":[300,200]})");
  // The same path works after the refusal once the viewport is small again.
  const auto good = f.run(R"({"snap":")" + path + R"("})");
  EXPECT_EQ(text_of(good.get("pixels")), "[300,200]") << text_of(good);
  EXPECT_EQ(head_bytes(path, 8), "\x89PNG\r\n\x1a\n");
}

TEST(AgentSnapshot, FilesByExtension) {
  Fixture f(true);
  f.run(R"({"resize":[200,200]})");
  // These directories do not exist yet; the snap has to create them.
  const std::string dir = temp_dir() + "nested/deeper/";
  struct Row {
    const char* name;
    std::string magic;
  };
  // The mixed-case names show that the extension is matched without regard to case.
  const Row rows[] = {{"a.png", "\x89PNG"}, {"b.JPG", "\xff\xd8\xff"}, {"c.jpeg", "\xff\xd8\xff"}, {"d.Bmp", "BM"}};
  for (const Row& r : rows) {
    const std::string path = dir + r.name;
    const auto line = f.run(R"({"snap":")" + path + R"("})");
    ASSERT_TRUE(line.get("ok").as_bool().value_or(false)) << text_of(line);
    EXPECT_EQ(line.get("out").as_string(), path);
    EXPECT_EQ(head_bytes(path, r.magic.size()), r.magic) << r.name;
  }
  EXPECT_EQ(f.run(R"({"snap":")" + dir + R"(e.gif"})").get("error").as_string(),
            dir + "e.gif: unsupported image format; use .png, .jpg, .jpeg or .bmp");
  EXPECT_EQ(f.run(R"({"snap":"/proc/version/x.png"})").get("error").as_string(),
            "/proc/version/x.png: Not a directory (os error 20)");
  EXPECT_EQ(f.run(R"({"snap":"/proc/no-such-file.png"})").get("error").as_string(),
            "/proc/no-such-file.png: No such file or directory (os error 2)");
}

// A NUL would end the name early: "shot.txt\0.png" passed the extension
// check and wrote "shot.txt". Both output paths refuse it and write nothing.
TEST(AgentSnapshot, OutputPathsWithANulAreRefused) {
  Fixture f(true);
  f.run(R"({"resize":[100,100]})");
  const std::string dir = temp_dir() + "nul/";
  // The directory must exist before the check at the end, because is_empty throws on a missing
  // path.
  std::filesystem::create_directories(dir);
  for (const std::string& step : {R"({"snap":")" + dir + R"(shot.txt\u0000.png"})",
                                 R"({"tree":{"out":")" + dir + R"(tree\u0000.json"}})"}) {
    SCOPED_TRACE(step);
    const auto line = f.run(step);
    EXPECT_EQ(line.get("ok").as_bool(), false) << text_of(line);
    EXPECT_EQ(line.get("error").as_string(), "path contains a NUL byte");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(AgentSnapshot, RendererOnlyWhenASnapIsInTheFile) {
  const FrameStep nothing = [](k7_gui::GuiContext&) {};
  const std::string dir = temp_dir();
  std::filesystem::create_directories(dir);
  auto run = [&](const std::string& script_text, bool want_renderer) {
    const std::string script = dir + "s.json";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before the runner reads it.
    std::ofstream(script, std::ios::binary | std::ios::trunc) << script_text;
    k7_gui::HeadlessDriver gui({.start_time = 0.0, .nodes = true});
    auto r = run_agent_script(gui, script, nothing, {0, -1});
    EXPECT_EQ(r, true) << script_text;
    EXPECT_EQ(gui.offscreen() != nullptr, want_renderer) << script_text;
  };
  // quit comes first and the snap is not reached, yet a renderer is expected: the file is searched
  // for snap steps before it runs.
  run(R"([{"quit":true},{"snap":"never.png"}])", true);
  run("[]", false);
}

}  // namespace
}  // namespace k7_agent::testing
