// ImGui's own font atlas follows the pixels per point: the application's
// rebuild hook runs before the layout of the first frame at a new density,
// and the renderer uploads the rebuilt atlas before it draws.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/k7_gui/headless.hpp"
#include "imgui.h"

namespace k7_gui {
namespace {

// The application's side in these tests: ImGui's default font at 13 points,
// rasterised at the viewport's density.
void build_default_font(GuiContext& ctx) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx.imgui());
  const float ppp = ctx.viewport().pixels_per_point;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  ImFontConfig config;
  config.SizePixels = 13.0f * ppp;
  atlas->AddFontDefault(&config);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
  atlas->SetTexID(font_texture_id());
  ImGui::GetIO().FontGlobalScale = 1.0f / ppp;
  if (previous) ImGui::SetCurrentContext(previous);
  ctx.imgui_fonts_rebuilt();
}

void install_default_font(GuiContext& ctx) {
  build_default_font(ctx);
  ctx.set_font_rebuild(build_default_font);
}

float atlas_font_size(GuiContext& ctx) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx.imgui());
  const float size = ImGui::GetIO().Fonts->Fonts.empty() ? 0.0f : ImGui::GetIO().Fonts->Fonts[0]->FontSize;
  ImGui::SetCurrentContext(previous);
  return size;
}

TEST(FontRebuild, HookRunsOnceBeforeTheLayoutOfEachNewDensity) {
  struct Step {
    float ppp;
    int calls;  // hook calls so far, as the layout of this frame sees them
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  const Row rows[] = {
      {"unchanged density never rebuilds", {{1, 0}, {1, 0}, {1, 0}}},
      {"one change, one rebuild", {{1, 0}, {2, 1}, {2, 1}}},
      {"there and back", {{1, 0}, {2, 1}, {1, 2}, {1, 2}}},
      {"fractional densities count", {{1, 0}, {1.25f, 1}, {1.5f, 2}, {1.5f, 2}}},
      {"a changed density between frames is seen once", {{2, 1}, {2, 1}}},
      {"unusable densities build at 1", {{0, 0}, {-3, 0}, {2, 1}, {0, 2}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeadlessDriver d;
    int calls = 0;
    d.gui().set_font_rebuild([&](GuiContext& ctx) {
      ++calls;
      build_default_font(ctx);
    });
    for (const Step& s : row.steps) {
      const std::uint64_t generation = d.gui().imgui_fonts_generation();
      const int calls_before = calls;
      d.gui().viewport().pixels_per_point = s.ppp;
      int seen = -1;
      d.frame([&](GuiContext&) {
        seen = calls;
        ImGui::Text("text");
      });
      EXPECT_EQ(seen, s.calls) << "at " << s.ppp;
      // Renderers see a new generation exactly when the atlas was rebuilt.
      EXPECT_EQ(d.gui().imgui_fonts_generation() != generation, calls != calls_before) << "at " << s.ppp;
      const float ppp = s.ppp > 0 ? s.ppp : 1.0f;
      if (calls > 0) {
        EXPECT_FLOAT_EQ(atlas_font_size(d.gui()), 13.0f * ppp);
      }
    }
  }
}

TEST(FontRebuild, FailedOrMissingRebuildsLeaveAUsableAtlas) {
  // A hook that leaves the atlas unbuilt: the frame builds ImGui's default
  // font at the new density instead of tripping ImGui's assertion.
  HeadlessDriver d;
  d.gui().set_font_rebuild([](GuiContext& ctx) {
    ImGui::SetCurrentContext(ctx.imgui());
    ImGui::GetIO().Fonts->Clear();
  });
  d.gui().viewport().pixels_per_point = 2;
  FrameOutput out = d.frame([](GuiContext&) { ImGui::Text("still drawn"); });
  EXPECT_NE(out.draw_data, nullptr);
  EXPECT_FLOAT_EQ(atlas_font_size(d.gui()), 26.0f);

  // No hook: a density change keeps the atlas as it is.
  HeadlessDriver plain;
  const float before = atlas_font_size(plain.gui());
  const std::uint64_t generation = plain.gui().imgui_fonts_generation();
  plain.gui().viewport().pixels_per_point = 2;
  plain.frame([](GuiContext&) { ImGui::Text("text"); });
  EXPECT_FLOAT_EQ(atlas_font_size(plain.gui()), before);
  EXPECT_EQ(plain.gui().imgui_fonts_generation(), generation);
}

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int height() const { return bottom - top + 1; }
  bool empty() const { return right < left; }
};
Box ink_box(const Image& img) {
  Box b;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.at(x, y).r > 0) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
      }
  return b;
}

void text_scene(GuiContext&) {
  fullscreen_window("text", [] {
    ImGui::SetCursorPos({10, 10});
    ImGui::TextUnformatted("Hamburgefonstiv 0123");
  });
}

TEST(FontRebuild, RendererUploadsTheRebuiltAtlas) {
  const Color clear = Color::from_rgb(0, 0, 0);
  HeadlessDriver d({.size = {240, 60}});
  install_default_font(d.gui());
  d.frame(text_scene);
  auto at1 = d.pixels(clear);  // the renderer is made here, with the 1x atlas
  ASSERT_TRUE(at1) << at1.error();
  const Box b1 = ink_box(*at1);
  ASSERT_FALSE(b1.empty());

  d.gui().viewport().pixels_per_point = 2;
  d.frame(text_scene);
  auto at2 = d.pixels(clear);
  ASSERT_TRUE(at2) << at2.error();
  ASSERT_EQ(at2->width, 480);
  const Box b2 = ink_box(*at2);
  ASSERT_FALSE(b2.empty());
  EXPECT_NEAR(b2.height(), 2 * b1.height(), 2);
  EXPECT_NEAR(b2.top, 2 * b1.top, 2);

  // The same frame from a renderer that never saw the 1x atlas: the pixels
  // match only when the switched renderer uploaded the new texture.
  HeadlessDriver fresh({.size = {240, 60}, .pixels_per_point = 2});
  install_default_font(fresh.gui());
  fresh.frame(text_scene);
  auto reference = fresh.pixels(clear);
  ASSERT_TRUE(reference) << reference.error();
  EXPECT_TRUE(at2->rgba == reference->rgba);
}

}  // namespace
}  // namespace k7_gui
