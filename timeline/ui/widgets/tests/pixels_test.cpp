// Offscreen pixels of the kit's painting: button bodies in every look and
// state, the frames' shadows and fills, and the focus ring's placement and
// when it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Color;
using k7_gui::Rect;
using kit_test::Harness;

// `top` (premultiplied) laid over an opaque `base`.
Color over(Color base, Color top) {
  auto ch = [&](std::uint8_t b, std::uint8_t t) {
    return static_cast<std::uint8_t>(std::lround(t + b * (1.0 - top.a / 255.0)));
  };
  return Color::from_rgb(ch(base.r, top.r), ch(base.g, top.g), ch(base.b, top.b));
}

bool close_to(Color a, Color b, int tol = 2) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Inside the rounded rectangle (corner radius `radius`) at pixel centre (x, y).
bool inside_rounded(int x, int y, Rect r, float radius) {
  const float px = x + 0.5f, py = y + 0.5f;
  if (px < r.left || px >= r.right || py < r.top || py >= r.bottom) return false;
  const float cx = std::clamp(px, r.left + radius, r.right - radius);
  const float cy = std::clamp(py, r.top + radius, r.bottom - radius);
  return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius;
}

std::string hex_of(Color c) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", c.r, c.g, c.b, c.a);
  return buf;
}

enum State { Rest, Hover, Pressed, Selected, Disabled };

TEST(widgets_pixels, ButtonBodyForEveryKindAndState) {
  for (bool dark : {false, true}) {
    Harness h(dark, {200, 60});
    const Palette p = palette_for_theme(0, dark);
    const Color bg = p.surface;
    for (int kind = 0; kind < 4; ++kind) {
      for (int state = Rest; state <= Disabled; ++state) {
        ButtonSpec desc;
        desc.label = "OK";
        desc.min_width = 120;
        desc.kind = static_cast<ButtonKind>(kind);
        desc.selected = state == Selected;
        auto body = [&](k7_gui::Region& region) {
          ImGui::SetCursorScreenPos({20, 16});
          ImGui::PushID(kind * 10 + state);  // a fresh id: no focus left from the press before
          if (state == Disabled) ImGui::BeginDisabled();
          k7_gui::Region r = k7_gui::current_region(*region.ctx);
          button(r, desc);
          if (state == Disabled) ImGui::EndDisabled();
          ImGui::PopID();
        };
        h.d.move_to(state == Hover || state == Pressed ? k7_gui::Vec2{120, 30} : k7_gui::Vec2{190, 55});
        h.frame(body);
        if (state == Pressed) h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
        h.frame(body);
        h.frame(body);
        auto image = h.d.pixels(bg);
        ASSERT_TRUE(image.has_value()) << image.error();
        if (state == Pressed) h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
        h.d.move_to({190, 55});
        h.frame(body);

        // What the body should be: fill by kind (dimmed when disabled), then
        // the state overlay (only when enabled).
        const ButtonKind k = desc.kind;
        Color fill = Color::transparent();
        if (k == ButtonKind::Soft) fill = tint_for(dark, 15);
        if (k == ButtonKind::Primary) fill = p.text_body;
        if (state == Disabled) fill = fade_channels(fill, 0.4f);
        Color overlay = Color::transparent();
        if (k == ButtonKind::Primary) {
          if (state == Pressed) overlay = tint_for(!dark, 102);
          else if (state == Hover) overlay = tint_for(!dark, 20);
        } else if (state == Pressed || state == Selected) {
          overlay = tint_for(dark, 26);
        } else if (state == Hover) {
          overlay = tint_for(dark, 15);
        }
        const Color want = over(over(bg, fill), overlay);
        const Color got = image->at(130, 30);  // inside the body, right of the label
        EXPECT_TRUE(close_to(got, want)) << (dark ? "dark " : "light ") << "kind " << kind << " state " << state
                                         << ": got " << hex_of(got) << " want " << hex_of(want);
      }
    }
  }
}

