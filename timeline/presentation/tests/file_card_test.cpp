// File cards and the hidden-segment controls.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "timeline/presentation/file_card.hpp"
#include "timeline/presentation/presentation_view.hpp"
#include "timeline/presentation/tests/views_harness.hpp"

namespace {

using namespace presentation;
using file_change::FileChange;
using k7_gui::Role;
using views_test::count_nodes;
using views_test::find_node;
using views_test::Harness;
using views_test::painted;

// A change with counts +3 and -1 unless told otherwise; passing nullopt leaves a count unknown.
FileChange change(std::string dir, std::string name, std::string status = "modified",
                  std::optional<double> add = 3, std::optional<double> del = 1) {
  FileChange c;
  // The path is put together first because the next two lines move dir and name away. "/src/" and
  // "a.txt" give "/p/src/a.txt".
  c.path = "/p" + dir + name;
  c.shown_directory = std::move(dir);
  c.file_name = std::move(name);
  c.status = std::move(status);
  c.additions = add;
  c.deletions = del;
  return c;
}

ToolPresentation file_presentation(std::string title, std::vector<FileChange> changes, std::string status = "completed") {
  ToolPresentation p = views_test::tool(kind::kFileChange, std::move(title), std::move(status));
  p.file_changes = std::move(changes);
  return p;
}

TEST(presentation_file_card, EveryClickTargetTogglesAndTheStateStays) {
  Harness h;
  ToolPresentation p = file_presentation("Edit", {change("/src/", "a.txt")});
  auto body = [&](k7_gui::Region& r) { show_presentation_body(p, r, 0); };
  auto out = h.frames(body);
  ASSERT_NE(find_node(out, Role::Button, "Expand"), nullptr) << "no stored state, not initially open";
  bool open = false;
  // The title, the mark, the directory and the file name each toggle the card. From closed, "Edit"
  // opens it; "Expand" then stands for the mark, now labelled "Collapse", and closes it; the
  // directory opens it, the name closes it, and the mark opens it again.
  for (const char* target : {"Edit", "Expand", "/src/", "a.txt", "Collapse"}) {
    // The mark's label follows the state; the other targets keep theirs.
    const char* label = std::string_view(target) == "Expand" || std::string_view(target) == "Collapse"
                            ? (open ? "Collapse" : "Expand")
                            : target;
    const k7_gui::AccessNode* n = find_node(out, Role::Button, label);
    ASSERT_NE(n, nullptr) << target;
    h.click(n->rect);
    // n points into the old output and is dead after this line, so the mark is searched for anew.
    out = h.frames(body, 3);
    open = !open;
    const k7_gui::AccessNode* mark = find_node(out, Role::Button, open ? "Collapse" : "Expand");
    ASSERT_NE(mark, nullptr) << target;
    EXPECT_EQ(mark->toggled, open) << target;
  }

  // A card whose change starts open shows open until toggled.
  ToolPresentation q = file_presentation("Write", {change("/src/", "b.txt")});
  // Another id, so the toggles above have left no state for this card and its change's
  // initially_open decides.
  q.id = "part-2";
  q.file_changes[0].initially_open = true;
  out = h.frames([&](k7_gui::Region& r) { show_presentation_body(q, r, 0); });
  EXPECT_NE(find_node(out, Role::Button, "Collapse"), nullptr);
}

// Covers the chips three ways: as computed from a change, as painted on a single card, and as
// allowed or held back by the presentation around it.
TEST(presentation_file_card, Chips) {
  struct Row {
    const char* status;
    std::optional<double> add, del;
    bool flag;
    std::vector<Chip> chips;
  };
  // Line counts need both numbers, so 3 without a deletion count gives no chip, while a known 0
  // gives "-0". An added or deleted file shows one word whatever its counts, and a false flag
  // removes even that.
  const Row rows[] = {
      {"added", 10, 0, true, {{"Created", true}}},
      {"deleted", 0, 7, true, {{"Deleted", false}}},
      {"modified", std::nullopt, std::nullopt, true, {}},
      {"modified", 3, std::nullopt, true, {}},
      {"modified", 3, 1, true, {{"+3", true}, {"-1", false}}},
      {"", 12, 0, true, {{"+12", true}, {"-0", false}}},
      {"modified", 3, 1, false, {}},
      {"added", 3, 1, false, {}},
  };
  for (const Row& row : rows) {
    const FileChange c = change("/src/", "a.txt", row.status, row.add, row.del);
    EXPECT_EQ(file_change_chips(c, row.flag), row.chips) << row.status << " " << row.flag;
    Harness h;
    auto out = h.frames([&](k7_gui::Region& r) {
      // A fresh copy goes to the card in each frame, as c is const and shared with the check
      // above.
      FileChange copy = c;
      show_file_change_card(r, {std::nullopt, row.flag, copy});
    });
    for (const Chip& chip : row.chips) EXPECT_TRUE(painted(out, chip.text)) << chip.text;
    // The reverse check: these are the first chips of the rows that have any, so a row without
    // chips must paint none of them.
    EXPECT_EQ(painted(out, "Created") || painted(out, "Deleted") || painted(out, "+3") || painted(out, "+12"),
              !row.chips.empty());
  }

  // Which presentations show chips: not a single call still writing.
  struct Shown {
    const char* title;
    const char* status;
    bool group;
    bool chips;
  };
  // Chips are held back only when all three hold: the call is running or streaming, it is not a
  // group, and it is an edit. The patch shows its counts while running, and so does the group.
  for (const Shown& s : {Shown{"Edit", "running", false, false}, Shown{"Edit", "streaming", false, false},
                         Shown{"Edit", "completed", false, true}, Shown{"Patch", "running", false, true},
                         Shown{"Edit", "running", true, true}}) {
    Harness h;
    ToolPresentation p = file_presentation(s.title, {change("/src/", "a.txt")}, s.status);
    p.is_group = s.group;
    auto out = h.frames([&](k7_gui::Region& r) { show_presentation_body(p, r, 0); });
    EXPECT_EQ(painted(out, "+3"), s.chips) << s.title << " " << s.status << " " << s.group;
  }
}

TEST(presentation_file_card, NarrowPanelCutsTheDirectoryFirst) {
  const std::string dir = "/a/rather/deep/directory/structure/with/many/levels/";
  struct Row {
    std::string name;
    bool name_cut;
  };
  // The short name fits in full, so the directory alone gives way. The long one cannot fit even
  // without a directory, so both are cut.
  for (const Row& row : {Row{"a.txt", false}, Row{"a_very_long_file_name_that_cannot_fit_anyway.txt", true}}) {
    Harness h({200, 200});
    FileChange c = change(dir, row.name);
    auto out = h.frames([&](k7_gui::Region& r) { show_file_change_card(r, {std::nullopt, false, c}); });
    const auto* d = views_test::painted_text(out, dir);
    const auto* n = views_test::painted_text(out, row.name);
    ASSERT_TRUE(d && n) << row.name;
    // Cut or not, the directory must end before the name begins.
    EXPECT_LE(d->rect.right, n->rect.left) << row.name;
    EXPECT_LE(n->rect.right, 200.5f) << row.name;
    // The room after the mark and 2 points: 200 − 16 − 4 − 2 − 4.
    const float N = 200.0f - 26.0f;
    if (!row.name_cut) {
      // With 174 points of room, the directory gets less than what the full name leaves over.
      EXPECT_LT(d->rect.width(), N - n->rect.width()) << "the directory is cut";
    } else {
      // 60 % of 174 is 104.4 points for the name, and 40 % less 4 is 65.6 for the directory. The
      // tolerance of 12 allows for where the cut falls in the text.
      EXPECT_NEAR(n->rect.width(), 0.6f * N, 12.0f) << "the name keeps 60 % of the room";
      EXPECT_NEAR(d->rect.width(), 0.4f * N - 4.0f, 12.0f);
    }
  }
}

TEST(presentation_file_card, CardsAreEightPointsApartAndEmptyChangesShowTheTitleRow) {
  Harness h;
  ToolPresentation p = file_presentation("Edit", {change("/src/", "a.txt"), change("/src/", "b.txt")});
  p.diagnostics = {"Error [12:5] x"};
  auto out = h.frames([&](k7_gui::Region& r) { show_presentation_body(p, r, 0); });
  std::vector<k7_gui::Rect> marks;
  for (const auto& n : out.nodes)
    if (n.role == Role::Button && n.label == "Expand") marks.push_back(n.rect);
  // Stops here unless there are exactly two marks, as both are read by index below.
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_FLOAT_EQ(marks[0].top, 0.0f) << "no space above the first card";
  EXPECT_FLOAT_EQ(marks[1].top - marks[0].bottom, 8.0f);
  EXPECT_TRUE(painted(out, "Error [12:5] x"));

  struct Row {
    const char* title;
    bool group;
    bool row;
  };
  // Without any file change, an edit or a patch still shows its title and subtitle as a row, and a
  // write does so only as a group. The diagnostics are drawn in all four cases.
  for (const Row& r : {Row{"Edit", false, true}, Row{"Patch", false, true}, Row{"Write", false, false},
                       Row{"Write", true, true}}) {
    Harness g;
    ToolPresentation q = file_presentation(r.title, {});
    q.is_group = r.group;
    q.subtitle = "src/a.txt";
    q.diagnostics = {"Error [1:1] y"};
    auto o = g.frames([&](k7_gui::Region& reg) { show_presentation_body(q, reg, 0); });
    EXPECT_EQ(painted(o, r.title), r.row) << r.title << " " << r.group;
    EXPECT_EQ(painted(o, "src/a.txt"), r.row) << r.title << " " << r.group;
    EXPECT_TRUE(painted(o, "Error [1:1] y"));
    if (r.row) {
      const auto* title = views_test::painted_text(o, r.title);
      const auto* diagnostic = views_test::painted_text(o, "Error [1:1] y");
      EXPECT_GE(title->rect.top, 0.0f);
      // If the row did not advance the layout, the diagnostic would be painted over the title.
      EXPECT_LE(title->rect.bottom, diagnostic->rect.top + 0.5f) << "the row takes its height (the toolkit floors)";
    }
  }
}

// --- hidden segments -----------------------------------------------------------

struct SegmentHarness {
  // Draws one hidden segment and records which line ranges the view asks for. The expansion counts
  // live in GUI memory under the fixed scope, so they last from one frames() call to the next; a
  // new harness starts from zero.
  Harness h;
  SegmentNumbers segment;
  bool per_hunk = false;
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // of the last frame
  k7_gui::FrameOutput out;

