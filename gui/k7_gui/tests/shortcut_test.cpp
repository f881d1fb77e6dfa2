#include "gui/k7_gui/shortcut.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/headless.hpp"

namespace {

using namespace k7_gui;

constexpr Modifiers kCtrl{.ctrl = true};
constexpr Modifiers kCtrlShift{.ctrl = true, .shift = true};

TEST(k7_gui_shortcut, ExactModifiersAndConsumption) {
  std::vector<FrameEvent> events = {
      {KeyEvent{Key::B, false, kCtrl}},       // a release never matches
      {KeyEvent{Key::B, true, kCtrlShift}},   // more modifiers: not Ctrl+B
      {TextEvent{"b"}},
      {KeyEvent{Key::B, true, kCtrl}},
      {KeyEvent{Key::N, true, kCtrl}, true},  // already taken by a view
  };
  EXPECT_TRUE(consume_shortcut(events, kCtrl, Key::B));
  EXPECT_TRUE(events[3].consumed);
  EXPECT_FALSE(events[1].consumed);
  EXPECT_FALSE(consume_shortcut(events, kCtrl, Key::B));  // taken once
  EXPECT_TRUE(consume_shortcut(events, kCtrlShift, Key::B));
  EXPECT_FALSE(consume_shortcut(events, kCtrl, Key::N));
  EXPECT_FALSE(consume_shortcut(events, Modifiers{}, Key::B));
  EXPECT_FALSE(events[0].consumed);
}

TEST(k7_gui_shortcut, ThroughTheDriver) {
  HeadlessDriver d({.size = {400, 300}});
  d.key(Key::W, kCtrl);
  d.key(Key::W, kCtrl);
  int first = 0, second = 0, plain = 0;
  auto body = [&](GuiContext& ctx) {
    while (consume_shortcut(ctx, kCtrl, Key::W)) ++first;
    if (consume_shortcut(ctx, kCtrl, Key::W)) ++second;  // a later matcher sees nothing left
    if (consume_shortcut(ctx, Modifiers{}, Key::W)) ++plain;
  };
  // The queue may hand the presses over in separate frames.
  for (int i = 0; i < 4; ++i) d.frame(body);
  EXPECT_EQ(first, 2);  // two presses, each once
  EXPECT_EQ(second, 0);
  EXPECT_EQ(plain, 0);
}

}  // namespace
