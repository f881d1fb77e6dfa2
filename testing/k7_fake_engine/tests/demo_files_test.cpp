// The demo's file-changing calls and the big-diff scenario's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/k7_fake_engine/demo_files.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"
#include "timeline/diff/line_diff.hpp"
#include "timeline/diff/unified_diff.hpp"

namespace {

using k7_fake_engine::demo_file_change_parts;

// Compares the fake's generated file changes with what the client's own diff code makes of them,
// so the demo data can't contradict itself. A call's texts, its patch and its counts are each read
// separately and must describe the same change. The last test does the same for the large texts,
// first from the generator directly and then as the loaded big-diff scenario carries them. This
// helper counts one kind of step in a diff script, where "+" stands for an added line and "-" for
// a removed one.
std::size_t count(const std::string& script, char kind) {
  return static_cast<std::size_t>(std::count(script.begin(), script.end(), kind));
}

TEST(FakeEngineDemoFiles, ThreeCompletedFileChangingCalls) {
  // The argument is a prefix: each part's id is the prefix, an underscore and the tool's name,
  // such as "call_demo1_edit".
  const auto parts = demo_file_change_parts("call_demo1");
  // Stops the test here on a wrong count, because the code below indexes parts 0 to 2 directly.
  ASSERT_EQ(parts.size(), 3u);
  const char* const names[] = {"edit", "write", "patch"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parts[i].get("type").as_string(), "tool");
    EXPECT_EQ(parts[i].get("name").as_string(), names[i]);
    EXPECT_EQ(parts[i].get("id").as_string(), "call_demo1_" + std::string(names[i]));
    EXPECT_EQ(parts[i].get("state").get("status").as_string(), "completed");
  }
  // The edit: about 40 lines, one word changed, one tab-indented line; its
  // metadata's patch and counts agree with a line diff of its texts.
  const auto input = parts[0].get("state").get("input");
  const std::string old_text(*input.get("oldString").as_string()), new_text(*input.get("newString").as_string());
  const auto old_lines = diff::split_lines(old_text);
  EXPECT_GE(old_lines.size(), 35u);
  EXPECT_LE(old_lines.size(), 45u);
  EXPECT_EQ(std::count_if(old_lines.begin(), old_lines.end(), [](auto l) { return l.starts_with('\t'); }), 1);
  const std::string script = diff::line_diff_ops(old_text, new_text);
  // The script works on whole lines, so one changed word shows up as one removed and one added
  // line.
  EXPECT_EQ(count(script, '+'), 1u);
  EXPECT_EQ(count(script, '-'), 1u);
  const auto file = parts[0].get("state").get("metadata").get("files").at(0);
  EXPECT_EQ(file.get("file").as_string(), "src/demo.rs");
  EXPECT_EQ(file.get("additions").as_double(), 1.0);
  EXPECT_EQ(file.get("deletions").as_double(), 1.0);
  // Rebuilding both full texts from the patch alone works only because the patch carries the
  // unchanged lines too.
  const auto texts = diff::texts_from_patch(*file.get("patch").as_string());
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(texts->old_text, old_text);
  EXPECT_EQ(texts->new_text, new_text);
  // The patch lists src/lantern.rs twice.
  const auto files = parts[2].get("state").get("metadata").get("files");
  ASSERT_EQ(files.size(), 3u);
  // Entries 0 and 2 share a path while entry 1 differs, so anything keyed by path alone would
  // merge two separate changes.
  EXPECT_EQ(files.at(0).get("file").as_string(), files.at(2).get("file").as_string());
  EXPECT_NE(files.at(0).get("file").as_string(), files.at(1).get("file").as_string());
}

TEST(FakeEngineDemoFiles, WholeFilePatchRebuildsItsTexts) {
  // The rows cover a changed line, a created file with no final newline, a deleted file, two
  // one-line texts without newlines, and a patch that changes nothing.
  const std::pair<const char*, const char*> rows[] = {
      {"a\nb\n", "a\nc\n"}, {"", "new\nfile"}, {"gone\n", ""}, {"x", "y"}, {"same\n", "same\n"}};
  for (const auto& [old_text, new_text] : rows) {
    const std::string patch = k7_fake_engine::whole_file_patch("f.txt", old_text, new_text);
    const auto parsed = diff::parse_unified_diff(patch);
    ASSERT_TRUE(parsed.has_value()) << patch;
    // A partial patch would leave gaps between its hunks, and the exact comparison of texts below
    // could not hold.
    EXPECT_FALSE(parsed->partial) << patch;
    const auto texts = diff::texts_from_patch(patch);
    ASSERT_TRUE(texts.has_value()) << patch;
    EXPECT_EQ(texts->old_text, old_text);
    EXPECT_EQ(texts->new_text, new_text);
  }
}

TEST(FakeEngineDemoFiles, BigDiffTextsAreFixedAndScattered) {
  const auto a = k7_fake_engine::big_diff_texts(5'000, 9);
  const auto b = k7_fake_engine::big_diff_texts(5'000, 9);
  EXPECT_EQ(a.old_text, b.old_text);
  EXPECT_EQ(a.new_text, b.new_text);
  // The edits replace lines in place, so the old and new texts keep the same number of lines.
  EXPECT_EQ(diff::split_lines(a.old_text).size(), 5'000u);
  EXPECT_EQ(diff::split_lines(a.new_text).size(), 5'000u);
  EXPECT_EQ(diff::split_lines(a.written).size(), 5'000u);
  const std::string script = diff::line_diff_ops(a.old_text, a.new_text);
  // At least 41 changed lines are required, which leaves room for up to nine of the 50 edits to
  // fall on lines already changed.
  EXPECT_GT(count(script, '-'), 40u);  // 50 edits, a few may land on one line
  EXPECT_LE(count(script, '-'), 50u);
  EXPECT_EQ(count(script, '-'), count(script, '+'));

  const auto scenario = k7_fake_engine::load_scenario("big-diff");
  ASSERT_TRUE(scenario.has_value()) << scenario.error();
  EXPECT_EQ(scenario->sessions.front().get("id").as_string(), "ses_bigdiff01");
  const auto history = scenario->document.get("messages").get("ses_bigdiff01");
  ASSERT_EQ(history.size(), 2u);
  const auto content = history.at(1).get("content");
  ASSERT_EQ(content.size(), 4u);
  EXPECT_EQ(content.at(1).get("name").as_string(), "edit");
  // The edit call keeps its resulting text in "newString", while the write call below keeps its
  // text in "content".
  EXPECT_EQ(diff::split_lines(*content.at(1).get("state").get("input").get("newString").as_string()).size(), 100'000u);
  EXPECT_EQ(content.at(2).get("name").as_string(), "write");
  EXPECT_EQ(diff::split_lines(*content.at(2).get("state").get("input").get("content").as_string()).size(), 100'000u);
}

}  // namespace
