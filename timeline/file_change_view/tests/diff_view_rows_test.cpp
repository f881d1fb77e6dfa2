// Diff rows on the headless driver: gutter and numbers, tab stops and their
// cache, the note row, fills and stripes in pixels, and the clipping of
// long views.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "timeline/file_change/diff_view.hpp"
#include "timeline/file_change_view/file_change_view.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using file_change::FileDiffView;
using k7_gui::Color;
using k7_gui::Rect;
using kit_test::Harness;

FileDiffView diff_view(std::string_view path, std::string_view old_text, std::string_view new_text) {
  return file_change::build_file_diff_view(path, file_change::kKindDiff, "", old_text, new_text, std::nullopt, true);
}

bool is_row(const k7_gui::AccessNode& n) {
  return n.role == k7_gui::Role::Label &&
         (n.label.starts_with("Added line") || n.label.starts_with("Deleted line") || n.label.starts_with("Line"));
}

std::vector<const k7_gui::AccessNode*> rows_of(const k7_gui::FrameOutput& out) {
  std::vector<const k7_gui::AccessNode*> rows;
  for (const auto& n : out.nodes)
    if (is_row(n)) rows.push_back(&n);
  return rows;
}

const k7_gui::PaintedText* painted(const k7_gui::FrameOutput& out, std::string_view text) {
  for (const auto& t : out.texts)
    if (t.text == text) return &t;
  return nullptr;
}

float digit(Harness& h) {
  return fonts::digit_width(h.d.gui(), {13.0f, k7_text_job::FontFamily::monospace()});
}

TEST(diff_view_rows, GutterNumbersAndNodes) {
  Harness h(false, {480, 320});
  FileDiffView view = diff_view("a.txt", "a\nb\nc\nd\n", "x\ny\na\nc\nd\n");
  ASSERT_EQ(view.number_digits, 3u);
  k7_gui::FrameOutput out;
  for (int i = 0; i < 2; ++i) out = h.frame([&](k7_gui::Region& r) { file_change_view::show_diff_lines(r, view); });
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto* n : rows_of(out)) got.emplace_back(n->label, n->value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Added line 1", "x"},
                                                                   {"Added line 2", "y"},
                                                                   {"Line 3", "a"},
                                                                   {"Deleted line 2", "b"},
                                                                   {"Line 4", "c"},
                                                                   {"Line 5", "d"}}));
  const float d = digit(h);
  const auto rows = rows_of(out);
  ASSERT_EQ(rows.size(), 6u);
  // With 3 digits the gutter is 6 digit widths: the number ends at 5, the
  // text starts at 7.
  const Rect row = rows[2]->rect;
  EXPECT_FLOAT_EQ(row.height(), 24.0f);
  EXPECT_FLOAT_EQ(row.width(), 480.0f);
  const auto* number = painted(out, "3");
  const auto* text = painted(out, "a");
  ASSERT_TRUE(number && text);
  EXPECT_NEAR(number->rect.right, row.left + 5 * d, 0.01);
  EXPECT_NEAR((number->rect.top + number->rect.bottom) / 2, row.top + 12, 0.01);
  EXPECT_NEAR(text->rect.left, row.left + 7 * d, 0.01);
  EXPECT_FLOAT_EQ(text->rect.top, row.top);
  // The deleted line shows its old number, 2, as does the second added line.
  int twos = 0;
  for (const auto& t : out.texts) twos += t.text == "2";
  EXPECT_EQ(twos, 2);
}

