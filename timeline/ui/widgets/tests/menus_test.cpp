/*
 * Checks the drop-down menus in two ways: as plain arithmetic for menu width and popup position,
 * and as simulated use. The simulated tests build a Harness, draw a body lambda through it frame
 * by frame, feed it clicks and keys through h.d, and look up accessibility nodes in the latest
 * FrameOutput. The chosen id and that output are locals captured by reference, so a pick made in
 * one frame shapes the labels drawn in the next. Input therefore has to be followed by more frames
 * before its effect is checked.
 */
#include "timeline/ui/widgets/menus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/k7_gui/shortcut.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Role;
using kit_test::Harness;

// The expected widths fit widest + 54 held between 180 and 480, then limited to screen - 24 and
// never below 1. So 200 gives 254, 600 gives 480 on an 800 screen but 276 on a 300 one, and a
// screen of 10 would give -14 and ends at 1. A NaN width falls back to the minimum, 180.
TEST(widgets_menus, WidthRule) {
  struct Row {
    float widest, screen, want;
  };
  for (const Row& r : {Row{40, 800, 180}, Row{600, 800, 480}, Row{600, 300, 276}, Row{0, 800, 180},
                       Row{200, 800, 254}, Row{40, 10, 1}, Row{std::nanf(""), 800, 180}})
    EXPECT_EQ(choice_menu_width(r.widest, r.screen), r.want) << r.widest << " in " << r.screen;
}

TEST(widgets_menus, ChoiceMenuPicksAndCloses) {
  Harness h(false, {480, 400});
  const std::vector<ChoiceOption> options = {{"system", "Segui il sistema"}, {"light", "Chiaro"}, {"dark", "Scuro"}};
  std::string current = "light";
  int changes = 0;
  k7_gui::FrameOutput out;
  auto body = [&](k7_gui::Region& region) {
    const ChoiceOption* cur = nullptr;
    // Looked up anew in each frame, so the trigger's label follows a pick; an id that matches no
    // option would give an empty label.
    for (const auto& o : options)
      if (o.id == current) cur = &o;
    choice_menu(region, cur ? cur->label : "", 200, options, [&](k7_gui::Region& menu) {
      // Counts reported changes, not clicks: choice_options writes the picked id into current
      // itself, and picking the option already chosen must leave the count alone.
      if (choice_options(menu, options, current)) ++changes;
    });
  };
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) out = h.frame(body);
  };
  auto node = [&](Role role, const char* label) { return kit_test::find_node(out, role, label); };
  auto centre = [](const k7_gui::AccessNode* n) {
    return k7_gui::Vec2{(n->rect.left + n->rect.right) / 2, (n->rect.top + n->rect.bottom) / 2};
  };

  frames(2);
  ASSERT_NE(node(Role::Button, "Chiaro"), nullptr);
  EXPECT_EQ(node(Role::Button, "Scuro"), nullptr);  // closed

  // Open, click the current option: closed, nothing changed.
  h.d.click_at(centre(node(Role::Button, "Chiaro")));
  frames(4);
  const auto* scuro = node(Role::Button, "Scuro");
  ASSERT_NE(scuro, nullptr);
  EXPECT_NEAR(scuro->rect.width(), 180.0f - 12.0f, 0.5f);  // the frame's margins inside the fixed width
  // With the menu open two nodes read "Chiaro", the trigger and the option, so a search by label
  // is ambiguous. Height tells them apart: 32 for an option row, 28 for the trigger. The pointer
  // leads into out.nodes and is used before the next frame replaces out.
  const k7_gui::AccessNode* chiaro_row = nullptr;
  for (const auto& n : out.nodes)
    if (n.label == "Chiaro" && n.rect.height() == 32.0f) chiaro_row = &n;
  ASSERT_NE(chiaro_row, nullptr);
  EXPECT_EQ(chiaro_row->toggled, std::optional<bool>(true));
  h.d.click_at(centre(chiaro_row));
  frames(4);
  EXPECT_EQ(node(Role::Button, "Scuro"), nullptr);
  EXPECT_EQ(current, "light");
  EXPECT_EQ(changes, 0);

  // Open again, click another option: changed, closed.
  h.d.click_at(centre(node(Role::Button, "Chiaro")));
  frames(4);
  ASSERT_NE(node(Role::Button, "Scuro"), nullptr);
  h.d.click_at(centre(node(Role::Button, "Scuro")));
  frames(4);
  EXPECT_EQ(current, "dark");
  EXPECT_EQ(changes, 1);
  // "Scuro" is now the trigger's own label and stays visible, so closing has to be judged by an
  // option that exists only inside the menu.
  EXPECT_EQ(node(Role::Button, "Segui il sistema"), nullptr);

  // The trigger toggles: open, then a second click closes.
  h.d.click_at(centre(node(Role::Button, "Scuro")));
  frames(4);
  ASSERT_NE(node(Role::Button, "Chiaro"), nullptr);
  const k7_gui::AccessNode* trigger = nullptr;
  for (const auto& n : out.nodes)
    if (n.label == "Scuro" && n.rect.height() == 28.0f) trigger = &n;
  ASSERT_NE(trigger, nullptr);
  h.d.click_at(centre(trigger));
  frames(4);
  EXPECT_EQ(node(Role::Button, "Chiaro"), nullptr);
}

