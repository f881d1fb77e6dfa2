#include "timeline/file_change/file_change.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using file_change::FileChange;
using file_change::FileDiffView;
using file_change::FileEdit;

TEST(file_change_record, HeapSizeCountsTextsEditsAndBuiltViews) {
  FileChange change;
  const std::size_t empty = change.heap_size();

  change.new_text = std::string(1000, 'x');
  const std::size_t with_text = change.heap_size();
  EXPECT_GE(with_text, empty + 1000);

  change.script = std::string(500, ' ');
  EXPECT_GE(change.heap_size(), with_text + 500);

  FileEdit edit;
  edit.old_text = std::string(300, 'a');
  change.edits.push_back(edit);
  const std::size_t with_edit = change.heap_size();
  EXPECT_GE(with_edit, with_text + 500 + 300 + sizeof(FileEdit));

  change.diff_view.get_or_init([] {
    FileDiffView view;
    view.language = std::string(64, 'l');
    view.lines.resize(10);
    for (auto& line : view.lines) line.text = std::string(40, 'y');
    return view;
  });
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

  auto copy = cell;
  *copy.get() = "changed";
  EXPECT_EQ(*cell.get(), "built");
}

}  // namespace

namespace {

// Row heights against a plain list: prefixes, lookups and updates agree.
TEST(file_change_record, RowHeightsAgreeWithAPlainList) {
  std::mt19937 rng(7);
  for (std::size_t n : {0u, 1u, 2u, 7u, 64u, 1000u}) {
    std::vector<float> plain(n);
    for (auto& h : plain) h = static_cast<float>(24 * (1 + rng() % 3));
    file_change::RowHeights heights;
    heights.reset(plain, 400.0f, 1.0f, 7.8f);
    EXPECT_TRUE(heights.matches(400.0f, 1.0f, 7.8f));
    EXPECT_FALSE(heights.matches(401.0f, 1.0f, 7.8f));
    for (int step = 0; step < 200 && n > 0; ++step) {
      const std::size_t row = rng() % n;
      plain[row] = static_cast<float>(24 + rng() % 100);
      heights.set_measured(row, plain[row]);
      EXPECT_TRUE(heights.measured(row));
    }
    double sum = 0;
    for (std::size_t i = 0; i <= n; ++i) {
      ASSERT_DOUBLE_EQ(heights.prefix(i), sum) << n << " rows, prefix " << i;
      if (i < n) {
        // Any y inside row i finds row i; its top edge too.
        EXPECT_EQ(heights.row_at(sum), i);
        EXPECT_EQ(heights.row_at(sum + plain[i] - 0.5), i);
        sum += plain[i];
      }
    }
    EXPECT_EQ(heights.row_at(sum), n);
    EXPECT_EQ(heights.row_at(sum + 1000), n);
    EXPECT_EQ(heights.row_at(-5), 0u);
  }
}

}  // namespace
