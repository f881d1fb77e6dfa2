// Redrawing only what changed: the area FrameDamage finds between two frames,
// and the pixels of frames drawn that way, which must be those of the whole
// frame drawn anew.
#include <cmath>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "gui/k7_gui/frame_damage.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"

namespace k7_gui {
namespace {

const Color kDamageBackground = Color::from_rgb(0x16, 0x16, 0x16);

// A steady scene with what a busy window animates: a turning spinner, a
// moving block, a caption that changes now and then, a panel that comes and
// goes over the rest (its own window, so its own draw list).
void damage_scene(int n) {
  fullscreen_window("damage", [n] {
    Painter p = Painter::current();
    p.rect_filled({10, 10, 190, 110}, 6, Color::from_rgb(40, 44, 52));
    p.rect_stroke({10, 10, 190, 110}, 6, {1.0f, Color::from_rgb(90, 90, 110)});
    ImGui::SetCursorPos({20, 20});
    ImGui::TextUnformatted(n < 3 ? "Working" : "Working still");
    std::vector<Vec2> arc;
    const float a = 0.7f * static_cast<float>(n);
    for (int i = 0; i <= 10; ++i) {
      const float t = a + 0.4f * static_cast<float>(i);
      arc.push_back({160 + 8 * std::cos(t), 30 + 8 * std::sin(t)});
    }
    p.polyline(arc, {2.0f, Color::from_rgb(200, 200, 255)});
    const float x = 20.0f + 9.0f * static_cast<float>(n % 4);
    p.rect_filled({x, 70, x + 15, 85}, 2, Color::from_rgba_premultiplied(0, 100, 0, 160));
  });
  if (n == 5 || n == 6) {
    ImGui::SetNextWindowPos({60, 40});
    ImGui::SetNextWindowSize({90, 50});
    ImGui::Begin("damage-panel", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("Panel");
    ImGui::End();
  }
}

TEST(FrameDamage, AreaOfWhatChanged) {
  HeadlessDriver d({.size = {200, 120}});
  FrameDamage damage;
  const auto at = [&](int n, bool everything = false, int w = 200, int h = 120) {
    FrameOutput out = d.frame([n](GuiContext&) { damage_scene(n); });
    return damage.update(out.draw_data, w, h, everything);
  };
  for (int i = 0; i < 3; ++i) d.frame([](GuiContext&) { damage_scene(1); });  // windows settle
  const PixelRect whole{0, 0, 200, 120};
  EXPECT_EQ(at(1), whole);          // first frame
  EXPECT_EQ(at(1), std::nullopt);   // the same picture: nothing to draw
  // Spinner turned, block moved: their old and new places, nothing far.
  const auto moved = at(2);
  ASSERT_TRUE(moved);
  EXPECT_GE(moved->x1, 166);  // the spinner's right side
  EXPECT_LE(moved->y0, 70);
  EXPECT_GE(moved->y1, 85);   // the block
  EXPECT_GT(moved->x0, 10);   // not the frame's left edge
  EXPECT_EQ(at(2, true), whole);              // a texture changed
  EXPECT_EQ(at(2, false, 201, 120), (PixelRect{0, 0, 201, 120}));  // a new size
  EXPECT_EQ(at(2, false, 201, 120), std::nullopt);
}

TEST(FrameDamage, FramesDrawnByTheirChangesMatchWholeFrames) {
  HeadlessDriver d({.size = {200, 120}, .pixels_per_point = 1.5f});
  ASSERT_TRUE(d.start_offscreen().has_value());
  OffscreenRenderer& r = *d.offscreen();
  // Frames 0 and 1 are the same picture twice, 2 after it twice again.
  const int frames[] = {0, 0, 1, 2, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int i = 0; i < 3; ++i) d.frame([](GuiContext&) { damage_scene(0); });  // windows settle
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    const int n = frames[i];
    SCOPED_TRACE(i);
    FrameOutput out = d.frame([n](GuiContext&) { damage_scene(n); });
    auto kept = r.render_pixels(out.draw_data, kDamageBackground, 300, 180, true);
    const std::optional<PixelRect> redrawn = r.last_redrawn();
    auto whole = r.render_pixels(out.draw_data, kDamageBackground, 300, 180, false);
    ASSERT_TRUE(kept && whole);
    ASSERT_EQ(kept->rgba.size(), whole->rgba.size());
    EXPECT_TRUE(kept->rgba == whole->rgba);
    if (i == 0) {
      EXPECT_EQ(redrawn, (PixelRect{0, 0, 300, 180}));
    } else if (i == 1 || i == 4) {
      EXPECT_EQ(redrawn, std::nullopt);
    } else {
      ASSERT_TRUE(redrawn);
      EXPECT_LT((redrawn->x1 - redrawn->x0) * (redrawn->y1 - redrawn->y0), 300 * 180);
    }
  }
}

}  // namespace
}  // namespace k7_gui
