// What a frame hands the platform beyond drawing: dropped files placed at
// the pointer (or where files last hovered), open-link requests taken out
// of the output, and the side panels' dragged sizes.
#include <gtest/gtest.h>

#include <imgui.h>

#include "gui/k7_gui/file_drop.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/side_panel.hpp"

namespace k7_gui {
namespace {

TEST(k7_gui_drops, DragPositionMemoryTable) {
  HeadlessDriver d;
  const Id id = Id::from("drag");
  struct Step {
    bool hovering;
    std::optional<Vec2> pointer;
    bool dropped;
    std::optional<Vec2> want;
  };
  // One sequence: remembered while hovering, kept through a drop without a
  // pointer, forgotten when neither.
  const std::vector<Step> steps = {
      {false, std::nullopt, true, std::nullopt},   // nothing stored yet
      {true, Vec2{5, 6}, false, Vec2{5, 6}},
      {true, std::nullopt, false, std::nullopt},   // unknown pointer: memory kept
      {false, std::nullopt, true, Vec2{5, 6}},     // the drop lands at the last point
      {false, Vec2{1, 2}, true, Vec2{1, 2}},       // a known pointer wins
      {false, std::nullopt, false, std::nullopt},  // forgets
      {false, std::nullopt, true, std::nullopt},
      {true, Vec2{9, 9}, false, Vec2{9, 9}},
      {false, Vec2{3, 4}, false, Vec2{3, 4}},      // forgets though the pointer is known
      {false, std::nullopt, true, std::nullopt},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    std::optional<Vec2> got;
    d.frame([&](GuiContext& ctx) { got = drag_position_memory(ctx, id, s.hovering, s.pointer, s.dropped); });
    EXPECT_EQ(got, s.want) << "step " << i;
  }
}

TEST(k7_gui_drops, DropsAreTakenOnceAndOnlyInsideTheTarget) {
  HeadlessDriver d;
  d.push(FileDropEvent{""});  // names nothing: never queued
  d.move_to({50, 50});
  d.push(FileDropEvent{"/a"});
  d.push(FileDropEvent{"/b"});
  std::vector<std::string> outside, covered, first, second;
  d.frame([&](GuiContext& ctx) {
    fullscreen_window("w", [&] {
      outside = take_native_file_drop(ctx, {100, 100, 200, 200});
      covered = take_native_file_drop(ctx, {0, 0, 100, 100}, Rect{40, 40, 60, 60});
      first = take_native_file_drop(ctx, {0, 0, 100, 100});
      second = take_dropped_files(ctx);
    });
  });
  EXPECT_TRUE(outside.empty());
  EXPECT_TRUE(covered.empty());
  EXPECT_EQ(first, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(second.empty());
}

TEST(k7_gui_drops, ADropWithoutAPointerLandsWhereTheFilesLastHovered) {
  // The last hovering point lies on the target's corner: edges count.
  HeadlessDriver d;
  const Rect target{0, 0, 100, 100};
  std::vector<std::string> got;
  auto frame = [&] {
    d.frame([&](GuiContext& ctx) { fullscreen_window("w", [&] { got = take_native_file_drop(ctx, target); }); });
  };
  d.push(FileHoverEvent{true});
  d.move_to({100, 100});
  frame();
  d.push(PointerGoneEvent{});
  frame();
  d.push(FileDropEvent{"/dropped"});
  frame();
  EXPECT_EQ(got, std::vector<std::string>{"/dropped"});
  // With no hovering frame before it, a drop without a pointer goes nowhere.
  HeadlessDriver fresh;
  fresh.push(FileDropEvent{"/lost"});
  std::vector<std::string> none = {"x"};
  fresh.frame([&](GuiContext& ctx) { fullscreen_window("w", [&] { none = take_native_file_drop(ctx, target); }); });
  EXPECT_TRUE(none.empty());
}

TEST(k7_gui_drops, HoverStateEndsWithADrop) {
  HeadlessDriver d;
  bool hovering = false;
  auto frame = [&] { d.frame([&](GuiContext& ctx) { hovering = ctx.files_hovering(); }); };
  d.push(FileHoverEvent{true});
  frame();
  EXPECT_TRUE(hovering);
  frame();
  EXPECT_TRUE(hovering);
  d.push(FileDropEvent{"/a"});
  frame();
  EXPECT_FALSE(hovering);
}

TEST(k7_gui_output, OpenUrlsAreTakenAndCopiesStay) {
  HeadlessDriver d;
  std::vector<std::string> taken;
  const FrameOutput out = d.frame([&](GuiContext& ctx) {
    ctx.open_url("https://a");
    ctx.copy_text("copied");
    ctx.open_url("https://b");
    taken = ctx.take_open_urls();
  });
  EXPECT_EQ(taken, (std::vector<std::string>{"https://a", "https://b"}));
  ASSERT_EQ(out.commands.size(), 1u);
  EXPECT_EQ(out.commands[0].kind, PlatformCommand::Kind::CopyText);
}

TEST(k7_gui_panels, ResizeHandleDragsWithinRangeAndRemembers) {
  HeadlessDriver d({.size = {800, 600}, .nodes = true});
  const Id key = panel_key("area", "k7-files");
  const Rect panel{500, 0, 800, 600};  // a right-hand panel, 300 wide
  PanelHandle h;
  float size = 300;
  auto frame = [&] {
    return d.frame([&](GuiContext& ctx) {
      fullscreen_window("w", [&] {
        size = dragged_panel_size(ctx, key).value_or(300.0f);
        h = panel_resize_handle(ctx, key, {800 - size, 0, 800, 600}, PanelEdge::Left, size, 200, 520);
      });
    });
  };
  (void)panel;
  frame();
  d.move_to({500, 300});
  FrameOutput out = frame();
  EXPECT_TRUE(h.hovered);
  bool splitter = false;
  for (const auto& n : out.nodes) splitter |= n.role == Role::Splitter;
  EXPECT_TRUE(splitter);
  d.push(PointerButtonEvent{PointerButton::Primary, true});
  frame();
  d.move_to({450, 300});  // 50 further left: 350 wide
  frame();
  EXPECT_TRUE(h.dragged);
  frame();
  EXPECT_EQ(size, 350.0f);
  d.move_to({0, 300});  // far past the range
  frame();
  frame();
  EXPECT_EQ(size, 520.0f);
  d.push(PointerButtonEvent{PointerButton::Primary, false});
  frame();
  d.move_to({100, 300});
  frame();
  EXPECT_FALSE(h.dragged);
  EXPECT_EQ(size, 520.0f);  // kept for the run
}

}  // namespace
}  // namespace k7_gui