TEST(diff_view_rows, NoteRowAndEmptyLine) {
  Harness h(true, {480, 320});
  FileDiffView view = diff_view("a.txt", "keep\n\ngone", "keep\n\n");
  k7_gui::FrameOutput out;
  for (int i = 0; i < 2; ++i) out = h.frame([&](k7_gui::Region& r) { file_change_view::show_diff_lines(r, view); });
  const auto rows = rows_of(out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]->label, "Line 2");
  EXPECT_FLOAT_EQ(rows[1]->rect.height(), 24.0f);  // an empty line keeps the row height
  EXPECT_EQ(rows[2]->label, "Deleted line 3");
  EXPECT_EQ(rows[2]->value, "gone");
  EXPECT_FLOAT_EQ(rows[2]->rect.height(), 48.0f);  // 24 more for the note
  const auto* note = painted(out, "No newline at end of file");
  ASSERT_NE(note, nullptr);
  EXPECT_NEAR(note->rect.left, rows[2]->rect.left + 7 * digit(h), 0.01);
  EXPECT_NEAR((note->rect.top + note->rect.bottom) / 2, rows[2]->rect.top + 24 + 12, 0.01);
}

// Where the first glyph after the last tab of line `i` starts, relative to
// the row's text.
float after_tab_x(Harness& h, FileDiffView& view, std::size_t i) {
  const auto it = view.tab_layouts.find(i);
  EXPECT_NE(it, view.tab_layouts.end());
  if (it == view.tab_layouts.end()) return -1;
  const auto galley = k7_gui::layout_text_galley(h.d.gui(), it->second.job);
  const std::size_t tab = it->second.job.text.rfind('\t');
  for (const auto& g : galley->glyphs)
    if (g.byte == tab + 1) return g.x;
  return -1;
}

TEST(diff_view_rows, TabsStopEveryTwoSpaces) {
  Harness h(false, {480, 320});
  // Rust, so that the tab rows are cut into several highlighted sections.
  FileDiffView view = diff_view("a.rs", "", "\tx\nabc\td\n\t\tfn\nabcd\te\n");
  const auto frame = [&] { h.frame([&](k7_gui::Region& r) { file_change_view::show_diff_lines(r, view); }); };
  frame();
  frame();
  const float space = k7_gui::glyph_width(h.d.gui(), {13.0f, k7_text_job::FontFamily::monospace()}, U' ');
  EXPECT_NEAR(after_tab_x(h, view, 0), 2 * space, 0.01);  // a tab first: the first stop
  EXPECT_NEAR(after_tab_x(h, view, 1), 4 * space, 0.01);  // three spaces' width, then the next stop
  EXPECT_NEAR(after_tab_x(h, view, 2), 4 * space, 0.01);  // two tabs
  EXPECT_NEAR(after_tab_x(h, view, 3), 6 * space, 0.01);  // at a stop already: a whole step
  EXPECT_EQ(view.tab_layouts.size(), 4u);

  // A narrower card changes the wrap width: each cached job is rebuilt for
  // it on the row's next draw.
  const float wide = view.tab_layouts.at(0).wrap_width;
  Harness narrow_h(false, {300, 320});
  narrow_h.frame([&](k7_gui::Region& r) { file_change_view::show_diff_lines(r, view); });
  const float narrow = view.tab_layouts.at(0).wrap_width;
  EXPECT_LT(narrow, wide);
  EXPECT_FLOAT_EQ(view.tab_layouts.at(0).job.wrap.max_width, narrow);
  EXPECT_FLOAT_EQ(narrow, 300 - 8 * digit(h));
}

Color over(Color base, Color top) {
  const auto ch = [&](std::uint8_t b, std::uint8_t t) {
    return static_cast<std::uint8_t>(std::lround(t + b * (1.0 - top.a / 255.0)));
  };
  return Color::from_rgb(ch(base.r, top.r), ch(base.g, top.g), ch(base.b, top.b));
}

bool close_to(Color a, Color b, int tol = 2) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

