/*
 * Checks that a change's reported heap size grows by at least the bytes stored in it, and that a
 * once-filled cell keeps its first value and copies deeply.
 */
#include "timeline/file_change/file_change.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using file_change::FileChange;
using file_change::FileDiffView;
using file_change::FileEdit;

TEST(file_change_record, HeapSizeCountsTextsEditsAndBuiltViews) {
  FileChange change;
  const std::size_t empty = change.heap_size();

  change.new_text = std::string(1000, 'x');
  const std::size_t with_text = change.heap_size();
  // A lower bound, since a string may reserve more than its length.
  EXPECT_GE(with_text, empty + 1000);

  change.script = std::string(500, ' ');
  EXPECT_GE(change.heap_size(), with_text + 500);

  FileEdit edit;
  edit.old_text = std::string(300, 'a');
  change.edits.push_back(edit);
  const std::size_t with_edit = change.heap_size();
  // with_text predates the script, so its 500 bytes are added here, beside the vector's one
  // element and the 300 bytes that element's string owns.
  EXPECT_GE(with_edit, with_text + 500 + 300 + sizeof(FileEdit));

  change.diff_view.get_or_init([] {
    FileDiffView view;
    view.language = std::string(64, 'l');
    view.lines.resize(10);
    for (auto& line : view.lines) line.text = std::string(40, 'y');
    return view;
  });
  // Ten line structs plus 64 + 10 * 40 = 464 bytes of text.
  EXPECT_GE(change.heap_size(), with_edit + 64 + 10 * (sizeof(diff::DiffLine) + 40));
}

TEST(file_change_record, CellFillsOnceAndCopiesDeep) {
  file_change::OnceCell<std::string> cell;
  EXPECT_FALSE(cell.filled());
  EXPECT_EQ(cell.get(), nullptr);
  int runs = 0;
  auto init = [&] {
    ++runs;
    return std::string("built");
  };
  EXPECT_EQ(cell.get_or_init(init), "built");
  EXPECT_EQ(cell.get_or_init(init), "built");
  EXPECT_EQ(runs, 1);

  // Were the value shared, the write through the copy would show in the original.
  auto copy = cell;
  *copy.get() = "changed";
  EXPECT_EQ(*cell.get(), "built");
}

}  // namespace