  void frames() {
    out = h.frames([&](k7_gui::Region& r) {
      // Cleared in every frame, otherwise the list would repeat the ranges of each frame drawn.
      runs.clear();
      ImGui::PushID("segment-1");
      show_hidden_segment(r, segment, per_hunk, [&](k7_gui::Region& lines, std::size_t from, std::size_t to) {
        runs.emplace_back(from, to);
        // Stands in for real lines with 4 points each, so revealed ranges take up height and push
        // the controls down. The end is exclusive: 100 to 120 is 20 lines.
        ImGui::Dummy({lines.available.x, 4.0f * static_cast<float>(to - from)});
      });
      ImGui::PopID();
    });
  }
  void press(const char* label) {
    const k7_gui::AccessNode* n = find_node(out, Role::Button, label);
    // A failed assertion leaves only this method, not the calling test, so the checks after the
    // call still run.
    ASSERT_NE(n, nullptr) << label;
    h.click(n->rect);
    frames();
  }
  bool label(std::uint64_t n) const { return painted(out, fmt::format("{} unchanged lines", n)); }
};

using Runs = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(presentation_context, ExpansionSequence) {
  SegmentHarness s;
  s.segment = {100, 145, 0, true};
  s.frames();
  EXPECT_TRUE(s.runs.empty());
  EXPECT_TRUE(s.label(45));
  // One button each for 20 above, 20 below and all.
  EXPECT_EQ(count_nodes(s.out, Role::Button), 3);

  s.press("Expand 20 above");
  // The first 20 lines are revealed from the start, and 45 - 20 leaves 25 in the label.
  EXPECT_EQ(s.runs, (Runs{{100, 120}}));
  EXPECT_TRUE(s.label(25));
  s.press("Expand 20 below");
  EXPECT_EQ(s.runs, (Runs{{100, 120}, {125, 145}}));
  EXPECT_TRUE(s.label(5));
  s.press("Expand 20 below");  // 20 + 25 ≥ 45: everything, no controls
  // Once nothing is hidden, the two ranges are drawn as one run and not as two that meet.
  EXPECT_EQ(s.runs, (Runs{{100, 145}}));
  EXPECT_EQ(count_nodes(s.out, Role::Button), 0);
  EXPECT_FALSE(s.label(0));

  SegmentHarness all;
  all.segment = {0, 45, 0, true};
  all.frames();
  all.press("Expand all");
  EXPECT_EQ(all.runs, (Runs{{0, 45}}));
  EXPECT_EQ(count_nodes(all.out, Role::Button), 0);

  // A short segment reveals what there is.
  SegmentHarness small;
  // Seven lines are fewer than one step of 20, so the range must stop at 17 and not run on to 30.
  small.segment = {10, 17, 0, true};
  small.frames();
  EXPECT_TRUE(small.label(7));
  small.press("Expand 20 above");
  EXPECT_EQ(small.runs, (Runs{{10, 17}}));
}

TEST(presentation_context, PerHunkLabelsHaveNoButtonsAndShownSegmentsDrawEverything) {
  SegmentHarness gap;
  gap.per_hunk = true;
  // An empty range has nothing to reveal, so the label takes its number from the third field, 12,
  // and no buttons are offered.
  gap.segment = {30, 30, 12, true};
  gap.frames();
  EXPECT_TRUE(gap.runs.empty());
  EXPECT_TRUE(gap.label(12));
  EXPECT_EQ(count_nodes(gap.out, Role::Button), 0);

  SegmentHarness shown;
  // The last field is false, so the segment is not hidden: all of it is drawn in one run, without
  // a label or controls.
  shown.segment = {5, 9, 0, false};
  shown.frames();
  EXPECT_EQ(shown.runs, (Runs{{5, 9}}));
  EXPECT_EQ(count_nodes(shown.out, Role::Button), 0);
  EXPECT_FALSE(shown.label(4));

  SegmentHarness inverted;  // end before start: nothing to reveal
  // In unsigned numbers 5 - 9 would wrap round to a huge count, so an end before the start has to
  // be treated as empty before any subtraction.
  inverted.segment = {9, 5, 0, true};
  inverted.frames();
  EXPECT_TRUE(inverted.runs.empty());
}

// The same segment is drawn twice and differs only in the id scope around it, which must be enough
// to keep the two expansion states apart.
TEST(presentation_context, SegmentsInTwoScopesKeepTheirOwnCounts) {
  Harness h;
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> runs(2);
  auto body = [&](k7_gui::Region& r) {
    for (int i = 0; i < 2; ++i) {
      runs[i].clear();
      ImGui::PushID(fmt::format("patch-view{}", i).c_str());
      // i is captured by value, so each callback keeps the index of its own list.
      show_hidden_segment(r, {0, 45, 0, true}, false, [&, i](k7_gui::Region&, std::size_t a, std::size_t b) {
        runs[i].emplace_back(a, b);
      });
      ImGui::PopID();
    }
  };
  auto out = h.frames(body);
  // Both segments offer this label; the one found belongs to the first scope, as the checks below
  // expect.
  const k7_gui::AccessNode* first = find_node(out, Role::Button, "Expand all");
  ASSERT_NE(first, nullptr);
  h.click(first->rect);
  h.frames(body);
  EXPECT_EQ(runs[0], (Runs{{0, 45}}));
  EXPECT_TRUE(runs[1].empty());
}

}  // namespace