TEST(diff_view_rows, FillsAndStripesInPixels) {
  for (bool dark : {false, true}) {
    Harness h(dark, {320, 100});
    FileDiffView view = diff_view("a.txt", "old\n", "new\n");
    k7_gui::FrameOutput out;
    for (int i = 0; i < 2; ++i) out = h.frame([&](k7_gui::Region& r) { file_change_view::show_diff_lines(r, view); });
    const Color bg = widgets::palette_for_theme(0, dark).surface;
    auto image = h.d.pixels(bg);
    ASSERT_TRUE(image.has_value()) << image.error();
    const auto rows = rows_of(out);
    ASSERT_EQ(rows.size(), 2u);
    struct Want {
      Color fill, stripe;
    };
    const Want want[] = {{Color::from_rgba_premultiplied(23, 11, 13, 24), Color::from_rgb(248, 117, 142)},
                         {Color::from_rgba_premultiplied(11, 21, 19, 24), Color::from_rgb(117, 219, 200)}};
    for (int k = 0; k < 2; ++k) {
      const Rect r = rows[k]->rect;
      const int mid = static_cast<int>(r.top + 12);
      EXPECT_TRUE(close_to(image->at(0, mid), want[k].stripe)) << dark << " row " << k << " stripe";
      EXPECT_TRUE(close_to(image->at(1, mid), want[k].stripe)) << dark << " row " << k << " stripe";
      EXPECT_TRUE(close_to(image->at(3, mid), over(bg, want[k].fill))) << dark << " row " << k << " fill";
      EXPECT_TRUE(close_to(image->at(300, mid), over(bg, want[k].fill))) << dark << " row " << k << " fill";
    }
    // Below the rows: the background alone.
    EXPECT_TRUE(close_to(image->at(100, 80), bg));
  }
}

TEST(diff_view_rows, TextViewsScrollSidewaysWithoutDiffColours) {
  Harness h(false, {320, 200});
  const std::string wide = "fn main() { let long_name = " + std::string(120, 'x') + "; }\n";
  FileDiffView view = file_change::build_file_diff_view("src/new.rs", file_change::kKindText, "", "",
                                                        "// new\n" + wide + "end", std::nullopt, true);
  k7_gui::FrameOutput out;
  for (int i = 0; i < 3; ++i) out = h.frame([&](k7_gui::Region& r) { file_change_view::show_diff_lines(r, view); });
  const auto rows = rows_of(out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->label, "Added line 1");
  // Not wrapped: the wide row is one row high and wider than the window.
  EXPECT_FLOAT_EQ(rows[1]->rect.height(), 24.0f);
  EXPECT_GT(rows[1]->rect.width(), 320.0f);
  EXPECT_FLOAT_EQ(rows[2]->rect.height(), 48.0f);  // the last line has no newline
  // The area is as tall as its rows and offers a horizontal scroll bar.
  bool bar = false;
  for (const auto& n : out.nodes) bar = bar || (n.role == k7_gui::Role::Slider && n.label == "Scroll bar");
  EXPECT_TRUE(bar);
  const Color bg = widgets::palette_for_theme(0, false).surface;
  auto image = h.d.pixels(bg);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_TRUE(close_to(image->at(1, static_cast<int>(rows[0]->rect.top + 12)), bg));  // no stripe, no fill
}

// A view of `count` lines of varied lengths, all added, so that every line
// is shown and long ones wrap.
std::string varied_lines(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t words = 1 + rng() % (i % 7 == 0 ? 40 : 6);
    for (std::size_t w = 0; w < words; ++w) text += "word" + std::to_string(rng() % 100) + " ";
    text += "\n";
  }
  return text;
}

// Scrolls the harness window to `y` and draws the view in it.
k7_gui::FrameOutput scrolled_frame(Harness& h, FileDiffView& view, float y, bool clipped) {
  const auto body = [&](k7_gui::Region& r) {
    if (clipped) {
      file_change_view::show_diff_lines(r, view);
    } else {
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
      for (std::size_t i = 0; i < view.lines.size(); ++i) file_change_view::show_file_diff(r, view, i);
      ImGui::PopStyleVar();
    }
    ImGui::SetScrollY(y);
  };
  h.frame(body);
  return h.frame(body);
}

