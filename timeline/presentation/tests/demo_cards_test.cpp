// The demo conversation's file-changing calls as cards: the edit's chips
// carry the counts of a line diff of its texts, and opening the card builds
// its diff once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/k7_fake_engine/demo_files.hpp"
#include "timeline/diff/line_diff.hpp"
#include "timeline/file_change/diff_view.hpp"
#include "timeline/presentation/file_card.hpp"
#include "timeline/presentation/presentation_view.hpp"
#include "timeline/presentation/tests/views_harness.hpp"

namespace {

using k7_gui::Role;
using presentation::ToolPresentation;

// Turns a raw conversation part into a presentation by the same call the timeline's tool parts go
// through. The part must have string values for id, name and the state's status, as they are read
// without a check.
ToolPresentation present(const k7_json::JsonValue& part) {
  policy::ToolPartState state;
  const auto s = part.get("state");
  state.status = std::string(*s.get("status").as_string());
  state.input = part.share(s.get("input"));
  state.metadata = part.share(s.get("metadata"));
  return presentation::present_tool_call(*part.get("id").as_string(), *part.get("name").as_string(), state, {},
                                         markdown::MarkdownColors{});
}

TEST(presentation_demo_cards, EditChipsMatchTheLineDiffAndOpenBuildsOnce) {
  // The parts are used by position: 0 is the edit, 1 the write and 2 the patch.
  const auto parts = k7_fake_engine::demo_file_change_parts("call_demo1");
  ToolPresentation edit = present(parts[0]);
  ASSERT_EQ(edit.file_changes.size(), 1u);
  const auto input = parts[0].get("state").get("input");
  // The script holds one character per line operation, so counting '+' and '-' gives the expected
  // chips from the input texts themselves and not from the presentation.
  const std::string script = diff::line_diff_ops(*input.get("oldString").as_string(), *input.get("newString").as_string());
  const auto count = [&](char kind) { return std::to_string(std::count(script.begin(), script.end(), kind)); };
  // The flag is true for the chip of added lines and false for that of deleted lines.
  const std::vector<presentation::Chip> want = {{"+" + count('+'), true}, {"-" + count('-'), false}};
  EXPECT_EQ(presentation::file_change_chips(edit.file_changes[0], true), want);

  views_test::Harness h;
  // The counter is shared by the whole process, so only its growth from here on means anything.
  const std::uint64_t built = file_change::diff_views_built();
  auto body = [&](k7_gui::Region& r) { presentation::show_presentation_body(edit, r, 0); };
  auto out = h.frames(body);
  for (const auto& chip : want) EXPECT_TRUE(views_test::painted(out, chip.text)) << chip.text;
  EXPECT_EQ(file_change::diff_views_built(), built);  // closed: nothing built
  const auto* name = views_test::find_node(out, Role::Button, "demo.rs");
  ASSERT_NE(name, nullptr);
  h.click(name->rect);
  // Several frames are drawn with the card open. The counter may rise by one in all, which shows
  // that the view is kept and not rebuilt each frame.
  for (int i = 0; i < 5; ++i) out = h.frame(body);
  EXPECT_EQ(file_change::diff_views_built(), built + 1);
  // Changed rows are recognised by the start of their accessible label, so context rows do not
  // count.
  int changed_rows = 0;
  for (const auto& node : out.nodes)
    changed_rows += node.role == Role::Label && (node.label.starts_with("Added line") || node.label.starts_with("Deleted line"));
  EXPECT_EQ(changed_rows, 2);

  // The write is one new file; the patch lists two files, one of them twice:
  // two cards, the twice-listed one with summed counts.
  const ToolPresentation write = present(parts[1]);
  ASSERT_EQ(write.file_changes.size(), 1u);
  EXPECT_EQ(write.file_changes[0].kind, file_change::kKindText);
  const ToolPresentation patch = present(parts[2]);
  ASSERT_EQ(patch.file_changes.size(), 2u);
  // Both edits of the file listed twice stay separate inside one change, while its chips below
  // show their sums, +2 and -1.
  EXPECT_EQ(patch.file_changes[0].edits.size(), 2u);
  EXPECT_EQ(presentation::file_change_chips(patch.file_changes[0], true),
            (std::vector<presentation::Chip>{{"+2", true}, {"-1", false}}));
  // A newly added file gets the single chip "Created" in place of line counts.
  EXPECT_EQ(presentation::file_change_chips(patch.file_changes[1], true),
            (std::vector<presentation::Chip>{{"Created", true}}));
}

}  // namespace
