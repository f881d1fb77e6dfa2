// Row heights: the Fenwick tree against a plain prefix-sum oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "timeline/document/timeline.hpp"

namespace document {
namespace {

// Runs a Timeline and a plain list of heights through the same changes and compares what both
// answer about sums and positions. The random test updates the Timeline and the Oracle side by
// side, and expect_matches then checks the pair after each step, so a change made to one must be
// made to the other first. The remaining tests use small fixed timelines for row boundaries, the
// empty timeline, the visible window and a bad row index.
TimelineMessage plain_x(std::string id) { return TimelineMessage::Plain{std::move(id), "x"}; }

// Whole-point heights keep every sum exact, so positions compare exactly.
struct Oracle {
  std::vector<double> heights;
  // A k past the last row gives the full sum, which lets expect_matches ask for n + 1.
  double prefix(std::size_t k) const {
    double s = 0;
    for (std::size_t i = 0; i < k && i < heights.size(); ++i) s += heights[i];
    return s;
  }
  std::size_t row_at(double y) const {
    // Written as a negation so that NaN, which fails the comparison, lands on row 0 together with
    // negative offsets.
    if (!(y >= 0)) return 0;
    std::size_t k = 0;
    double s = 0;
    while (k < heights.size() && s + heights[k] <= y) s += heights[k++];
    // With heights 10, 20, 30 and y = 30 the loop passes rows 0 and 1, whose bottoms are 10 and
    // 30, and gives 2. Rows of height 0 are passed over, and an offset past the end gives the row
    // count.
    return k;
  }
};

void expect_matches(const Timeline& t, const Oracle& o, const std::string& where) {
  const std::size_t n = o.heights.size();
  ASSERT_EQ(t.size(), n) << where;
  ASSERT_EQ(t.height_tree.size(), n + 1) << where;
  EXPECT_EQ(t.total_height, o.prefix(n)) << where;
  for (std::size_t k = 0; k <= n + 1; ++k) EXPECT_EQ(t.prefix_height(k), o.prefix(k)) << where << " k=" << k;
  for (std::size_t k = 0; k <= n; ++k) {
    const double top = o.prefix(k);
    EXPECT_EQ(t.row_at_offset(top), o.row_at(top)) << where << " boundary " << k;
    // Half a point stays inside a row of whole-point height and is exact in binary.
    EXPECT_EQ(t.row_at_offset(top + 0.5), o.row_at(top + 0.5)) << where << " inside " << k;
  }
  EXPECT_EQ(t.row_at_offset(o.prefix(n) + 1e6), n) << where;
  EXPECT_EQ(t.row_at_offset(-1.0), 0u) << where;
}

TEST(timeline_heights, random_operations_match_prefix_sums) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    std::vector<TimelineMessage> initial;
    Oracle o;
    const int start = static_cast<int>(rng() % 9);
    for (int i = 0; i < start; ++i) {
      initial.push_back(plain_x("m" + std::to_string(i)));
      o.heights.push_back(120.0);
    }
    Timeline t(std::move(initial));
    // Starting far above the first ids keeps new ids unique. A repeated id would replace or skip a
    // row while the oracle still grew.
    int next_id = 1000;
    expect_matches(t, o, "seed " + std::to_string(seed) + " start");
    for (int step = 0; step < 60; ++step) {
      // Op 1 on an empty timeline falls to the last branch and does nothing there, so the modulo
      // by the row count never sees zero.
      const unsigned op = rng() % 4;
      if (op == 0) {
        t.upsert_message(plain_x("m" + std::to_string(next_id++)), true);
        o.heights.push_back(120.0);
      } else if (op == 1 && !o.heights.empty()) {
        const std::size_t i = rng() % o.heights.size();
        const float h = static_cast<float>(rng() % 400);
        t.set_row_height(i, h);
        o.heights[i] = h;
        EXPECT_TRUE(t.row_measured[i]);
      } else if (op == 2) {
        std::vector<TimelineMessage> page;
        const int p = static_cast<int>(rng() % 4);
        for (int i = 0; i < p; ++i) page.push_back(plain_x("m" + std::to_string(next_id++)));
        t.prepend_messages(std::move(page));
        o.heights.insert(o.heights.begin(), static_cast<std::size_t>(p), 120.0);
      } else {
        // Replacing a row keeps its height.
        if (!o.heights.empty()) {
          const std::size_t i = rng() % o.heights.size();
          t.replace_message(TimelineMessage::Plain{t.messages[i].id(), "changed " + std::to_string(step)});
        }
      }
      expect_matches(t, o, "seed " + std::to_string(seed) + " step " + std::to_string(step));
      // A failed ASSERT leaves only expect_matches, so the test has to stop itself before it goes
      // on with two diverged models.
      if (HasFailure()) return;
    }
  }
}