TEST(diff_view_rows, OnlyRowsInTheClipAreLaidOut) {
  Harness h(false, {480, 400});
  std::string text;
  for (int i = 0; i < 100'000; ++i) text += "line " + std::to_string(i) + "\n";
  FileDiffView view = diff_view("a.txt", "", text);
  ASSERT_EQ(view.lines.size(), 100'000u);
  for (float y : {0.0f, 1'200'000.0f, 2'400'000.0f - 400.0f}) {
    scrolled_frame(h, view, y, true);
    const std::uint64_t before = file_change_view::rows_laid_out();
    const auto out = h.frame([&](k7_gui::Region& r) { file_change_view::show_diff_lines(r, view); });
    const std::uint64_t laid_out = file_change_view::rows_laid_out() - before;
    EXPECT_GE(laid_out, 16u) << y;
    EXPECT_LE(laid_out, 18u) << y;
    EXPECT_EQ(rows_of(out).size(), laid_out) << y;
    // The rows drawn are the ones at that offset.
    const auto rows = rows_of(out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front()->label, "Added line " + std::to_string(static_cast<int>(y / 24) + 1)) << y;
  }
}

TEST(diff_view_rows, ClippedDrawEqualsTheUnclippedOne) {
  Harness h(false, {480, 400});
  FileDiffView clipped = diff_view("a.txt", "", varied_lines(2'000, 11));
  FileDiffView whole = clipped;
  // Scroll the clipped view from top to bottom, 300 points a frame.
  float total = 0;
  for (float y = 0;; y += 300) {
    scrolled_frame(h, clipped, y, true);
    total = static_cast<float>(clipped.row_heights.prefix(clipped.lines.size()));
    if (y > total) break;
  }
  for (std::size_t i = 0; i < clipped.lines.size(); ++i) ASSERT_TRUE(clipped.row_heights.measured(i)) << i;

  // The unclipped draw measures every row: the reserved heights equal them.
  scrolled_frame(h, whole, 0, false);
  for (std::size_t i = 0; i < whole.lines.size(); ++i)
    ASSERT_FLOAT_EQ(clipped.row_heights.height(i), whole.row_heights.height(i)) << i;
  EXPECT_GT(total, 2'000 * 24.0f);  // some rows wrapped

  for (float y : {0.0f, 9'000.0f, total / 2, total - 400}) {
    scrolled_frame(h, clipped, y, true);
    auto a = h.d.pixels(Color::from_rgb(255, 255, 255));
    ASSERT_TRUE(a.has_value()) << a.error();
    const auto a_pixels = a->rgba;
    scrolled_frame(h, whole, y, false);
    auto b = h.d.pixels(Color::from_rgb(255, 255, 255));
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_TRUE(a_pixels == b->rgba) << "at " << y;
  }
}

TEST(diff_view_rows, HostileLinesDrawWithoutHarm) {
  Harness h(false, {480, 320});
  std::string bad = "ok\r\n\xff\xfe bad utf-8\n";
  bad += std::string("nul\0inside\n", 11);
  bad += std::string(10 * 1024 * 1024, 'x') + "\n";
  bad += "tail\twith\ttabs\n";
  FileDiffView view = diff_view("a.txt", "", bad);
  k7_gui::FrameOutput out;
  for (int i = 0; i < 2; ++i) out = h.frame([&](k7_gui::Region& r) { file_change_view::show_diff_lines(r, view); });
  const auto rows = rows_of(out);
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0]->value, "ok");
  EXPECT_EQ(rows[2]->value, std::string("nul\0inside", 10));
  // The long line wraps into a tall row that fills the rest of the window.
  EXPECT_GT(rows[3]->rect.height(), 320.0f);

  // A view whose lines are all hidden draws no rows.
  FileDiffView hidden = diff_view("a.txt", std::string(200, '\n'), std::string(100, '\n') + "x\n" + std::string(99, '\n'));
  hidden.segments = {{0, hidden.lines.size(), 0, true}};
  out = h.frame([&](k7_gui::Region& r) { file_change_view::show_diff_lines(r, hidden); });
  EXPECT_TRUE(rows_of(out).empty());
}

}  // namespace
