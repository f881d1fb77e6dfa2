// The sidebar and the rename dialog inside the whole frame (app_layout): the
// list fills the sidebar's pane with one row kept for "Altre...", and a
// rename goes from a double click to one trimmed command.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_gui::Role;

struct Frame : Harness {
  explicit Frame(k7_gui::Vec2 size) {
    driver.gui().viewport().size = size;
    driver.gui().set_nodes_enabled(true);
    for (int i = 0; i < 30; ++i) app->session_list.push_back({"ses_" + std::to_string(i), "Title " + std::to_string(i)});
  }
  k7_gui::FrameOutput run() {
    return settle(driver, [this](k7_gui::GuiContext& ctx) { app_layout(*app, ctx); });
  }
};

TEST(k7_sidebar_frame, RowsFillTheSidebarWithOneKeptForAltre) {
  for (float height : {500.0f, 699.0f, 900.0f}) {
    Frame f({1000, height});
    const k7_gui::FrameOutput out = f.run();
    const k7_gui::AccessNode* pane = find_node(out, Role::Pane, "sidebar");
    const k7_gui::AccessNode* more = find_node(out, Role::Button, "Altre...");
    ASSERT_TRUE(pane && more) << height;
    const std::vector<std::string> rows = labels_with(out, Role::Button, "Title ");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "Title 0");
    EXPECT_LE(more->rect.bottom, pane->rect.bottom) << height;
    // One more row (28 high, 3 apart) would not have fitted.
    EXPECT_GT(more->rect.bottom + 31.0f, pane->rect.bottom - 8.0f) << height;
  }
}

TEST(k7_sidebar_frame, DoubleClickTypeEnterSendsOneTrimmedRename) {
  Frame f({1000, 700});
  k7_gui::FrameOutput out = f.run();
  const k7_gui::AccessNode* row = find_node(out, Role::Button, "Title 3");
  ASSERT_NE(row, nullptr);
  f.driver.click_at(centre(*row));
  f.driver.click_at(centre(*row));
  out = f.run();
  ASSERT_NE(find_node(out, Role::Window, "Rename session"), nullptr);
  f.worker.take_commands();  // the open of the double-clicked session
  f.driver.push(k7_gui::TextEvent{"  Renamed  "});
  f.run();
  f.driver.key(k7_gui::Key::Enter);
  out = f.run();
  std::vector<EngineCommand::RenameSession> renames;
  for (const EngineCommand& c : f.worker.take_commands())
    if (const auto* r = std::get_if<EngineCommand::RenameSession>(&c)) renames.push_back(*r);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].session_id, "ses_3");
  EXPECT_EQ(renames[0].title, "Renamed");
  EXPECT_EQ(find_node(out, Role::Window, "Rename session"), nullptr);
}

}  // namespace
}  // namespace k7_app
