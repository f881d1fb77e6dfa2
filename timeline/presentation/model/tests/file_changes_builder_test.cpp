// The cards of edit, write and patch presentations: one call's changes from
// its input and metadata, a group's merged by path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timeline/policy/tests/part_fixtures.hpp"
#include "timeline/presentation/model/presentation.hpp"

namespace presentation {
namespace {

using policy::testing::tool_part;
using policy::testing::tool_state;

const markdown::MarkdownColors kColors{};

// Each tool takes its cards from a different place: edit from the old and new strings of the
// input, write from its content, patch from the files listed in the metadata. The root is cut from
// the shown directory, so /p/src/a.rs under /p shows /src/.
TEST(presentation_file_changes, OneCallTakesItsInput) {
  PresentationOptions options;
  options.root = "/p";
  const ToolPresentation edit = present_tool_call(
      "c1", "edit", tool_state("completed", R"({"path":"/p/src/a.rs","oldString":"x\n","newString":"y\n"})"), options,
      kColors);
  ASSERT_EQ(edit.file_changes.size(), 1u);
  EXPECT_EQ(edit.subtitle, "1 file");
  EXPECT_EQ(edit.file_changes[0].shown_directory, "/src/");
  EXPECT_EQ(edit.file_changes[0].kind, file_change::kKindDiff);
  EXPECT_FALSE(edit.file_changes[0].additions.has_value());  // one call: no counts of its own

  const ToolPresentation write = present_tool_call(
      "c2", "write", tool_state("completed", R"({"path":"/p/docs/plan.md","content":"# Plan\n"})"), options, kColors);
  ASSERT_EQ(write.file_changes.size(), 1u);
  EXPECT_EQ(write.file_changes[0].kind, file_change::kKindText);

  // The input is empty here, so both cards can only come from the metadata, one for each listed
  // file and in the listed order.
  const ToolPresentation patch = present_tool_call(
      "c3", "patch",
      tool_state("completed", "{}",
                 R"({"files":[{"file":"/p/a.rs","patch":"@@ -1 +1 @@\n-a\n+b\n","additions":1,"deletions":1,"status":"modified"},
                              {"file":"/p/b.rs","patch":"x","additions":2,"deletions":0,"status":"added"}]})"),
      options, kColors);
  ASSERT_EQ(patch.file_changes.size(), 2u);
  EXPECT_EQ(patch.file_changes[1].status, "added");

  // A failed call shows its error, not its cards.
  auto failed_state = tool_state("error", R"({"path":"/p/a.rs","oldString":"x","newString":"y"})");
  failed_state.error = "Error: no such file";
  EXPECT_TRUE(present_tool_call("c4", "edit", failed_state, options, kColors).file_changes.empty());
}

TEST(presentation_file_changes, GroupMergesItsCallsByPath) {
  // The two edits of a.rs are separated by a write to b.md, so merging has to go by path and not
  // by neighbouring calls.
  std::vector<policy::TimelinePart> parts = {
      tool_part("edit", tool_state("completed", R"({"path":"a.rs","oldString":"1\n","newString":"2\n"})"), "c1"),
      tool_part("write", tool_state("completed", R"({"path":"b.md","content":"new\n"})"), "c2"),
      tool_part("edit", tool_state("completed", R"({"path":"a.rs","oldString":"2\n","newString":"3\n"})"), "c3"),
  };
  // The calls are pointers into parts, so parts must be complete before they are collected and
  // must outlive the group call.
  std::vector<const policy::TimelinePart::Tool*> calls;
  for (const auto& part : parts) calls.push_back(part.get<policy::TimelinePart::Tool>());
  PresentationOptions options;
  options.display_preset = 0;  // edits start open
  const ToolPresentation p = present_tool_group(calls, options, kColors);
  // Three calls give two cards, in the order in which each path first appears.
  ASSERT_EQ(p.file_changes.size(), 2u);
  const auto& a = p.file_changes[0];
  EXPECT_EQ(a.path, "a.rs");
  EXPECT_EQ(a.old_text, "1\n");  // the two edits chain into one
  EXPECT_EQ(a.new_text, "3\n");
  // Counted on the merged change from "1\n" to "3\n", which is one line each way. Adding up the
  // two edits would give 2 and 2.
  EXPECT_EQ(a.additions, 1.0);
  EXPECT_EQ(a.deletions, 1.0);
  EXPECT_EQ(p.file_changes[1].path, "b.md");
  // The group's own open state is handed to each card, so the cards cannot disagree with the
  // group.
  for (const auto& change : p.file_changes) EXPECT_EQ(change.initially_open, p.initially_open);
  EXPECT_TRUE(p.initially_open);
}

}  // namespace
}  // namespace presentation
