// GUI memory: typed entries, animated booleans with their repaints, last
// pass's responses, and settling to idle after input.
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "imgui.h"

namespace k7_gui {
namespace {

TEST(Memory, TypedEntries) {
  Memory m;
  const Id id = Id::from("quillmarsh-palette");
  m.put(id, std::string("dark"));
  EXPECT_EQ(m.get<int>(id), std::nullopt);  // wrong type reads none
  EXPECT_EQ(m.get<std::string>(id), "dark");
  EXPECT_EQ(m.get<std::string>(id.with("x")), std::nullopt);
  m.put(id, 7);  // replaced by another type
  EXPECT_EQ(m.get<std::string>(id), std::nullopt);
  EXPECT_EQ(m.get<int>(id), 7);
  EXPECT_EQ(m.take<std::string>(id), std::nullopt);  // wrong type: none, but removed
  EXPECT_FALSE(m.contains(id));
  m.put(id, 8);
  EXPECT_EQ(m.take<int>(id), 8);
  EXPECT_EQ(m.take<int>(id), std::nullopt);
  m.put(id, 1.5);
  m.remove(id);
  EXPECT_FALSE(m.contains(id));
}

TEST(Memory, IdsFromTextsAndChildren) {
  EXPECT_EQ(Id::from("a"), Id::from("a"));
  EXPECT_NE(Id::from("a"), Id::from("b"));
  EXPECT_EQ(Id::from("a").with("b"), Id::from("a").with("b"));
  EXPECT_NE(Id::from("a").with("b"), Id::from("ab"));
  EXPECT_NE(Id::from("a").with("b"), Id::from("b").with("a"));
}

TEST(Memory, AnimatedBooleans) {
  struct Row {
    const char* name;
    float duration;
    bool first, then;
    double step;  // seconds between the two frames
    float first_value, then_value;
    bool repaint;  // a repaint is pending after the second frame
  };
  const Row rows[] = {
      {"first use gives the target", 1.0f, true, true, 0.5, 1.0f, 1.0f, false},
      {"halfway", 1.0f, false, true, 0.5, 0.0f, 0.5f, true},
      {"halfway down", 0.2f, true, false, 0.1, 1.0f, 0.5f, true},
      {"arrives", 0.2f, false, true, 0.3, 0.0f, 1.0f, false},
      {"duration 0 jumps", 0.0f, false, true, 0.01, 0.0f, 1.0f, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HeadlessDriver d({.size = {10, 10}});
    const Id id = Id::from("anim");
    float v = -1;
    d.frame([&](GuiContext& ctx) { v = ctx.animate_bool(id, r.first, r.duration); });
    EXPECT_FLOAT_EQ(v, r.first_value);
    d.advance(r.step);
    FrameOutput out = d.frame([&](GuiContext& ctx) { v = ctx.animate_bool(id, r.then, r.duration); });
    EXPECT_NEAR(v, r.then_value, 1e-4);
    bool animation_requested = false;
    d.advance(0.001);
    FrameOutput next = d.frame([](GuiContext&) {});
    for (const RepaintCause& c : next.causes) animation_requested |= c.label == "animation";
    EXPECT_EQ(animation_requested, r.repaint);
  }
}

TEST(Memory, PreviousResponseCrossesADiscardedPass) {
  HeadlessDriver d({.size = {100, 100}});
  std::vector<std::optional<Response>> seen;
  FrameOutput out = d.frame([&](GuiContext& ctx) {
    fullscreen_window("w", [&] {
      const ImGuiID bid = ImGui::GetID("b");
      seen.push_back(ctx.previous_response(Id::of_imgui(bid)));
      allocate(ctx, "b", {float(10 * ctx.pass_index()), 10}, Sense::Click);
    });
    if (ctx.pass_index() == 1) ctx.request_discard("measure");
  });
  ASSERT_EQ(out.passes, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0]);  // nothing before the first frame
  ASSERT_TRUE(seen[1]);   // from the discarded pass
  EXPECT_FLOAT_EQ(seen[1]->rect.width(), 10.0f);
  d.frame([&](GuiContext& ctx) {
    fullscreen_window("w", [&] {
      auto prev = ctx.previous_response(Id::of_imgui(ImGui::GetID("b")));
      ASSERT_TRUE(prev);
      EXPECT_FLOAT_EQ(prev->rect.width(), 20.0f);  // the rendered pass of the last frame
    });
  });
}

TEST(Memory, AfterInputAtMostThreeSettleFramesThenIdle) {
  HeadlessDriver d({.size = {200, 100}});
  auto layout = [](GuiContext&) {
    ImGui::Begin("w");
    ImGui::Button("b");
    ImGui::End();
  };
  d.frame(layout);
  d.click_at({30, 40});
  int frames = 0;
  while (d.gui().repaint()->wait_timeout(d.now()) == 0.0 && frames < 20) {
    d.frame(layout);
    d.advance(0.016);
    ++frames;
  }
  EXPECT_LE(frames, 2 + 3);  // two input frames (press, release), three settle frames at most
  EXPECT_TRUE(std::isinf(d.gui().repaint()->wait_timeout(d.now())));
}

}  // namespace
}  // namespace k7_gui

namespace k7_gui {
namespace {

// ImGui's own timers become delayed repaints: a held key repeats, a text
// cursor blinks; with neither, an idle context asks for nothing.
TEST(Memory, ImGuiTimersBecomeDelayedRepaints) {
  struct Row {
    const char* name;
    bool hold_key, edit_text;
    double min_wait, max_wait;
  };
  const Row rows[] = {
      {"idle", false, false, INFINITY, INFINITY},
      {"key held", true, false, 0.01, 0.06},
      {"text field active", false, true, 0.1, 0.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeadlessDriver d({.size = {300, 100}});
    char text[8] = "";
    auto layout = [&](GuiContext&) {
      ImGui::Begin("w");
      if (row.edit_text) ImGui::SetKeyboardFocusHere();
      if (row.edit_text) ImGui::InputText("t", text, sizeof text);
      ImGui::End();
    };
    if (row.hold_key) d.push(KeyEvent{Key::Left, true, {}});
    for (int i = 0; i < 8; ++i) {  // past the settle frames
      d.advance(0.1);
      d.frame(layout);
    }
    const double wait = d.gui().repaint()->wait_timeout(d.now());
    EXPECT_GE(wait, row.min_wait);
    EXPECT_LE(wait, row.max_wait);
  }
}

}  // namespace
}  // namespace k7_gui
