// The node walk, node JSON, selectors, resolution and click points, over
// hand-built trees and over the fixture screen.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/k7_gui/line_editor.hpp"

#include "desktop/k7_agent/tests/agent_harness.hpp"

namespace k7_agent::testing {
namespace {

// The label decides what the walk tests see: with all false, a node labelled "" is expected to be
// left out and one with a label to be listed. Rects are left, top, right, bottom.
TreeNode node(std::uint64_t id, std::vector<std::uint64_t> children, std::string_view label = "",
              std::optional<Rect> rect = Rect{0, 0, 10, 10}) {
  TreeNode n;
  n.id = id;
  n.children = std::move(children);
  n.role = k7_gui::Role::Button;
  n.label = label;
  n.rect = rect;
  return n;
}

// Writes the nodes in walk order as hex id<parent, with a space after each: "1 2<1 " is a root
// followed by its child.
std::string walk(const AccessTree& tree, bool all) {
  std::string out;
  for (const AgentNode& n : collect_nodes(tree, {}, {100, 100}, all, false)) {
    out += fmt::format("{:x}", n.id);
    if (n.parent) out += fmt::format("<{:x}", *n.parent);
    out += ' ';
  }
  return out;
}

TEST(AgentNodes, WalkOrderAndParents) {
  struct Row {
    const char* name;
    AccessTree tree;
    bool all;
    std::string want;
  };
  // In the left-out row 2 and 3 have no label, so 4 is expected to name 1, its nearest listed
  // ancestor. In the second-root row 7 is stored first, yet the named root 1 is walked first. With
  // no root named the walk begins at 3, which no node has as a child; in the last row 1 and 2 are
  // each other's child, which leaves nowhere to begin.
  const std::vector<Row> rows = {
      {"pre-order, children in order",
       {1, std::nullopt, {node(1, {2, 5}, "r"), node(2, {3, 4}, "a"), node(3, {}, "b"), node(4, {}, "c"), node(5, {}, "d")}},
       false, "1 2<1 3<2 4<2 5<1 "},
      {"left-out nodes pass their parent on",
       {1, std::nullopt, {node(1, {2}, "r"), node(2, {3}), node(3, {4}), node(4, {}, "leaf")}},
       false, "1 4<1 "},
      {"all lists every node", {1, std::nullopt, {node(1, {2}), node(2, {})}}, true, "1 2<1 "},
      {"a cycle is walked once", {1, std::nullopt, {node(1, {2}, "r"), node(2, {1, 3}, "a"), node(3, {2}, "b")}},
       false, "1 2<1 3<2 "},
      {"an unknown child is skipped", {1, std::nullopt, {node(1, {9, 2}, "r"), node(2, {}, "a")}}, false,
       "1 2<1 "},
      {"a second root follows the first",
       {1, std::nullopt, {node(7, {8}, "x"), node(1, {2}, "r"), node(2, {}, "a"), node(8, {}, "y")}}, false,
       "1 2<1 7 8<7 "},
      {"no root named", {std::nullopt, std::nullopt, {node(3, {4}, "p"), node(4, {}, "q")}}, false, "3 4<3 "},
      {"a cycle without a root is left out", {std::nullopt, std::nullopt, {node(1, {2}, "a"), node(2, {1}, "b")}},
       false, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(walk(r.tree, r.all), r.want) << r.name;
}

TEST(AgentNodes, VisibilityAndClickPoints) {
  struct Row {
    const char* name;
    Rect rect;
    std::optional<Rect> clip;
    bool visible;
    std::string click;  // "x y" or the error's start
  };
  const Vec2 vp{100, 100};
  // The click point is the centre of what is left of the rect inside both viewport and clip:
  // {-20,-10,80,30} is cut to {0,0,80,30} and gives 40,15; {0,40,50,60} with a clip ending at 50
  // is cut to {0,40,50,50} and gives 25,45. A rect that just touches an edge counts as visible but
  // leaves no area to click, hence the rows with true and an error.
  const std::vector<Row> rows = {
      {"inside", {10, 10, 30, 20}, std::nullopt, true, "20.0 15.0"},
      {"off the top-left corner", {-20, -10, 80, 30}, std::nullopt, true, "40.0 15.0"},
      {"left edge on the right edge", {100, 10, 180, 38}, std::nullopt, true, "element is not on screen: "},
      {"past the right edge", {101, 10, 180, 38}, std::nullopt, false, "element is not on screen: "},
      {"no area", {10, 10, 10, 30}, std::nullopt, false, "element is not on screen: "},
      {"under its clip", {0, 60, 50, 80}, Rect{0, 0, 100, 50}, false, "element is not on screen: "},
      {"touching its clip", {0, 50, 50, 80}, Rect{0, 0, 100, 50}, true, "element is not on screen: "},
      {"half in its clip", {0, 40, 50, 60}, Rect{0, 0, 100, 50}, true, "25.0 45.0"},
  };
  for (const Row& r : rows) {
    TreeNode n = node(1, {}, "x", r.rect);
    n.clip = r.clip;
    const auto list = collect_nodes({1, std::nullopt, {n}}, {}, vp, true, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].visible, r.visible) << r.name;
    auto p = agent_click_point(list[0], vp);
    const std::string got = p ? fmt::format("{:.1f} {:.1f}", p->x, p->y) : p.error();
    EXPECT_TRUE(got.starts_with(r.click)) << r.name << ": " << got;
  }
  // The default rect lies inside the viewport, so the error has to come from the disabled flag and
  // not from the geometry.
  TreeNode disabled = node(1, {}, "x");
  disabled.disabled = true;
  const auto list = collect_nodes({1, std::nullopt, {disabled}}, {}, vp, true, false);
  EXPECT_EQ(agent_click_point(list[0], vp).error(),
            R"(element is disabled: {"id":"1","role":"Button","label":"x","rect":[0.0,0.0,10.0,10.0],"visible":true,"disabled":true})");
}

TEST(AgentNodes, PaintedTexts) {
  // Entries are text, rect and clip. The third starts at 60, below its clip's bottom at 50; the
  // fourth has a wide clip but starts at 120 in a viewport 100 wide. The last mixes a space,
  // U+3000 and a line feed, so the blank test has to know more than ASCII white space.
  const std::vector<k7_gui::PaintedText> painted = {
      {"Send", {10, 10, 40, 24}, {0, 0, 100, 100}},
      {"Send ", {10, 30, 40, 44}, {0, 0, 100, 100}},
      {"clipped away", {10, 60, 40, 74}, {0, 0, 100, 50}},
      {"off screen", {120, 10, 160, 24}, {0, 0, 1000, 1000}},
      {" \u3000\n", {10, 80, 40, 94}, {0, 0, 100, 100}},
  };
  const auto list = collect_nodes({}, painted, {100, 100}, false, true);
  ASSERT_EQ(list.size(), 4u);  // the blank one is left out
  // The rect is written as x, y, width, height: corners 10,10 and 40,24 become 10,10,30,14.
  EXPECT_EQ(text_of(agent_node_json(list[0])),
            R"({"id":"0","role":"PaintedText","label":"Send","rect":[10.0,10.0,30.0,14.0],"visible":true})");
  EXPECT_EQ(list[1].label, "Send ");  // untrimmed
  EXPECT_FALSE(list[2].visible);
  EXPECT_FALSE(list[3].visible);
}

TEST(AgentNodes, NodeJson) {
  AgentNode n;
  n.id = 0x1f;
  n.role = "Button";
  n.parent = 0xa0;
  n.label = "Send";
  n.value = "v\"1";
  n.rect = Rect{1210.0f, 804.5f, 1306.0f, 832.5f};
  n.visible = true;
  n.clickable = n.focusable = true;
  // toggled and selected are written once they hold a value, even false; the default node below
  // has neither in its JSON. By contrast, visible is written there as false.
  n.toggled = true;
  n.selected = false;
  EXPECT_EQ(text_of(agent_node_json(n)),
            R"({"id":"1f","role":"Button","parent":"a0","label":"Send","value":"v\"1","rect":[1210.0,804.5,96.0,28.0],"visible":true,"clickable":true,"focusable":true,"toggled":true,"selected":false})");
  n = AgentNode{};
  n.role = "Label";
  // 10.25 is expected as 10.3, so a tie rounds away from zero, where a plain %.1f would print
  // 10.2. The width, 20.5 - 10.25, gives 10.3 too, and the infinite height becomes null because
  // JSON has no number for it.
  n.rect = Rect{10.25f, 0, 20.5f, INFINITY};
  EXPECT_EQ(text_of(agent_node_json(n)), R"({"id":"0","role":"Label","rect":[10.3,0.0,10.3,null],"visible":false})");
}

TEST(AgentNodes, SelectorsOnTheFixture) {
  Fixture f;
  struct Row {
    const char* selector;
    int matches;  // -1: error
    std::string error;
  };
  // Case matters for labels but not for roles. A label of the wrong type is ignored, so
  // {"label":5} alone has no usable key but works beside a role. Ids are hex with an optional
  // plus; sixteen f digits fit in 64 bits and match nothing, while seventeen digits overflow and
  // are an error. The count of 11 fits Row 1 together with Row 10 to Row 19.
  const std::vector<Row> rows = {
      {R"("Send")", 1, ""},
      {R"({"label":"Send"})", 1, ""},
      {R"({"label":"send"})", 0, ""},
      {R"({"role":"button","label":"Send"})", 1, ""},
      {R"({"label":"Save"})", 2, ""},
      {R"({"label_contains":"Row 1"})", 11, ""},
      {R"({"label":5})", -1, "selector needs label, label_contains, role, id or text"},
      {R"({"label":5,"role":"Switch"})", 1, ""},
      {R"({"id":"+948452C9"})", 1, ""},
      {R"({"id":"-1"})", -1, "bad id -1"},
      {R"({"id":""})", -1, "bad id "},
      {R"({"id":"+"})", -1, "bad id +"},
      {R"({"id":"10000000000000000"})", -1, "bad id 10000000000000000"},
      {R"({"id":"ffffffffffffffff"})", 0, ""},
      {R"({"text":"Send"})", 1, ""},
      {R"({"text":"Send","role":"Button"})", 0, ""},
      {R"({"text":"Send","role":"paintedtext"})", 1, ""},
      {R"({"text":"Row 12"})", 0, ""},
      {R"({"text":"Row 9"})", 1, ""},
      {"5", -1, "selector must be a label string or an object"},
      {"null", -1, "selector must be a label string or an object"},
      {"[\"Send\"]", -1, "selector must be a label string or an object"},
  };
  for (const Row& r : rows) {
    auto found = agent_selector(f.d, parse(r.selector));
    if (r.matches < 0) {
      ASSERT_FALSE(found.has_value()) << r.selector;
      EXPECT_EQ(found.error(), r.error) << r.selector;
    } else {
      ASSERT_TRUE(found.has_value()) << r.selector << ": " << found.error();
      EXPECT_EQ(static_cast<int>(found->size()), r.matches) << r.selector;
    }
  }
  // Every labelled node matches the empty substring.
  auto all = agent_selector(f.d, parse(R"({"label_contains":""})"));
  ASSERT_TRUE(all.has_value());
  std::size_t labelled = 0;
  for (const AgentNode& n : agent_collect_nodes(f.d, true, false)) labelled += n.label.has_value();
  EXPECT_EQ(all->size(), labelled);
  // Resolution: visible first, nth, ambiguity with the first eight listed.
  EXPECT_EQ(agent_resolve(f.d, parse(R"({"label":"Save"})"))->parent, agent_resolve(f.d, parse(R"("Send")"))->parent);
  // The table finds two nodes labelled Save, but resolution narrows them to the visible one, so
  // nth 1 is out of range when counting from 0, while -1 still resolves.
  EXPECT_EQ(agent_resolve(f.d, parse(R"({"label":"Save","nth":-1})"))->label, "Save");
  EXPECT_EQ(agent_resolve(f.d, parse(R"({"label":"Save","nth":1})")).error(),
            R"(no element 1 for {"label":"Save","nth":1})");
  EXPECT_EQ(agent_resolve(f.d, parse(R"({"label_contains":"Row 1","nth":0})"))->label, "Row 1");
  const std::string many = agent_resolve(f.d, parse(R"({"role":"Button"})")).error();
  EXPECT_TRUE(many.find(" elements match {\"role\":\"Button\"}; add role or nth: [{") != std::string::npos) << many;
  std::size_t listed = 0;
  // Node JSON starts with {"id", so counting that text counts the nodes listed; the selector
  // echoed in the message starts with {"role" and is not counted.
  for (std::size_t p = many.find("{\"id\""); p != std::string::npos; p = many.find("{\"id\"", p + 1)) ++listed;
  EXPECT_EQ(listed, 8u);
}

TEST(AgentNodes, FocusedNodeAndTextFieldValue) {
  Fixture f;
  EXPECT_FALSE(agent_focused_node(f.d).has_value());
  // The click has to come first: typing needs a focused field, and the check above shows that
  // nothing has focus after the initial frame.
  f.run(R"({"click":"Message"})");
  f.run(R"({"type":"secret"})");
  auto focus = agent_focused_node(f.d);
  ASSERT_TRUE(focus.has_value());
  EXPECT_EQ(focus->role, "TextInput");
  EXPECT_EQ(focus->value, "secret");
  EXPECT_EQ(text_of(f.run(R"({"tree":{}})").get("focus")), "\"" + fmt::format("{:x}", focus->id) + "\"");
}

TEST(AgentNodes, MaskedFieldHasNoValue) {
  k7_gui::HeadlessDriver gui({.size = {400, 200}, .start_time = 0.0, .nodes = true});
  k7_agent_fixture::install(gui.gui());
  std::string key = "sk-secret";
  // Holds key by reference, so key has to outlive the frames run with this step.
  FrameStep step = [&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("Masked", [&] {
      k7_gui::LineEditStyle style;
      style.label = "API key";
      style.masked = true;
      k7_gui::line_edit(ctx, "key", key, style);
    });
  };
  AgentDriver d = agent_offscreen_renderer(gui, false);
  agent_run_frame(d, {}, step);
  auto n = agent_resolve(d, parse(R"({"label":"API key","role":"TextInput"})"));
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_FALSE(n->value.has_value());
  // Searching the whole JSON catches the secret in any member, not just in value.
  EXPECT_EQ(text_of(agent_node_json(*n)).find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace k7_agent::testing
