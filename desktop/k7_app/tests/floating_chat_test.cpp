#include "desktop/k7_app/floating_chat.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace k7_app;
using k7_gui::Rect;
using k7_gui::Vec2;

TEST(k7_floating_chat, SizesFromTheStoredSize) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    Vec2 screen;
    std::optional<Vec2> stored;
    Vec2 want;
  };
  for (const Row& r : {
           Row{{1200, 1000}, std::nullopt, {400, 484}},   // min(968 × 0.5, 520)
           Row{{1200, 2000}, std::nullopt, {400, 520}},
           Row{{1200, 1000}, Vec2{500, 350}, {500, 350}},
           Row{{1200, 1000}, Vec2{5000, 5000}, {1168, 968}},  // the window minus 32 per axis
           Row{{1200, 1000}, Vec2{10, 10}, {300, 300}},       // raised to the minimum
           Row{{250, 200}, std::nullopt, {218, 168}},         // minimum is all there is
           Row{{1200, 1000}, Vec2{nan, -5}, {400, 484}},      // unusable values: the default
           Row{{1200, 1000}, Vec2{1e30f, inf}, {1168, 968}},
           Row{{10, 10}, std::nullopt, {1, 1}},               // never below one point
       }) {
    const FloatingChatBox box = floating_chat_box({0, 0, r.screen.x, r.screen.y}, r.stored);
    EXPECT_EQ(box.size.x, r.want.x) << r.screen.x << "x" << r.screen.y;
    EXPECT_EQ(box.size.y, r.want.y) << r.screen.x << "x" << r.screen.y;
  }
  const FloatingChatBox box = floating_chat_box({0, 0, 1200, 1000}, std::nullopt);
  EXPECT_EQ(box.rect, (Rect{1200 - 16 - 400, 1000 - 16 - 484, 1184, 984}));
  EXPECT_EQ(box.grip, (Rect{box.rect.left, box.rect.top, box.rect.left + 16, box.rect.top + 16}));
}

TEST(k7_floating_chat, GripDrags) {
  const FloatingChatBox box = floating_chat_box({0, 0, 1200, 1000}, Vec2{400, 300});
  // Up and left grows.
  EXPECT_EQ(floating_chat_drag(box.size, box, {-50, -30}), (std::optional<Vec2>{Vec2{450, 330}}));
  // Down and right stops at the minimum in both axes.
  EXPECT_EQ(floating_chat_drag(box.size, box, {200, 200}), (std::optional<Vec2>{Vec2{300, 300}}));
  // Already at a bound and pushed further: nothing changes, nothing to store.
  const FloatingChatBox small = floating_chat_box({0, 0, 1200, 1000}, Vec2{300, 300});
  EXPECT_EQ(floating_chat_drag(small.size, small, {40, 10}), std::nullopt);
  // Growing past the window stops at the bounds.
  EXPECT_EQ(floating_chat_drag(box.size, box, {-5000, -5000}), (std::optional<Vec2>{Vec2{1168, 968}}));
}

}  // namespace