// Every preset with a shadow: the fill inside, the shadow below the frame,
// fading smoothly to the page colour, and the same on the left and the right
// (the shadows have no x offset).
TEST(widgets_pixels, ShadowsBelowAndSymmetric) {
  struct Case {
    const char* name;
    FramePreset (*preset)();
  };
  const Case cases[] = {{"popover", popover_frame}, {"floating panel", floating_panel_frame},
                        {"modal", modal_frame}, {"menu", menu_frame}};
  for (bool dark : {false, true}) {
    for (const Case& c : cases) {
      Harness h(dark, {300, 200});
      const Palette p = palette_for_theme(0, dark);
      const Rect frame{60, 30, 240, 90};  // centred on x = 150
      FramePreset f;
      h.frame([&](k7_gui::Region&) {
        f = c.preset();
        paint_frame(frame, f);
      });
      auto image = h.d.pixels(p.surface);
      ASSERT_TRUE(image.has_value()) << image.error();
      const std::string what = std::string(dark ? "dark " : "light ") + c.name;
      EXPECT_TRUE(close_to(image->at(150, 60), f.fill)) << what << ": " << hex_of(image->at(150, 60));
      auto sum = [](Color x) { return x.r + x.g + x.b; };
      const Color below = image->at(150, 91 + f.shadow.offset_y / 2);
      EXPECT_LT(sum(below), sum(p.surface) - 3) << what << ": " << hex_of(below);
      EXPECT_TRUE(close_to(image->at(150, 92 + f.shadow.offset_y + f.shadow.blur), p.surface, 0)) << what;
      // A smooth fade: below the frame every row is lighter than the one
      // above it until the page colour (stacked layers show as pairs of
      // equal rows). Light form only: on the dark page the whole fade spans
      // a few levels.
      if (!dark) {
        std::string profile;
        bool smooth = true;
        for (int y = static_cast<int>(frame.bottom); y + 1 < image->height; ++y) {
          const int here = sum(image->at(150, y)), next = sum(image->at(150, y + 1));
          profile += std::to_string(here) + " ";
          if (here >= sum(p.surface)) break;
          smooth = smooth && next > here;
        }
        EXPECT_TRUE(smooth) << what << ": " << profile;
      }
      int worst = 0, wx = 0, wy = 0;
      for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < 150; ++x) {
          const Color a = image->at(x, y), b = image->at(299 - x, y);
          const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
          if (d > worst) worst = d, wx = x, wy = y;
        }
      EXPECT_LE(worst, 1) << what << ": (" << wx << ", " << wy << ") " << hex_of(image->at(wx, wy)) << " vs "
                          << hex_of(image->at(299 - wx, wy));
    }
  }
}

TEST(widgets_pixels, FocusRingLiesOutsideTheButton) {
  Harness h(false, {200, 80});
  const Palette p = palette_for_theme(0, false);
  k7_gui::Response r;
  auto body = [&](k7_gui::Region& region) {
    ImGui::SetCursorScreenPos({40, 24});
    k7_gui::Region reg = k7_gui::current_region(*region.ctx);
    ButtonSpec desc;
    desc.label = "Focus";
    desc.min_width = 100;
    r = button(reg, desc);
  };
  h.frame(body);
  h.d.key(k7_gui::Key::Tab);
  for (int i = 0; i < 3; ++i) h.frame(body);
  ASSERT_TRUE(r.has_focus);
  h.d.gui().viewport().focused = false;  // no ring while the window is not focused
  h.frame(body);
  auto plain = h.d.pixels(p.surface);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  const k7_gui::Image without = *plain;
  h.d.gui().viewport().focused = true;
  h.frame(body);
  auto ringed = h.d.pixels(p.surface);
  ASSERT_TRUE(ringed.has_value());
  int outside = 0, inside = 0;
  for (int y = 0; y < without.height; ++y)
    for (int x = 0; x < without.width; ++x) {
      if (without.at(x, y) == ringed->at(x, y)) continue;
      const bool in = inside_rounded(x, y, r.rect, 6.0f);
      (in ? inside : outside)++;
    }
  EXPECT_GT(outside, 100);
  EXPECT_EQ(inside, 0);
}

