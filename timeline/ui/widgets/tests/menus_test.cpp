#include "timeline/ui/widgets/menus.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Role;
using kit_test::Harness;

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
    for (const auto& o : options)
      if (o.id == current) cur = &o;
    choice_menu(region, cur ? cur->label : "", 200, options, [&](k7_gui::Region& menu) {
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

TEST(widgets_menus, OptionalChoice) {
  Harness h;
  const std::vector<ChoiceOption> options = {{"a", "Alpha"}, {"b", "Beta"}};
  std::optional<std::string> current;
  k7_gui::FrameOutput out;
  bool changed = false;
  auto body = [&](k7_gui::Region& region) { changed |= choice_options(region, options, current); };
  for (int i = 0; i < 2; ++i) out = h.frame(body);
  for (const char* l : {"Alpha", "Beta"}) EXPECT_EQ(kit_test::find_node(out, Role::Button, l)->toggled, false);
  const auto* beta = kit_test::find_node(out, Role::Button, "Beta");
  h.d.click_at({beta->rect.left + 5, beta->rect.top + 5});
  for (int i = 0; i < 4; ++i) out = h.frame(body);
  EXPECT_TRUE(changed);
  EXPECT_EQ(current, std::optional<std::string>("b"));
}

}  // namespace
