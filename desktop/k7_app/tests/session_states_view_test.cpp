// The empty view while no session is open: its place, the project's name,
// the hint and "New session", which is enabled only while the App is idle
// and creates a session when clicked.
#include <string>

#include <gtest/gtest.h>

#include "desktop/k7_app/session_states_view.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "gui/k7_gui/access.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

using testing_support::Harness;

struct EmptyView {
  Harness h{"/work/proj-alpha"};
  k7_gui::HeadlessDriver d{{.size = {800, 500}, .nodes = true}};
  EmptyView() { fonts::install_fonts(d.gui()); }
  k7_gui::FrameOutput frame() {
    k7_gui::FrameOutput out;
    for (int i = 0; i < 4; ++i) {
      out = d.frame([&](k7_gui::GuiContext& ctx) {
        widgets::install_palette(ctx, widgets::kModeDark, 0);
        k7_gui::fullscreen_window("empty", [&] {
          k7_gui::Region r = k7_gui::current_region(ctx);
          empty_view_column(r, *h.app, 696.0f);
        });
      });
    }
    return out;
  }
};

const k7_gui::AccessNode* find(const k7_gui::FrameOutput& out, std::string_view text) {
  for (const auto& n : out.nodes)
    if (n.label == text || n.value == text) return &n;
  return nullptr;
}

TEST(session_panel, EmptyViewNamesTheProjectAndOffersNewSession) {
  EmptyView v;
  auto out = v.frame();
  const auto* name = find(out, "proj-alpha");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->role, k7_gui::Role::Label);
  ASSERT_NE(find(out, "Choose a session or start something new."), nullptr);
  const auto* button = find(out, "New session");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role, k7_gui::Role::Button);
  // 28 % of the window's height (500 minus the window padding) lies above
  // the avatar: the name sits below 140 - 16 points.
  EXPECT_GT(name->rect.top, 124.0f);
  // Without sessions listed the App is not idle: disabled, and a click does
  // nothing.
  EXPECT_TRUE(button->disabled);
  v.d.click_at({(button->rect.left + button->rect.right) / 2, (button->rect.top + button->rect.bottom) / 2});
  v.frame();
  EXPECT_NE(v.h.app->status_text, "Creating session\u2026");

  v.h.app->session_list = {{"ses_a", "Alpha"}};
  out = v.frame();
  button = find(out, "New session");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->disabled);
  v.d.click_at({(button->rect.left + button->rect.right) / 2, (button->rect.top + button->rect.bottom) / 2});
  v.frame();
  EXPECT_EQ(v.h.app->status_text, "Creating session\u2026");
}

}  // namespace
}  // namespace k7_app