TEST(widgets_menus, PlacementRule) {
  const k7_gui::Rect window{0, 0, 1280, 800};
  // With the gap of 4 passed below, this anchor puts a popup at y = 328 + 4 = 332. An anchor whose
  // top is 760 has no room under it for 120, so the popup goes to 760 - 4 - 120 = 636. When
  // neither side fits, the roomier one decides: for the anchor 110 to 138 in a height of 300, 158
  // remain below against 106 above, so a popup of 180 ends at the lower edge, at y = 120.
  const k7_gui::Rect button{100, 300, 128, 328};
  struct Row {
    const char* what;
    k7_gui::Rect anchor;
    k7_gui::Vec2 size;
    k7_gui::Rect bounds;
    // Position, size and a flag that is true only in the row where the height is cut, 900 to 800;
    // cutting the width from 1400 to 1280 leaves it false. In the last row the non-finite numbers
    // count as 0, which gives x = 0, y = 0 + 4 and height 0.
    PopupPlace want;
  } rows[] = {
      {"room below", button, {260, 120}, window, {{100, 332}, {260, 120}, false}},
      {"bottom: above", {100, 760, 128, 788}, {260, 120}, window, {{100, 636}, {260, 120}, false}},
      {"right edge: moved left", {1260, 300, 1278, 328}, {260, 120}, window, {{1020, 332}, {260, 120}, false}},
      {"neither side: against the roomier side's edge", {100, 110, 128, 138}, {260, 180}, {0, 0, 400, 300},
       {{100, 120}, {260, 180}, false}},
      {"neither side, more room above", {100, 140, 128, 168}, {260, 150}, {0, 0, 400, 200},
       {{100, 0}, {260, 150}, false}},
      {"taller than the window: cut to it", button, {260, 900}, window, {{100, 0}, {260, 800}, true}},
      {"wider than the window: cut to it", button, {1400, 100}, window, {{0, 332}, {1280, 100}, false}},
      {"anchor left of the window", {-50, 300, -20, 328}, {260, 100}, window, {{0, 332}, {260, 100}, false}},
      {"window not at the origin", {10, 10, 40, 30}, {100, 50}, {20, 20, 300, 300}, {{20, 34}, {100, 50}, false}},
      {"NaN and infinities", {std::nanf(""), 300, 128, INFINITY}, {260, std::nanf("")}, window,
       {{0, 4}, {260, 0}, false}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const PopupPlace got = place_popup(r.anchor, r.size, r.bounds, 4.0f);
    EXPECT_EQ(got, r.want) << got.pos.x << "," << got.pos.y << " " << got.size.x << "x" << got.size.y;
    // Never partly outside.
    EXPECT_GE(got.pos.x, r.bounds.left);
    EXPECT_GE(got.pos.y, r.bounds.top);
    EXPECT_LE(got.pos.x + got.size.x, r.bounds.right);
    EXPECT_LE(got.pos.y + got.size.y, r.bounds.bottom);
  }
}

// A drop-down by a button at the window's bottom opens above it, stays
// inside as the window shrinks, and is cut to a scrolled body when the
// window is too low for it; every option lies inside the window.
TEST(widgets_menus, DropDownStaysInsideTheWindow) {
  Harness h(false, {480, 400});
  std::vector<ChoiceOption> options;
  for (int i = 0; i < 6; ++i) options.push_back({std::to_string(i), "Option " + std::to_string(i)});
  std::string current = "0";
  k7_gui::FrameOutput out;
  auto body = [&](k7_gui::Region& region) {
    // Reads the viewport in each frame, so the trigger stays 40 above the bottom edge when the
    // window is resized. The region is taken after the cursor has moved, so that it starts there.
    ImGui::SetCursorScreenPos({20, h.d.gui().viewport().size.y - 40});
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    choice_menu(r, "Pick", 200, options, [&](k7_gui::Region& menu) { choice_options(menu, options, current); });
  };
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) out = h.frame(body);
  };
  auto inside = [&](const k7_gui::AccessNode& n) {
    const k7_gui::Vec2 size = h.d.gui().viewport().size;
    return n.rect.left >= 0 && n.rect.top >= 0 && n.rect.right <= size.x && n.rect.bottom <= size.y;
  };
  frames(2);
  const k7_gui::AccessNode* trigger = kit_test::find_node(out, Role::Button, "Pick");
  ASSERT_NE(trigger, nullptr);
  h.d.click_at({(trigger->rect.left + trigger->rect.right) / 2, (trigger->rect.top + trigger->rect.bottom) / 2});
  frames(4);
  const float trigger_top = trigger->rect.top;
  for (const k7_gui::Vec2 size : {k7_gui::Vec2{480, 400}, k7_gui::Vec2{300, 400}, k7_gui::Vec2{300, 150}}) {
    SCOPED_TRACE(size.x);
    // Resized with the menu still open and no new click, so the popup has to be placed again from
    // the new bounds.
    h.d.gui().viewport().size = size;
    frames(4);
    int shown = 0;
    for (int i = 0; i < 6; ++i) {
      const k7_gui::AccessNode* n = kit_test::find_node(out, Role::Button, "Option " + std::to_string(i));
      if (!n) continue;  // scrolled out of the body
      // Rows scrolled under the body's edge lie outside its clip.
      const bool in_clip = !n->clip || overlaps(n->rect, *n->clip);
      EXPECT_TRUE(inside(*n) || !in_clip) << i << " at " << n->rect.top;
      shown += in_clip && inside(*n);
      if (size.y == 400 && size.x == 480) {
        EXPECT_LT(n->rect.bottom, trigger_top) << "above the trigger";
      }
    }
    // Six rows of 32 need 192, which fits above the trigger at height 400 but exceeds the whole
    // window at 150. The comparison works both ways: all six must show at 400, and fewer than six
    // at 150.
    EXPECT_EQ(shown == 6, size.y == 400) << "all six fit, except in the lowest window (scrolled)";
    EXPECT_GT(shown, 0);
  }
}

