// Frame passes: which passes run, which one is rendered, what will_discard
// says, and that input reaches the first pass only.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "imgui.h"

namespace k7_gui {
namespace {

TEST(Passes, DiscardRequestsDecidePassesRunAndPassRendered) {
  struct Row {
    const char* name;
    int limit;
    std::vector<bool> discard_in_pass;  // pass i asks for another pass; missing = no
    bool always_discard;
    int passes;
    std::vector<bool> will_discard;  // seen at the end of each pass
  };
  const Row rows[] = {
      {"no request", 4, {}, false, 1, {false}},
      {"one request", 4, {true}, false, 2, {true, false}},
      {"two requests", 4, {true, true}, false, 3, {true, true, false}},
      {"always asks", 4, {}, true, 4, {true, true, true, false}},
      {"always asks, limit 2", 2, {}, true, 2, {true, false}},
      {"limit 1 never discards", 1, {true}, false, 1, {false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeadlessDriver d({.size = {200, 100}, .nodes = true});
    d.gui().set_pass_limit(row.limit);
    d.frame([](GuiContext&) {});
    d.click_at({10, 10});
    std::vector<bool> will;
    std::vector<std::size_t> events_seen;
    std::vector<int> clicks_seen;
    FrameOutput out = d.frame([&](GuiContext& ctx) {
      const int pass = ctx.pass_index();
      fullscreen_window("w", [&] {
        // Labels say which pass drew them; only the rendered pass's nodes survive.
        Response r = allocate(ctx, "b", {50, 20}, Sense::Click);
        report(ctx, r, [&] { return WidgetInfo{Role::Button, true, "pass " + std::to_string(pass), {}}; });
      });
      if (row.always_discard || (pass <= int(row.discard_in_pass.size()) && row.discard_in_pass[pass - 1]))
        ctx.request_discard("test");
      will.push_back(ctx.will_discard());
      events_seen.push_back(ctx.events().size());
      clicks_seen.push_back(ImGui::IsMouseClicked(0));
    });
    EXPECT_EQ(out.passes, row.passes);
    EXPECT_EQ(will, row.will_discard);
    ASSERT_EQ(events_seen.size(), std::size_t(row.passes));
    EXPECT_EQ(events_seen[0], 2u);  // move + press
    for (std::size_t i = 1; i < events_seen.size(); ++i) {
      EXPECT_EQ(events_seen[i], 0u);
      EXPECT_EQ(clicks_seen[i], 0);
    }
    EXPECT_EQ(clicks_seen[0], 1);
    ASSERT_NE(out.draw_data, nullptr);
    EXPECT_TRUE(out.draw_data->Valid);
    bool found = false;
    for (const AccessNode& n : out.nodes)
      if (n.role == Role::Button) {
        EXPECT_EQ(n.label, "pass " + std::to_string(row.passes));
        found = true;
      }
    EXPECT_TRUE(found);
  }
}

TEST(Passes, SharedSerialFollowsEveryPass) {
  HeadlessDriver d({.size = {200, 100}});
  const auto shared = d.gui().shared_pass_serial();
  std::vector<std::uint64_t> seen;
  int asked = 0;
  d.frame([&](GuiContext& ctx) {
    EXPECT_EQ(shared->load(), ctx.pass_serial());
    seen.push_back(shared->load());
    if (asked++ == 0) ctx.request_discard("again");
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], seen[0] + 1);
  // Read from another thread between frames: the last pass's serial.
  std::uint64_t from_thread = 0;
  std::thread([&] { from_thread = shared->load(); }).join();
  EXPECT_EQ(from_thread, d.gui().pass_serial());
}

TEST(Passes, DiscardedPassesWithOpenWindowsTriggerNoAssert) {
  // Run many frames of always-discarding layouts with windows, popups and
  // child windows; ImGui asserts abort the test if a pass leaves state behind.
  HeadlessDriver d({.size = {300, 200}});
  for (int f = 0; f < 5; ++f) {
    d.click_at({20, 20});
    d.frames_until_idle([](GuiContext& ctx) {
      ImGui::Begin("a");
      ImGui::BeginChild("c", ImVec2(100, 50));
      ImGui::Button("x");
      ImGui::EndChild();
      if (ImGui::Button("open")) ImGui::OpenPopup("p");
      if (ImGui::BeginPopup("p")) {
        ImGui::Text("popup");
        ImGui::EndPopup();
      }
      ImGui::End();
      ctx.request_discard("again");
    });
    d.advance(0.1);
  }
  SUCCEED();
}

TEST(Passes, CursorShapeIsTheRenderedPassLastRequest) {
  struct Row {
    const char* name;
    std::vector<std::vector<CursorShape>> per_pass;  // requests of each pass; more than one pass: discards
    CursorShape expect;
  };
  const Row rows[] = {
      {"no request", {{}}, CursorShape::Default},
      {"one request", {{CursorShape::PointingHand}}, CursorShape::PointingHand},
      {"the last call wins", {{CursorShape::Text, CursorShape::ResizeHorizontal}}, CursorShape::ResizeHorizontal},
      {"a discarded pass's request is dropped", {{CursorShape::PointingHand}, {}}, CursorShape::Default},
      {"the rendered pass's request stands", {{}, {CursorShape::NotAllowed}}, CursorShape::NotAllowed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeadlessDriver d;
    const FrameOutput out = d.frame([&](GuiContext& ctx) {
      const auto pass = static_cast<std::size_t>(ctx.pass_index() - 1);
      for (CursorShape s : row.per_pass[pass]) ctx.set_cursor(s);
      if (pass + 1 < row.per_pass.size()) ctx.request_discard("more");
    });
    EXPECT_EQ(out.passes, static_cast<int>(row.per_pass.size()));
    EXPECT_EQ(out.cursor, row.expect);
    // The next frame without requests is back to the default.
    EXPECT_EQ(d.frame([](GuiContext&) {}).cursor, CursorShape::Default);
  }
}

}  // namespace
}  // namespace k7_gui
