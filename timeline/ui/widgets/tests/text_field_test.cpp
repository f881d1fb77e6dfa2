/*
 * Runs the search frame and the configurable text field in a test harness and checks focus, typed
 * text, cutting and size. The edited string and the latest response live outside the frame body,
 * so each pointer position comes from a rectangle of an earlier frame. Events are queued between
 * frames, and a few frames run before their effect is read.
 */
#include "timeline/ui/widgets/text_field.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Role;
using kit_test::Harness;

TEST(widgets_text_field, MagnifierFocusesTheEditorAndIsLabelledWithTheHint) {
  Harness h;
  std::string query;
  k7_gui::Response editor;
  k7_gui::FrameOutput out;
  auto body = [&](k7_gui::Region& region) { editor = subtle_outline_frame(region, query, "Search models"); };
  for (int i = 0; i < 2; ++i) out = h.frame(body);
  const auto* glass = kit_test::find_node(out, Role::Button, "Search models");
  ASSERT_NE(glass, nullptr);
  EXPECT_EQ(glass->rect.width(), 16.0f);
  EXPECT_EQ(glass->rect.height(), 32.0f);
  EXPECT_FALSE(editor.has_focus);
  EXPECT_GE(editor.rect.height(), 32.0f);
  // Offsets 8 and 16 hit the centre of the 16 by 32 button. The click lands on the magnifier and
  // not on the editor, so the widget itself has to pass the focus on.
  h.d.click_at({glass->rect.left + 8, glass->rect.top + 16});
  for (int i = 0; i < 4; ++i) out = h.frame(body);
  EXPECT_TRUE(editor.has_focus);
  // The last character takes four bytes in UTF-8 and lies above U+FFFF, so a path limited to
  // 16-bit characters would spoil it.
  h.d.push(k7_gui::TextEvent{"gpt \xF0\x9F\x98\x80"});
  for (int i = 0; i < 2; ++i) out = h.frame(body);
  EXPECT_EQ(query, "gpt \xF0\x9F\x98\x80");
}

TEST(widgets_text_field, DragSelectsAndCutTakesTheSelection) {
  Harness h;
  std::string name = "hello world";
  k7_gui::Response r;
  std::optional<std::string> copied;
  auto body = [&](k7_gui::Region& region) { r = text_field(name, "Session name").show(region); };
  // This frame fills in `r.rect`, which the pointer position below needs.
  h.frame(body);
  h.d.move_to({r.rect.left + 0.5f, r.rect.top + 5});
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
  for (int i = 0; i < 2; ++i) h.frame(body);
  h.d.move_to({r.rect.left + 30, r.rect.top + 5});  // into the text: a part of it
  for (int i = 0; i < 2; ++i) h.frame(body);
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
  for (int i = 0; i < 2; ++i) h.frame(body);
  ASSERT_TRUE(r.has_focus);
  h.d.key(k7_gui::Key::X, {.ctrl = true});
  for (int i = 0; i < 3; ++i) {
    const auto out = h.frame(body);
    // The cut text may arrive in any of the three frames, so it is kept when seen and a later
    // frame without one does not clear it.
    if (out.copied_text) copied = out.copied_text;
  }
  ASSERT_TRUE(copied.has_value());
  EXPECT_FALSE(copied->empty());
  EXPECT_LT(copied->size(), std::string("hello world").size());
  EXPECT_EQ(*copied + name, "hello world");  // the cut part came from the start
}

TEST(widgets_text_field, ConfiguredFieldTakesTheAvailableWidth) {
  Harness h(true);
  std::string name = "draft";
  k7_gui::Response r;
  h.frame([&](k7_gui::Region& region) {
    auto field = text_field(name, "Session name");
    EXPECT_EQ(field.frame.inner_margin, (FrameMargin{12, 12, 8, 8}));
    EXPECT_EQ(field.frame.stroke.color, (k7_gui::Color{41, 41, 41, 41}));
    EXPECT_EQ(field.frame.fill, palette_hover());
    r = field.show(region);
  });
  // The response covers the area inside the frame: 480 less the 12 px margin on either side is
  // 456.
  EXPECT_EQ(r.rect.width(), 480.0f - 24.0f);
  EXPECT_GE(r.rect.height(), 20.0f);
  EXPECT_EQ(name, "draft");
}

}  // namespace
