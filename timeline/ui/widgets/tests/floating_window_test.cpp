/*
 * Checks the floating execute-code window: its name and size, the ways to close it, and the
 * position it keeps. The caller owns the open flag and passes it in every frame; the window clears
 * it when it is closed, and while it is false the content callback does not run. The tests
 * therefore watch the flag and the number of callback runs, and feed pointer and accessibility
 * events between frames. Position is read from ImGui's own window record.
 */
#include "timeline/ui/widgets/floating_window.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Role;
using kit_test::find_node;

// Hands the body the context instead of a region, because the windows under test are opened
// directly from the context and need no full-screen window around them.
struct WindowHarness {
  k7_gui::HeadlessDriver d{{.size = {900, 700}, .nodes = true}};
  WindowHarness() {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
  }
  k7_gui::FrameOutput frame(const std::function<void(k7_gui::GuiContext&)>& body) {
    return d.frame([&](k7_gui::GuiContext& ctx) {
      install_palette(ctx, kModeLight, 0);
      body(ctx);
    });
  }
};

const k7_gui::AccessNode* window_node(const k7_gui::FrameOutput& out, std::string_view label) {
  return find_node(out, Role::Window, label);
}

TEST(widgets_floating_window, ExecuteWindowSizeNameAndCloseButton) {
  WindowHarness h;
  const k7_gui::Id details = k7_gui::Id::from("part-1").with("execute-details");
  // ImGui takes the identity from the part after "###", so two windows can share a title. The id
  // is written as 16 hex digits, padded with zeros.
  EXPECT_EQ(floating_window_name("Execute code", details.with("window")),
            fmt::format("Execute code###{:016x}", details.with("window").value));
  bool open = false;
  int runs = 0;
  k7_gui::Vec2 avail;
  auto body = [&](k7_gui::GuiContext& ctx) {
    execute_code_window(ctx, details, open, [&](k7_gui::Region& r) {
      ++runs;
      avail = r.available;
    });
  };
  auto out = h.frame(body);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(window_node(out, "Execute code"), nullptr);

  open = true;
  h.frame(body);
  out = h.frame(body);
  EXPECT_EQ(runs, 2);
  EXPECT_NEAR(avail.x, 340.0f, 1.0f);
  EXPECT_NEAR(avail.y, 420.0f, 1.0f);
  const k7_gui::AccessNode* close = find_node(out, Role::Button, "Close window");
  ASSERT_NE(close, nullptr);
  ASSERT_NE(find_node(out, Role::Button, "Collapse window"), nullptr);
  ASSERT_NE(window_node(out, "Execute code"), nullptr);

  // The toolkit's close button in the title bar clears the flag.
  h.d.click_at({(close->rect.left + close->rect.right) / 2, (close->rect.top + close->rect.bottom) / 2});
  // Stops as soon as the flag is cleared and allows at most three frames for the click to be
  // handled.
  for (int i = 0; i < 3 && open; ++i) h.frame(body);
  EXPECT_FALSE(open);
  const int before = runs;
  h.frame(body);
  EXPECT_EQ(runs, before);

  // The accessibility action on the reported close button closes it too.
  open = true;
  out = h.frame(body);
  close = find_node(out, Role::Button, "Close window");
  ASSERT_NE(close, nullptr);
  // Addresses the button by the id in its node, with no pointer position involved.
  h.d.push(k7_gui::ActivateEvent{close->id.value});
  for (int i = 0; i < 3 && open; ++i) h.frame(body);
  EXPECT_FALSE(open);
}

TEST(widgets_floating_window, KeepsItsPlaceWhenShownAgainAndTwoShowAtOnce) {
  WindowHarness h;
  const k7_gui::Id one = k7_gui::Id::from("one"), two = k7_gui::Id::from("two");
  bool open_one = true, open_two = true;
  auto body = [&](k7_gui::GuiContext& ctx) {
    execute_code_window(ctx, one, open_one, [](k7_gui::Region&) {});
    execute_code_window(ctx, two, open_two, [](k7_gui::Region&) {});
  };
  auto out = h.frame(body);
  int windows = 0;
  for (const auto& n : out.nodes) windows += n.role == Role::Window && n.label == "Execute code";
  EXPECT_EQ(windows, 2);

  // Drag the first window by its title bar (the second, which the toolkit
  // places at the same spot, closed).
  open_two = false;
  out = h.frame(body);
  const k7_gui::AccessNode* node = find_node(out, Role::Window, "Execute code");
  ASSERT_NE(node, nullptr);
  const std::optional<k7_gui::Rect> start = node->rect;
  // A point in the title bar, 60 in from the left corner and 6 down from the top.
  const k7_gui::Vec2 grab{start->left + 60, start->top + 6};
  // Hover, press, move and release each get a frame of their own, so ImGui sees the button go down
  // at the grab point before the pointer travels.
  h.d.move_to(grab);
  h.frame(body);
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
  h.frame(body);
  h.d.move_to({grab.x + 200, grab.y + 150});
  h.frame(body);
  h.frame(body);
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
  h.frame(body);
  // ImGui keeps its window records while a window is not submitted, so this pointer can still be
  // read after the window is closed and shown again.
  ImGuiWindow* w = ImGui::FindWindowByName(floating_window_name("Execute code", one.with("window")).c_str());
  ASSERT_NE(w, nullptr);
  const ImVec2 moved = w->Pos;
  EXPECT_NEAR(moved.x, start->left + 200, 1.0f);
  EXPECT_NEAR(moved.y, start->top + 150, 1.0f);

  open_one = false;
  for (int i = 0; i < 3; ++i) h.frame(body);
  open_one = true;
  h.frame(body);
  EXPECT_EQ(w->Pos.x, moved.x);
  EXPECT_EQ(w->Pos.y, moved.y);
}

}  // namespace
