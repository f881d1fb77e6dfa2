// The real window under an X server (label "window"; run with xvfb-run).
#include <chrono>
#include <thread>

#include <SDL.h>

#include <gtest/gtest.h>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/selftest.hpp"
#include "gui/k7_gui/window.hpp"
#include "imgui.h"

// SDL's X11 video keeps a libdbus connection (input methods, screen saver)
// that libdbus never frees; not ours to fix, and the leak checker of the
// sanitizer pass must not fail on it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace k7_gui {
namespace {

const Color kClear = Color::from_rgb(0x16, 0x16, 0x16);

std::unique_ptr<WindowShell> open_window() {
  // Top-left corner of the screen, away from Xvfb's pointer (at its centre).
  auto shell = WindowShell::open({.title = "k7 window test", .size = {320, 240}, .position = Vec2{0, 0},
                                  .swap_interval = 0});
  if (!shell) ADD_FAILURE() << shell.error();
  return shell ? std::move(*shell) : nullptr;
}

TEST(Window, BackBufferEqualsTheOffscreenImage) {
  auto shell = open_window();
  ASSERT_TRUE(shell);
  SelftestScene window_scene, offscreen_scene;
  std::expected<Image, std::string> window_image;
  for (int i = 0; i < 3; ++i) window_image = shell->frame_and_read_back(std::ref(window_scene), kClear);
  ASSERT_TRUE(window_image) << window_image.error();

  HeadlessDriver d({.size = shell->gui().viewport().size,
                    .pixels_per_point = shell->gui().viewport().pixels_per_point});
  for (int i = 0; i < 3; ++i) {
    d.frame(std::ref(offscreen_scene));
    d.advance(1.0 / 60);
  }
  auto offscreen_image = d.pixels(kClear);
  ASSERT_TRUE(offscreen_image) << offscreen_image.error();
  ASSERT_EQ(window_image->width, offscreen_image->width);
  ASSERT_EQ(window_image->height, offscreen_image->height);
  int differing = 0;
  for (int y = 0; y < window_image->height; ++y)
    for (int x = 0; x < window_image->width; ++x) {
      Color a = window_image->at(x, y), b = offscreen_image->at(x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) ++differing;
    }
  EXPECT_EQ(differing, 0);
}

TEST(Window, IdleDrawsNothingAndAWorkerRequestDrawsOneFrame) {
  auto shell = open_window();
  ASSERT_TRUE(shell);
  SelftestScene scene;
  // Settle: the first frames, window events, settle frames.
  for (int i = 0; i < 20; ++i) shell->step(std::ref(scene), kClear, 0.02);
  const auto settled = shell->stats().frames;
  for (int i = 0; i < 3; ++i) shell->step(std::ref(scene), kClear, 0.02);
  EXPECT_EQ(shell->stats().frames, settled);

  RepaintHandle handle = shell->gui().repaint();
  std::thread([handle] { handle->request_after(0.01, "worker"); }).join();
  // Steps until the request is drawn: at most 10 s, however loaded the
  // machine.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shell->stats().frames == settled && std::chrono::steady_clock::now() < end)
    shell->step(std::ref(scene), kClear, 0.1);
  EXPECT_EQ(shell->stats().frames, settled + 1);
  // A request after the window is gone is ignored (no SDL call after SDL_Quit).
  shell.reset();
  handle->request_now("late worker");
  EXPECT_TRUE(handle->closed());
}

// ImGui's default font at `pixels` pixels, in place of the context's atlas.
void build_default_font(GuiContext& ctx, float pixels) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx.imgui());
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  ImFontConfig config;
  config.SizePixels = pixels;
  atlas->AddFontDefault(&config);
  unsigned char* data = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsRGBA32(&data, &w, &h);
  atlas->SetTexID(font_texture_id());
  ImGui::SetCurrentContext(previous);
  ctx.imgui_fonts_rebuilt();
}

// The application builds its fonts after the window (and its renderer)
// opened: the window's first frame draws with the new atlas.
TEST(Window, AtlasBuiltAfterOpeningIsUploaded) {
  auto shell = open_window();
  ASSERT_TRUE(shell);
  build_default_font(shell->gui(), 26);
  auto scene = [](GuiContext&) {
    fullscreen_window("text", [] {
      ImGui::SetCursorPos({10, 10});
      ImGui::TextUnformatted("Hamburgefonstiv 0123");
    });
  };
  auto window_image = shell->frame_and_read_back(scene, kClear);
  ASSERT_TRUE(window_image) << window_image.error();

  HeadlessDriver d({.size = shell->gui().viewport().size,
                    .pixels_per_point = shell->gui().viewport().pixels_per_point});
  build_default_font(d.gui(), 26);
  d.frame(scene);
  auto offscreen_image = d.pixels(kClear);
  ASSERT_TRUE(offscreen_image) << offscreen_image.error();
  ASSERT_EQ(window_image->width, offscreen_image->width);
  ASSERT_EQ(window_image->height, offscreen_image->height);
  int differing = 0;
  for (int y = 0; y < window_image->height; ++y)
    for (int x = 0; x < window_image->width; ++x) {
      Color a = window_image->at(x, y), b = offscreen_image->at(x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) ++differing;
    }
  EXPECT_EQ(differing, 0);
}

TEST(Window, TheFramesCursorShapeIsShown) {
  auto shell = open_window();
  ASSERT_TRUE(shell);
  auto frame_asking = [&](CursorShape shape) {
    auto image = shell->frame_and_read_back([&](GuiContext& ctx) { ctx.set_cursor(shape); }, kClear);
    ASSERT_TRUE(image) << image.error();
  };
  frame_asking(CursorShape::Default);
  SDL_Cursor* const arrow = SDL_GetCursor();
  frame_asking(CursorShape::PointingHand);
  SDL_Cursor* const hand = SDL_GetCursor();
  EXPECT_NE(hand, arrow);
  frame_asking(CursorShape::Text);
  EXPECT_NE(SDL_GetCursor(), hand);
  frame_asking(CursorShape::PointingHand);
  EXPECT_EQ(SDL_GetCursor(), hand);  // made once, shown again
  frame_asking(CursorShape::Default);
  EXPECT_NE(SDL_GetCursor(), hand);
}

}  // namespace
}  // namespace k7_gui
