// What the GUI layer gives the headless agent: key names, punctuation keys,
// the wheel in points, platform commands in order, node clips, painted
// texts, modifiers with pointer events, and long texts that stay drawable.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/line_editor.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "gui/k7_gui/window.hpp"
#include "imgui.h"
#include "imgui_internal.h"

namespace k7_gui {
namespace {

TEST(AgentSupport, KeyNames) {
  struct Row {
    const char* name;
    std::optional<Key> key;
  };
  // Three outcomes: a key, Key::Count for names that are known but have no key here (F13, F35),
  // and nullopt for unknown names. Matching is exact: "enter", "F01" and "Up" fail, and the space
  // bar is "Space", not " ".
  const Row rows[] = {
      {"Enter", Key::Enter},        {"Escape", Key::Escape},       {"Tab", Key::Tab},
      {"Backspace", Key::Backspace}, {"Delete", Key::Delete},      {"Insert", Key::Insert},
      {"Space", Key::Space},        {"Home", Key::Home},           {"End", Key::End},
      {"PageUp", Key::PageUp},      {"PageDown", Key::PageDown},   {"ArrowUp", Key::Up},
      {"ArrowDown", Key::Down},     {"ArrowLeft", Key::Left},      {"ArrowRight", Key::Right},
      {"A", Key::A},                {"Z", Key::Z},                 {"0", Key::Num0},
      {"9", Key::Num9},             {"F1", Key::F1},               {"F12", Key::F12},
      {"F13", Key::Count},          {"F35", Key::Count},           {"!", Key::Exclaim},
      {",", Key::Comma},            {"`", Key::Backtick},          {"~", Key::Tilde},
      {"\\", Key::Backslash},       {"\"", Key::DoubleQuote},      {"enter", std::nullopt},
      {"a", std::nullopt},          {"F0", std::nullopt},          {"F36", std::nullopt},
      {"F01", std::nullopt},        {"", std::nullopt},            {" ", std::nullopt},
      {"Up", std::nullopt},         {"Return", std::nullopt},      {",,", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(key_from_name(r.name), r.key) << r.name;
  // Each of the 32 ASCII punctuation characters has its own key.
  std::vector<Key> seen;
  // The range holds 94 characters. Taking away 10 digits and 52 letters leaves the 32 counted at
  // the end.
  for (char c = '!'; c <= '~'; ++c) {
    const bool punct = !(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z');
    const auto k = punctuation_key(c);
    EXPECT_EQ(k.has_value(), punct) << c;
    if (k) {
      // No two characters may share a key, or a press could not be told apart afterwards.
      EXPECT_EQ(std::find(seen.begin(), seen.end(), *k), seen.end()) << c;
      // Key::Count is the end of the range, so it must not pass for a key here.
      EXPECT_LT(*k, Key::Count);
      EXPECT_EQ(key_from_sdl(c), k) << c;  // printable SDL keycodes are their characters
      seen.push_back(*k);
    }
  }
  EXPECT_EQ(seen.size(), 32u);
}

// A 200-point list of 100 rows 20 points high in a full window.
struct ListScene {
  // Written by each layout, so after a frame they hold the position that frame was drawn at.
  float scroll = 0, scroll_max = 0;
  void operator()(GuiContext&) {
    fullscreen_window("Scene", [&] {
      ImGui::SetCursorScreenPos({10, 10});
      ImGui::BeginChild("list", {200, 200}, false);
      // 100 rows of 20 points make 2000; less the 200 that show, the list scrolls by at most 1800.
      // This holds only without spacing between rows.
      for (int i = 0; i < 100; ++i) ImGui::Dummy({180, 20});
      // ImGui reports the scroll of the current window, so both reads must come before EndChild.
      scroll = ImGui::GetScrollY();
      scroll_max = ImGui::GetScrollMaxY();
      ImGui::EndChild();
    });
  }
};

TEST(AgentSupport, WheelScrollsByPoints) {
  HeadlessDriver d({.size = {400, 400}});
  ListScene scene;
  d.frame(std::ref(scene));
  d.move_to({50, 50});
  // A frame with the pointer over the list, so that the list is the hovered window when the wheel
  // turns.
  d.frame(std::ref(scene));
  struct Step {
    float dy;
    float want;
  };
  // Negative shows content further down; a long turn reaches the end.
  const Step steps[] = {{-100, 100}, {-37, 137}, {60, 77}, {-5000, 1800}, {1e6f, 0}, {-1e30f, 1800}};
  // The steps build on each other: 0 + 100 = 100, + 37 = 137, - 60 = 77. The last three overshoot
  // and are clamped to 1800, 0 and 1800, even for a delta as large as 1e30.
  for (const Step& s : steps) {
    d.push(WheelEvent{0, s.dy});
    d.frame(std::ref(scene));
    // The second frame makes sure the scroll asked for in the first has been applied when the
    // scene reads it.
    d.frame(std::ref(scene));
    EXPECT_FLOAT_EQ(scene.scroll, s.want) << s.dy;
  }
  EXPECT_FLOAT_EQ(scene.scroll_max, 1800);
}

TEST(AgentSupport, ModifiersTravelWithPointerEvents) {
  HeadlessDriver d({.size = {200, 200}});
  bool ctrl_at_click = false;
  auto layout = [&](GuiContext&) {
    fullscreen_window("W", [&] {
      // An ImGui button returns true on release by default, so Ctrl is read in the frame of the
      // second event.
      if (ImGui::Button("b", {100, 100})) ctrl_at_click = ImGui::GetIO().KeyCtrl;
    });
  };
  d.frame(layout);
  d.move_to({50, 50});
  // No Ctrl key event is sent anywhere in this test; the modifier comes with the button events
  // alone.
  d.push(PointerButtonEvent{PointerButton::Primary, true, Modifiers{.ctrl = true}});
  d.frames_until_idle(layout);
  d.push(PointerButtonEvent{PointerButton::Primary, false, Modifiers{.ctrl = true}});
  d.frames_until_idle(layout);
  EXPECT_TRUE(ctrl_at_click);
}

TEST(AgentSupport, PlatformCommandsInOrder) {
  HeadlessDriver d;
  const FrameOutput out = d.frame([](GuiContext& ctx) {
    ctx.copy_text("a");
    ctx.open_url("https://example.com/1");
    ctx.copy_text("b");
    ctx.open_url("https://example.com/2");
  });
  using K = PlatformCommand::Kind;
  const std::vector<PlatformCommand> want = {
      {K::CopyText, "a"}, {K::OpenUrl, "https://example.com/1"}, {K::CopyText, "b"}, {K::OpenUrl, "https://example.com/2"}};
  // The list keeps both copies and both links in the order of the calls, while copied_text holds
  // just the last copy.
  EXPECT_EQ(out.commands, want);
  EXPECT_EQ(out.copied_text, "b");
  // Commands belong to one frame: the next one starts with an empty list, so nothing is run twice.
  EXPECT_TRUE(d.frame([](GuiContext&) {}).commands.empty());
}

TEST(AgentSupport, NodeClipsAndPaintedTexts) {
  HeadlessDriver d({.size = {400, 400}, .nodes = true});
  const TextJob job = k7_text_job::styled_text_job(std::string_view("Hello there"), 13.0f, 440.0f, Color::from_rgb(255, 255, 255));
  auto layout = [&](GuiContext& ctx) {
    fullscreen_window("Scene", [&] {
      ImGui::SetCursorScreenPos({10, 10});
      ImGui::BeginChild("list", {200, 100}, false, ImGuiWindowFlags_NoScrollbar);
      const Response r = allocate(ctx, "row", {150, 20}, Sense::Click);
      report(ctx, r, [] { return WidgetInfo{Role::Button, true, "row"}; });
      // Far below the child, which ends at y 110, so nothing of this row shows.
      ImGui::SetCursorScreenPos({10, 300});
      const Response hidden = allocate(ctx, "below", {150, 20}, Sense::Click);
      report(ctx, hidden, [] { return WidgetInfo{Role::Button, true, "below"}; });
      paint_galley(ctx, nullptr, {12, 40}, *layout_text_galley(ctx, job), {});
      ImGui::EndChild();
    });
  };
  d.frame(layout);
  const FrameOutput out = d.frame(layout);
  // Returns a pointer into out.nodes, valid as long as `out`; null when no node has the label.
  auto find = [&](std::string_view label) -> const AccessNode* {
    for (const AccessNode& n : out.nodes)
      if (n.label == label) return &n;
    return nullptr;
  };
  ASSERT_NE(find("row"), nullptr);
  ASSERT_NE(find("below"), nullptr);  // clipped away, still reported
  // The child starts at (10, 10) and is 200 by 100, which gives right 210 and bottom 110.
  const Rect list_clip{10, 10, 210, 110};
  EXPECT_EQ(find("row")->clip, list_clip);
  EXPECT_EQ(find("below")->clip, list_clip);
  // The rect is not cut to the clip. Comparing the two tells a reader that the row is out of view
  // and where it lies.
  EXPECT_EQ(find("below")->rect.top, 300);
  // The first node is the root, whose clip is the whole viewport.
  ASSERT_EQ(out.nodes.front().clip, (Rect{0, 0, 400, 400}));
  ASSERT_EQ(out.texts.size(), 1u);
  EXPECT_EQ(out.texts[0].text, "Hello there");
  EXPECT_EQ(out.texts[0].clip, list_clip);
  // Left and top are the position passed to paint_galley, in the same coordinates as the nodes.
  EXPECT_EQ(out.texts[0].rect.left, 12);
  EXPECT_EQ(out.texts[0].rect.top, 40);
  // With the node list off nothing is recorded.
  d.gui().set_nodes_enabled(false);
  EXPECT_TRUE(d.frame(layout).texts.empty());
}

TEST(AgentSupport, LineEditReportsATextInput) {
  HeadlessDriver d({.size = {400, 200}, .nodes = true});
  std::string plain = "visible", secret = "hidden";
  auto layout = [&](GuiContext& ctx) {
    fullscreen_window("Scene", [&] {
      LineEditStyle hinted;
      // This field gets no label, so its hint has to name it in the node.
      hinted.hint = k7_text_job::styled_text_job(std::string_view("Search"), 13.0f, 440.0f, Color::from_rgb(200, 200, 200));
      line_edit(ctx, "a", plain, hinted);
      LineEditStyle masked;
      masked.label = "Password";
      masked.masked = true;
      line_edit(ctx, "b", secret, masked);
    });
  };
  const FrameOutput out = d.frame(layout);
  std::vector<const AccessNode*> inputs;
  for (const AccessNode& n : out.nodes)
    if (n.role == Role::TextInput) inputs.push_back(&n);
  // Stops here when a field is missing, since the checks below index both entries.
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0]->label, "Search");
  EXPECT_EQ(inputs[0]->value, "visible");
  EXPECT_EQ(inputs[0]->actions, kActionClick | kActionFocus);
  EXPECT_EQ(inputs[1]->label, "Password");
  // A masked field reports an empty value, so the secret does not reach the node list; its label
  // still says what it is.
  EXPECT_EQ(inputs[1]->value, "");
}

TEST(AgentSupport, LongTextDrawsWithoutARenderer) {
  // A million characters in one line editor: culled to what shows, and a
  // window may pass 64K vertices (no assertion before a renderer exists).
  HeadlessDriver d({.size = {400, 200}, .nodes = true});
  // 1,048,576 characters. Drawn in full, at four vertices a glyph, they would need over four
  // million vertices.
  std::string text(1u << 20, 'x');
  auto layout = [&](GuiContext& ctx) {
    fullscreen_window("Scene", [&] {
      LineEditStyle style;
      style.size = {380, 20};
      line_edit(ctx, "long", text, style);
      ImDrawList* list = ImGui::GetWindowDrawList();
      // The culled text alone would stay small, so these push the list over the limit: a plain
      // filled rectangle takes 4 vertices, and 20000 of them make 80,000, above 65,536.
      for (int i = 0; i < 20000; ++i) list->AddRectFilled({0, 0}, {1, 1}, IM_COL32_WHITE);
    });
  };
  const FrameOutput out = d.frame(layout);
  ASSERT_NE(out.draw_data, nullptr);
  EXPECT_GT(out.draw_data->TotalVtxCount, 1 << 16);
}

}  // namespace
}  // namespace k7_gui