// The focus ring belongs to keyboard focus: a pointer press focuses a
// widget without a ring (held or released); Tab or an accessibility focus
// action shows it.
TEST(widgets_pixels, FocusRingAfterTabNotAfterPress) {
  struct Case {
    const char* name;
    std::function<k7_gui::Response(k7_gui::Region&)> draw;
  };
  const Case cases[] = {
      {"button", [](k7_gui::Region& r) { return button(r, ButtonSpec{.label = "Focus", .min_width = 100}); }},
      {"icon button", [](k7_gui::Region& r) { return icon_button(r, IconButtonSpec{.label = "Settings", .icon = icon::Icon::Settings}); }},
      {"navigation row", [](k7_gui::Region& r) { return nav_row(r, NavRowSpec{.label = "New session"}); }},
      {"switch row", [](k7_gui::Region& r) {
         bool on = false;
         return switch_row(r, "Sound", "", on);
       }},
  };
  const Color ring = palette_for_theme(0, false).accent_text;
  for (const Case& c : cases) {
    Harness h(false, {260, 80});
    k7_gui::Response r;
    auto body = [&](k7_gui::Region& region) {
      ImGui::SetCursorScreenPos({40, 20});
      k7_gui::Region reg = k7_gui::current_region(*region.ctx);
      reg.available = {180, 40};
      r = c.draw(reg);
    };
    // Pixels of the ring's colour (the rest of the scene has none).
    auto ring_pixels = [&] {
      auto image = h.d.pixels(palette_for_theme(0, false).surface);
      EXPECT_TRUE(image.has_value()) << image.error();
      int n = 0;
      for (int y = 0; image && y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) n += close_to(image->at(x, y), ring, 40);
      return n;
    };
    h.frame(body);
    const k7_gui::Vec2 at{(r.rect.left + r.rect.right) / 2, (r.rect.top + r.rect.bottom) / 2};
    h.d.move_to(at);
    h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
    for (int i = 0; i < 3; ++i) h.frame(body);
    ASSERT_TRUE(r.has_focus && r.pressed) << c.name;
    EXPECT_LT(ring_pixels(), 4) << c.name << ": ring while pressed";
    h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
    h.d.move_to({2, 2});
    for (int i = 0; i < 3; ++i) h.frame(body);
    ASSERT_TRUE(r.has_focus) << c.name;
    EXPECT_LT(ring_pixels(), 4) << c.name << ": ring after the click";
    h.d.key(k7_gui::Key::Tab);  // the only focusable widget: Tab keeps it, now from the keyboard
    for (int i = 0; i < 3; ++i) h.frame(body);
    ASSERT_TRUE(r.has_focus) << c.name;
    EXPECT_GT(ring_pixels(), 40) << c.name << ": no ring after Tab";
    h.d.move_to(at);
    h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
    h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
    h.d.move_to({2, 2});
    for (int i = 0; i < 3; ++i) h.frame(body);
    EXPECT_LT(ring_pixels(), 4) << c.name << ": ring kept after a later click";
    h.d.push(k7_gui::FocusEvent{r.id.value});  // an accessibility focus action shows it too
    for (int i = 0; i < 3; ++i) h.frame(body);
    EXPECT_GT(ring_pixels(), 40) << c.name << ": no ring after a focus action";
  }
}

// The count badge's text lies inside its disc of radius 8 and is centred on
// it: "99+" (8 points) and a single digit (10 points), seen at 4 pixels per
// point. Text pixels are the light ones inside the dark disc.
TEST(widgets_pixels, BadgeTextInsideItsDisc) {
  constexpr float kPpp = 4.0f;
  const Palette p = palette_for_theme(0, false);
  for (std::uint64_t count : {5u, 120u}) {
    Harness h(false, {60, 40});
    h.d.gui().viewport().pixels_per_point = kPpp;
    k7_gui::Response r;
    h.frame([&](k7_gui::Region& region) {
      ImGui::SetCursorScreenPos({10, 10});
      k7_gui::Region reg = k7_gui::current_region(*region.ctx);
      r = icon_button(reg, IconButtonSpec{.label = "Chat", .badge = count, .icon = icon::Icon::Chat, .tooltip = false});
    });
    auto image = h.d.pixels(p.surface);
    ASSERT_TRUE(image.has_value()) << image.error();
    const double cx = r.rect.right - 5.0, cy = r.rect.top + 4.0;  // the badge's centre, points
    // The ink's bounding box, in points from the centre, and how far from
    // the centre any ink lies.
    double left = 99, right = -99, top = 99, bottom = -99, reach = 0;
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) {
        const double px = (x + 0.5) / kPpp - cx, py = (y + 0.5) / kPpp - cy, d = std::hypot(px, py);
        if (d > 7.8) continue;  // the disc's anti-aliased edge and the ring around it
        const Color c = image->at(x, y);
        if ((c.r - p.text_body.r) < 0.25 * (p.surface.r - p.text_body.r)) continue;
        left = std::min(left, px), right = std::max(right, px);
        top = std::min(top, py), bottom = std::max(bottom, py);
        reach = std::max(reach, d);
      }
    ASSERT_LT(left, right) << count << ": no text";
    EXPECT_LT(reach, 7.5) << count << ": text reaches the disc's edge";
    EXPECT_NEAR((left + right) / 2, 0.0, 0.3) << count << ": ink from " << left << " to " << right;
    EXPECT_NEAR((top + bottom) / 2, 0.0, 0.3) << count << ": ink from " << top << " to " << bottom;
  }
}

}  // namespace
