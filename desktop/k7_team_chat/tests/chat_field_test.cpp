// The chat text field's frame, offscreen: the border's colour with and
// without the keyboard, and the editor's margins.
#include <gtest/gtest.h>

#include <cmath>

#include "desktop/k7_team_chat/chat_field.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using k7_gui::Color;

// `top` (premultiplied) over an opaque `base`.
Color blend_over(Color base, Color top) {
  // The top channel is already multiplied by its alpha, so only the base is weighted. With b =
  // 200, t = 64 and alpha 128 the result is 64 + 99.6, rounded to 164.
  auto ch = [&](std::uint8_t b, std::uint8_t t) {
    return static_cast<std::uint8_t>(std::lround(t + b * (1.0 - top.a / 255.0)));
  };
  return Color::from_rgb(ch(base.r, top.r), ch(base.g, top.g), ch(base.b, top.b));
}

// The 1-point border lies across a pixel boundary: each of its two pixels
// is half covered.
Color half_over(Color base, Color top) {
  const Color full = blend_over(base, top);
  // The sum is computed as int, so two bytes cannot overflow; halves round down.
  auto mid = [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a + b) / 2); };
  return Color::from_rgb(mid(base.r, full.r), mid(base.g, full.g), mid(base.b, full.b));
}

// Alpha is not compared. The bytes are promoted to int before subtracting, so a negative
// difference does not wrap.
bool near_color(Color a, Color b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

TEST(chat_field, BorderFollowsTheKeyboardAndMarginsAreEightAndSix) {
  for (bool dark : {false, true}) {
    kit_test::Harness h(dark, {300, 80});
    const widgets::Palette p = widgets::palette_for_theme(0, dark);
    std::string text;
    k7_gui::Rect editor;
    auto body = [&](k7_gui::Region& region) {
      ImGui::SetCursorScreenPos({20, 16});
      k7_gui::Region r = k7_gui::current_region(*region.ctx);
      editor = k7_team_chat::chat_text_field(r, "k7-team-chat-new-channel", text, "nome-canale", 200).rect;
    };
    // `editor` is overwritten on each run of the body, so the checks below read the second frame's
    // rectangle. From the cursor at (20, 16), margins of 8 and 6 put it at (28, 22).
    h.frame(body);
    h.frame(body);
    EXPECT_FLOAT_EQ(editor.left, 28.0f);
    EXPECT_FLOAT_EQ(editor.top, 22.0f);
    const int mid_y = static_cast<int>((editor.top + editor.bottom) / 2);
    auto border_matches = [&](Color want, int tol) {
      const auto image = h.d.pixels(p.surface);
      if (!image) return false;
      // The frame's left edge is at x = 20, so its border covers half of pixels 19 and 20. One
      // matching pixel in the three columns is enough.
      for (int x = 19; x <= 21; ++x)
        if (near_color(image->at(x, mid_y), want, tol)) return true;
      return false;
    };
    EXPECT_TRUE(border_matches(half_over(p.surface, widgets::overlay_strong_color()), 3)) << dark;
    EXPECT_FALSE(border_matches(half_over(p.surface, p.accent_text), 3)) << dark;
    // Clicking inside the editor gives it the keyboard. The accent colour was ruled out just
    // before, so finding it afterwards shows that the focus changed the border.
    h.d.click_at({100, static_cast<float>(mid_y)});
    h.frame(body);
    h.frame(body);
    h.frame(body);
    EXPECT_TRUE(border_matches(half_over(p.surface, p.accent_text), 3)) << dark;
  }
}

}  // namespace