// Escape closes the topmost open popup and only it, and is consumed; the
// next Escape closes the one under it; with none open it reaches the view.
TEST(widgets_menus, EscapeClosesTheTopmostPopupOnly) {
  Harness h(false, {480, 400});
  const std::vector<ChoiceOption> options = {{"a", "Alpha"}, {"b", "Beta"}};
  std::string current = "a";
  k7_gui::FrameOutput out;
  int escapes_seen = 0;
  auto body = [&](k7_gui::Region& region) {
    ButtonSpec outer;
    outer.label = "Outer";
    const k7_gui::Response trigger = button(region, outer);
    dropdown_for(region, trigger, 220, [&](k7_gui::Region& menu) {
      // The nested trigger reads "Alpha" because this test never changes current. A visible "Beta"
      // therefore means the inner menu is open, and a missing "Alpha" means the outer one has
      // closed.
      choice_menu(menu, current == "a" ? "Alpha" : "Beta", 200, options,
                  [&](k7_gui::Region& inner) { choice_options(inner, options, current); });
    });
    // Asked after the popups have been drawn in the same frame, so it counts only an Escape that
    // they left unconsumed. Moving it ahead of them would take the key first.
    if (k7_gui::consume_shortcut(*region.ctx, {}, k7_gui::Key::Escape)) ++escapes_seen;
  };
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) out = h.frame(body);
  };
  // A failed ASSERT leaves only this lambda, not the test, which is why the test asserts again
  // that "Beta" is there before it sends a key.
  auto click = [&](const char* label) {
    const k7_gui::AccessNode* n = kit_test::find_node(out, Role::Button, label);
    ASSERT_NE(n, nullptr) << label;
    h.d.click_at({(n->rect.left + n->rect.right) / 2, (n->rect.top + n->rect.bottom) / 2});
    frames(4);
  };
  frames(2);
  click("Outer");
  click("Alpha");
  ASSERT_NE(kit_test::find_node(out, Role::Button, "Beta"), nullptr);
  h.d.key(k7_gui::Key::Escape);
  frames(3);
  EXPECT_EQ(kit_test::find_node(out, Role::Button, "Beta"), nullptr) << "the inner menu closed";
  EXPECT_NE(kit_test::find_node(out, Role::Button, "Alpha"), nullptr) << "the outer one stays";
  EXPECT_EQ(escapes_seen, 0);
  h.d.key(k7_gui::Key::Escape);
  frames(3);
  EXPECT_EQ(kit_test::find_node(out, Role::Button, "Alpha"), nullptr);
  EXPECT_EQ(escapes_seen, 0);
  h.d.key(k7_gui::Key::Escape);
  frames(3);
  EXPECT_EQ(escapes_seen, 1);
}

TEST(widgets_menus, OptionalChoice) {
  Harness h;
  const std::vector<ChoiceOption> options = {{"a", "Alpha"}, {"b", "Beta"}};
  std::optional<std::string> current;
  k7_gui::FrameOutput out;
  bool changed = false;
  // Accumulates with |= because several frames follow the click, and a later frame without a
  // change must not wipe out the earlier report.
  auto body = [&](k7_gui::Region& region) { changed |= choice_options(region, options, current); };
  for (int i = 0; i < 2; ++i) out = h.frame(body);
  // With no value chosen, both rows still report a toggled state, and it is false rather than
  // absent.
  for (const char* l : {"Alpha", "Beta"}) EXPECT_EQ(kit_test::find_node(out, Role::Button, l)->toggled, false);
  const auto* beta = kit_test::find_node(out, Role::Button, "Beta");
  h.d.click_at({beta->rect.left + 5, beta->rect.top + 5});
  for (int i = 0; i < 4; ++i) out = h.frame(body);
  EXPECT_TRUE(changed);
  EXPECT_EQ(current, std::optional<std::string>("b"));
}

}  // namespace