TEST(timeline_heights, boundary_between_rows_belongs_to_the_lower_row) {
  Timeline t({plain_x("a"), plain_x("b"), plain_x("c"), plain_x("d")});
  t.set_row_height(0, 10);
  t.set_row_height(1, 20);
  t.set_row_height(2, 30);
  // The row tops are 0, 10, 30 and 60, so 60 is already row 3.
  EXPECT_EQ(t.row_at_offset(60.0), 3u);
  EXPECT_EQ(t.row_at_offset(59.99), 2u);
  EXPECT_EQ(t.row_at_offset(1e9), 4u);
  EXPECT_EQ(t.row_at_offset(std::numeric_limits<double>::quiet_NaN()), 0u);
  // Past the end, the anchor names the last message with an offset larger
  // than its height.
  t.scroll_offset = 1000.0f;
  const auto anchor = t.scroll_anchor();
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->message_id, "d");
  EXPECT_FLOAT_EQ(anchor->offset, 1000.0f - 60.0f);
  EXPECT_GT(anchor->offset, t.row_heights[3]);
}

TEST(timeline_heights, empty_timeline) {
  Timeline t;
  EXPECT_EQ(t.total_height, 0.0);
  EXPECT_EQ(t.height_tree.size(), 1u);
  EXPECT_EQ(t.prefix_height(0), 0.0);
  EXPECT_EQ(t.row_at_offset(0.0), 0u);
  EXPECT_EQ(t.row_at_offset(500.0), 0u);
  EXPECT_FALSE(t.scroll_anchor());
  t.bottom_space = 64.0f;
  const VisibleWindow w = t.visible_window();
  EXPECT_TRUE(w.rows.empty());
  EXPECT_EQ(w.content_height, 64.0f);
}

TEST(timeline_heights, visible_window_lists_the_last_laid_out_rows) {
  Timeline t({plain_x("a"), plain_x("b"), plain_x("c"), plain_x("d")});
  t.set_row_height(1, 50);
  t.window_end = 3;
  t.rendered_rows = 2;
  t.viewport_top = 100.0f;
  t.bottom_space = 64.0f;
  const VisibleWindow w = t.visible_window();
  ASSERT_EQ(w.rows.size(), 2u);
  EXPECT_EQ(w.rows[0].id, "b");
  // Row 0 is 120 tall and the viewport starts at 100, so row 1 sits at 20. Tops are relative to
  // the viewport.
  EXPECT_EQ(w.rows[0].top, 20.0f);
  EXPECT_EQ(w.rows[0].height, 50.0f);
  EXPECT_TRUE(w.rows[0].measured);
  EXPECT_EQ(w.rows[1].id, "c");
  EXPECT_EQ(w.rows[1].top, 70.0f);
  EXPECT_FALSE(w.rows[1].measured);
  EXPECT_EQ(w.content_height, static_cast<float>(120 + 50 + 120 + 120 + 64));
  // A window past the rows is cut to them.
  t.window_end = 9;
  // The first row comes from the uncut end: 9 - 7 = 2. Only then is the end cut to 4, which leaves
  // rows 2 and 3.
  t.rendered_rows = 7;
  EXPECT_EQ(t.visible_window().rows.size(), 2u);
}

TEST(timeline_heights, out_of_range_row_stops_the_program) {
  EXPECT_DEATH(
      {
        Timeline t({plain_x("a")});
        t.set_row_height(1, 10);
      },
      "row index out of range");
}

}  // namespace
}  // namespace document
