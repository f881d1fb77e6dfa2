// The patch view inside an open file card: the change's diff built once and
// folded, the expand controls, and changes kept as several edits.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "timeline/file_change/diff_view.hpp"
#include "timeline/presentation/file_card.hpp"
#include "timeline/presentation/tests/views_harness.hpp"

namespace {

using file_change::FileChange;
using k7_gui::Role;
using views_test::Harness;

std::string numbered(int count, int changed = -1) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i == changed ? "changed " : "line ") + std::to_string(i) + "\n";
  return text;
}

// A change of `directory` + `name` whose card starts open.
FileChange open_change(std::string directory, std::string name, std::string old_text, std::string new_text) {
  FileChange change;
  change.path = directory + name;
  change.file_name = std::move(name);
  change.old_text = std::move(old_text);
  change.new_text = std::move(new_text);
  change.initially_open = true;
  return change;
}

int rows_labelled(const k7_gui::FrameOutput& out, std::string_view prefix) {
  int n = 0;
  for (const auto& node : out.nodes) n += node.role == Role::Label && node.label.starts_with(prefix);
  return n;
}

const k7_gui::AccessNode* row(const k7_gui::FrameOutput& out, std::string_view label) {
  for (const auto& node : out.nodes)
    if (node.role == Role::Label && node.label == label) return &node;
  return nullptr;
}

TEST(presentation_patch_view, BuiltOnceFoldedAndExpanded) {
  Harness h;
  FileChange change;
  change.path = "src/a.txt";
  change.file_name = "a.txt";
  change.old_text = numbered(100);
  change.new_text = numbered(100, 50);
  change.initially_open = true;
  const std::uint64_t built = file_change::diff_views_built();
  auto body = [&](k7_gui::Region& r) { presentation::show_file_change_card(r, {std::nullopt, true, change}); };
  auto out = h.frames(body, 3);
  EXPECT_EQ(file_change::diff_views_built(), built + 1);  // on first display, not per frame

  const auto* deleted = row(out, "Deleted line 50");
  ASSERT_NE(deleted, nullptr);
  EXPECT_EQ(deleted->value, "line 50");
  ASSERT_NE(row(out, "Added line 50"), nullptr);
  EXPECT_EQ(rows_labelled(out, "Line "), 8);  // four on each side
  EXPECT_TRUE(views_test::painted(out, "45 unchanged lines"));
  EXPECT_TRUE(views_test::painted(out, "46 unchanged lines"));
  EXPECT_EQ(row(out, "Line 1"), nullptr);

  // "Expand 20 above" on the first fold, then "Expand all".
  const auto* above = views_test::find_node(out, Role::Button, "Expand 20 above");
  ASSERT_NE(above, nullptr);
  h.click(above->rect);
  out = h.frames(body, 3);
  EXPECT_NE(row(out, "Line 1"), nullptr);
  EXPECT_EQ(row(out, "Line 21"), nullptr);
  EXPECT_TRUE(views_test::painted(out, "25 unchanged lines"));
  const auto* all = views_test::find_node(out, Role::Button, "Expand all");
  ASSERT_NE(all, nullptr);
  h.click(all->rect);
  out = h.frames(body, 3);
  EXPECT_NE(row(out, "Line 30"), nullptr);
  EXPECT_FALSE(views_test::painted(out, "25 unchanged lines"));
  EXPECT_EQ(file_change::diff_views_built(), built + 1);
}

TEST(presentation_patch_view, EditsEachGetTheirOwnView) {
  Harness h;
  FileChange change;
  change.path = "a.rs";
  change.file_name = "a.rs";
  change.initially_open = true;
  for (const auto& [old_text, new_text] : {std::pair{"one\n", "uno\n"}, std::pair{"two\n", "dos\n"}}) {
    file_change::FileEdit edit;
    edit.old_text = old_text;
    edit.new_text = new_text;
    change.edits.push_back(edit);
  }
  change.old_text = change.edits[0].old_text;  // a merge keeps the first member's texts
  change.new_text = change.edits[0].new_text;
  const std::uint64_t built = file_change::diff_views_built();
  const auto out = h.frames([&](k7_gui::Region& r) { presentation::show_file_change_card(r, {std::nullopt, true, change}); });
  EXPECT_EQ(file_change::diff_views_built(), built + 2);
  std::vector<std::string> values;
  for (const auto& node : out.nodes)
    if (node.role == Role::Label && node.label.starts_with("Added line")) values.push_back(node.value);
  EXPECT_EQ(values, (std::vector<std::string>{"uno", "dos"}));  // the first edit once
  ASSERT_NE(change.edits[0].diff_view.get(), nullptr);
  EXPECT_EQ(change.diff_view.get(), nullptr);
}

TEST(presentation_patch_view, LargeDiffLoadsOffTheUiThread) {
  Harness h;
  FileChange change = open_change("src/", "big.txt", numbered(20'000), numbered(20'000, 3));
  ASSERT_GT(change.old_text.size() + change.new_text.size(), file_change::kSyncBuildBytes);
  auto body = [&](k7_gui::Region& r) { presentation::show_file_change_card(r, {std::nullopt, true, change}); };
  auto out = h.frames(body, 1);
  // The frame that opens the card does not build it: the header and the
  // loading line are drawn, no rows yet.
  EXPECT_TRUE(views_test::painted(out, "Loading diff\u2026"));
  EXPECT_TRUE(views_test::painted(out, "big.txt"));
  EXPECT_EQ(rows_labelled(out, "Line "), 0);
  // The rows come once the build lands, then the highlighting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const file_change::FileDiffView* view = nullptr;
  while (std::chrono::steady_clock::now() < deadline) {
    out = h.frames(body, 1);
    view = change.diff_view.get();
    if (view && view->highlighted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(view && view->highlighted);
  out = h.frames(body, 2);
  EXPECT_FALSE(views_test::painted(out, "Loading diff\u2026"));
  ASSERT_NE(row(out, "Deleted line 3"), nullptr);
  EXPECT_EQ(row(out, "Added line 3")->value, "changed 3");
  EXPECT_EQ(change.diff_view.job, nullptr);
}

TEST(presentation_patch_view, OnlyFoldsInViewAreLaidOut) {
  Harness h;
  // A change every 50 lines: 100 folded runs, a few of them on screen.
  std::string edited;
  for (int i = 1; i <= 5'000; ++i) edited += (i % 50 == 25 ? "changed " : "line ") + std::to_string(i) + "\n";
  FileChange change = open_change("src/", "many.txt", numbered(5'000), edited);
  file_change::file_diff_view_cell_init(change, true);  // built before the card opens
  ASSERT_EQ(change.diff_view.get()->segments.size(), 201u);
  auto body = [&](k7_gui::Region& r) { presentation::show_file_change_card(r, {std::nullopt, true, change}); };
  const auto out = h.frames(body, 3);
  int expanders = 0;
  for (const auto& node : out.nodes) expanders += node.role == Role::Button && node.label == "Expand all";
  EXPECT_GE(expanders, 2);
  EXPECT_LE(expanders, 6);  // about 900 points of 100 folds of ~240 points each
  EXPECT_NE(row(out, "Deleted line 25"), nullptr);
  EXPECT_EQ(row(out, "Deleted line 4975"), nullptr);
}

}  // namespace
