#include <gtest/gtest.h>

#include <cmath>

#include "desktop/k7_terminal/colors.hpp"
#include "desktop/k7_terminal/view.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/palette.hpp"

namespace {

using k7_gui::Color;
using namespace k7_terminal;

constexpr CellSize kSceneCell{10.0f, 20.0f};

TerminalColors scene_colors() {
  TerminalColors c;
  c.table = terminal_color_table(widgets::palette_for_theme(0, true));
  c.text = Color::from_rgb(1, 1, 1);
  c.surface = Color::from_rgb(2, 2, 2);
  c.text_muted = Color::from_rgb(3, 3, 3);
  c.selection_fill = Color::from_rgb(4, 4, 4);
  return c;
}

struct SceneOf {
  k7_vt::Terminal term;
  explicit SceneOf(std::string_view bytes, std::size_t cols = 10, std::size_t rows = 3)
      : term({.columns = cols, .rows = rows, .scrollback = 100}) {
    term.feed(bytes);
  }
  TerminalScene scene(bool focused = true) const {
    return terminal_scene(term.snapshot(), {0, 0}, kSceneCell, focused, scene_colors());
  }
};

std::string trimmed(const TerminalRun& r) {
  const auto end = r.text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : r.text.substr(0, end + 1);
}

// Runs as "text@line:start-end" with trailing spaces dropped, as painted.
std::vector<std::string> run_texts(const TerminalScene& s) {
  std::vector<std::string> out;
  for (const auto& r : s.runs)
    out.push_back(trimmed(r) + "@" + std::to_string(r.line) + ":" + std::to_string(r.start_column) + "-" +
                  std::to_string(r.end_column));
  return out;
}

TEST(TerminalScene, RunsMergeAndBreak) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::vector<std::string> runs;
  };
  const Case cases[] = {
      // Spaces extend a run, so a plain line is one text; the rest of the
      // row's blanks extend it too but are not painted.
      {"plain", "ab cd", {"ab cd@0:0-10"}},
      {"two_lines", "ab\r\ncd", {"ab@0:0-10", "cd@1:0-10"}},
      // Underlined spaces break the run: gaps in the line.
      {"underlined_spaces", "\x1b[4ma b\x1b[0m", {"a@0:0-1", "b@0:2-10"}},
      {"colour_change", "a\x1b[31mb\x1b[32mc", {"a@0:0-1", "b@0:1-2", "c@0:2-10"}},
      {"bold_breaks", "a\x1b[1mb", {"a@0:0-1", "b@0:1-10"}},
      // A wide character is a run of its own spanning two cells.
      {"wide", "\xe4\xb8\xad" "a", {"\xe4\xb8\xad@0:0-2", "a@0:2-10"}},
      // A character with combining marks is one run, not extendable.
      {"combining", "e\xcc\x81x", {"e\xcc\x81@0:0-1", "x@0:1-10"}},
      {"hidden_cells", "a\x1b[8mbc\x1b[0md", {"a  d@0:0-10"}},
      // A plain space extends a struck-out run; the next plain letter does not.
      {"strikeout", "\x1b[9mab\x1b[0m c", {"ab@0:0-3", "c@0:3-10"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_texts(SceneOf(c.bytes).scene()), c.runs) << c.name;
}

TEST(TerminalScene, GlyphColoursAndFonts) {
  const TerminalColors colors = scene_colors();
  struct Case {
    const char* name;
    std::string_view bytes;
    Color color;
    RunFont font;
    bool underline;
    bool strikeout;
  };
  const Case cases[] = {
      {"default", "x", colors.table[k7_vt::kForeground], RunFont::Regular, false, false},
      {"red", "\x1b[31mx", colors.table[1], RunFont::Regular, false, false},
      {"dim_red", "\x1b[2;31mx", Color::from_rgb(159, 76, 74), RunFont::Regular, false, false},
      {"dim_bright_red", "\x1b[2;91mx", colors.table[1], RunFont::Regular, false, false},
      {"dim_default", "\x1b[2mx", colors.table[k7_vt::kDimForeground], RunFont::Regular, false, false},
      {"indexed", "\x1b[38;5;196mx", Color::from_rgb(255, 0, 0), RunFont::Regular, false, false},
      {"rgb", "\x1b[38;2;1;2;3mx", Color::from_rgb(1, 2, 3), RunFont::Regular, false, false},
      {"bold_italic_is_bold", "\x1b[1;3mx", colors.table[k7_vt::kForeground], RunFont::Bold, false, false},
      {"italic", "\x1b[3mx", colors.table[k7_vt::kForeground], RunFont::Italic, false, false},
      {"curly_underline", "\x1b[4:3mx", colors.table[k7_vt::kForeground], RunFont::Regular, true, false},
      {"strikeout", "\x1b[9mx", colors.table[k7_vt::kForeground], RunFont::Regular, false, true},
      {"inverse", "\x1b[7mx", colors.table[k7_vt::kBackground], RunFont::Regular, false, false},
      // A colour the program set is drawn (its replies are not: see the
      // running terminal's tests).
      {"override", "\x1b]4;1;rgb:10/20/30\x07\x1b[31mx", Color::from_rgb(0x10, 0x20, 0x30), RunFont::Regular, false,
       false},
  };
  for (const auto& c : cases) {
    const TerminalScene s = SceneOf(c.bytes).scene(false);
    ASSERT_FALSE(s.runs.empty()) << c.name;
    const TerminalRun& r = s.runs.front();
    EXPECT_EQ(r.color, c.color) << c.name;
    EXPECT_EQ(r.font, c.font) << c.name;
    EXPECT_EQ(r.underline, c.underline) << c.name;
    EXPECT_EQ(r.strikeout, c.strikeout) << c.name;
  }
}

TEST(TerminalScene, FillsForBackgroundsSelectionAndCursor) {
  const TerminalColors colors = scene_colors();
  // Default backgrounds fill nothing; a coloured one fills its cells as one
  // merged rectangle.
  {
    const TerminalScene s = SceneOf("ab\x1b[41mcd\x1b[0m").scene(false);
    ASSERT_EQ(s.fills.size(), 1u);
    EXPECT_EQ(s.fills[0], (TerminalFill{{20, 0, 40, 20}, colors.table[1]}));
  }
  // An inverse cell is filled with the foreground colour.
  {
    const TerminalScene s = SceneOf("\x1b[7mx\x1b[0m").scene(false);
    ASSERT_EQ(s.fills.size(), 1u);
    EXPECT_EQ(s.fills[0], (TerminalFill{{0, 0, 10, 20}, colors.table[k7_vt::kForeground]}));
  }
  // A wide cell's fill spans two cells.
  {
    const TerminalScene s = SceneOf("\x1b[42m\xe4\xb8\xad\x1b[0m").scene(false);
    ASSERT_EQ(s.fills.size(), 1u);
    EXPECT_EQ(s.fills[0].rect, (k7_gui::Rect{0, 0, 20, 20}));
  }
  // The selection fills its cells; the focused block cursor on a selected
  // cell shows the cursor colours instead.
  {
    SceneOf f("abcdef\r\nx", 10, 3);
    f.term.feed("\x1b[1;3H");  // cursor on "c"
    f.term.start_selection(k7_vt::SelectionKind::Simple, {0, 1}, k7_vt::Side::Left);
    f.term.update_selection({0, 3}, k7_vt::Side::Right);
    const TerminalScene s = f.scene(true);
    const std::vector<TerminalFill> want = {{{10, 0, 20, 20}, colors.selection_fill},
                                            {{20, 0, 30, 20}, colors.text},
                                            {{30, 0, 40, 20}, colors.selection_fill}};
    EXPECT_EQ(s.fills, want);
    EXPECT_FALSE(s.cursor);
    bool cursor_glyph = false;
    for (const auto& r : s.runs)
      if (r.text == "c") cursor_glyph = r.color == colors.surface;
    EXPECT_TRUE(cursor_glyph);
    // Unfocused: the selection everywhere and a hollow cursor.
    const TerminalScene u = f.scene(false);
    ASSERT_EQ(u.fills.size(), 1u);
    EXPECT_EQ(u.fills[0], (TerminalFill{{10, 0, 40, 20}, colors.selection_fill}));
    ASSERT_TRUE(u.cursor);
    EXPECT_EQ(*u.cursor, (TerminalCursorMark{{20.5f, 0.5f, 29.5f, 19.5f}, colors.text_muted, true}));
  }
}

TEST(TerminalScene, CursorShapes) {
  const TerminalColors colors = scene_colors();
  struct Case {
    const char* name;
    std::string_view bytes;
    bool focused;
    std::optional<TerminalCursorMark> mark;
  };
  // The cursor sits at column 1 of line 0 after "a".
  const Case cases[] = {
      {"block_focused_is_a_fill", "a", true, std::nullopt},
      {"block_unfocused", "a", false, TerminalCursorMark{{10.5f, 0.5f, 19.5f, 19.5f}, colors.text_muted, true}},
      {"beam_focused", "a\x1b[6 q", true, TerminalCursorMark{{10, 0, 11.5f, 20}, colors.text, false}},
      {"underline_focused", "a\x1b[4 q", true, TerminalCursorMark{{10, 18.5f, 20, 20}, colors.text, false}},
      {"beam_unfocused", "a\x1b[6 q", false, TerminalCursorMark{{10.5f, 0.5f, 19.5f, 19.5f}, colors.text_muted, true}},
      {"hidden", "a\x1b[?25l", true, std::nullopt},
  };
  for (const auto& c : cases) {
    const TerminalScene s = SceneOf(c.bytes).scene(c.focused);
    EXPECT_EQ(s.cursor, c.mark) << c.name;
  }
  // The focused block cursor is the cell pass's fill.
  const TerminalScene block = SceneOf("a").scene(true);
  ASSERT_EQ(block.fills.size(), 1u);
  EXPECT_EQ(block.fills[0], (TerminalFill{{10, 0, 20, 20}, colors.text}));
}

TEST(TerminalScene, ScrolledBackShowsHistoryWithoutCursor) {
  SceneOf f("l1\r\nl2\r\nl3\r\nl4\r\nl5", 10, 3);
  f.term.scroll_display(3);
  const TerminalScene s = f.scene(false);
  EXPECT_EQ(run_texts(s), (std::vector<std::string>{"l1@0:0-10", "l2@1:0-10", "l3@2:0-10"}));
  EXPECT_FALSE(s.cursor);
  f.term.scroll_display(-1);
  EXPECT_FALSE(f.scene(false).cursor);
  f.term.scroll_to_bottom();
  EXPECT_TRUE(f.scene(false).cursor);
}

TEST(TerminalScene, CellSizeRounding) {
  struct Case {
    CellSize measured;
    CellSize want;
  };
  const Case cases[] = {
      {{7.2f, 16.3f}, {7.2f, 17.0f}},
      {{0.4f, 0.2f}, {1.0f, 1.0f}},
      {{8.0f, 18.0f}, {8.0f, 18.0f}},
  };
  for (const auto& c : cases) {
    const CellSize got = cell_size_of(c.measured);
    EXPECT_FLOAT_EQ(got.width, c.want.width);
    EXPECT_FLOAT_EQ(got.height, c.want.height);
  }
  EXPECT_TRUE(std::isnan(cell_size_of({NAN, NAN}).height));
}

}  // namespace

namespace {

// The scene painted offscreen: fills, the selection, the cursor and the
// gaps of underlined spaces land on the pixels they describe.
TEST(TerminalScenePixels, PaintedWhereTheSceneSays) {
  k7_gui::HeadlessDriver d({.size = {200, 100}});
  fonts::install_fonts(d.gui());
  k7_vt::Terminal term({.columns = 10, .rows = 3, .scrollback = 10});
  term.feed("\x1b[41m  \x1b[0m\x1b[4ma b\x1b[0m\r\nsel\x1b[2;2H");
  term.start_selection(k7_vt::SelectionKind::Simple, {1, 0}, k7_vt::Side::Left);
  term.update_selection({1, 0}, k7_vt::Side::Right);
  const TerminalColors colors = scene_colors();
  CellSize cell;
  const auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    k7_gui::fullscreen_window("pixels", [&] {
      cell = terminal_cell_size(ctx);
      paint_terminal_scene(ctx, {0, 0, 200, 100}, terminal_scene(term.snapshot(), {6, 6}, cell, true, colors));
    });
  };
  d.frame(layout);
  d.frame(layout);
  const Color clear = Color::from_rgb(200, 200, 200);
  auto image = d.pixels(clear);
  ASSERT_TRUE(image) << image.error();
  const auto at = [&](float x, float y) { return image->at(static_cast<int>(x), static_cast<int>(y)); };
  const auto centre_of = [&](int column, int line) {
    return std::pair{6 + (static_cast<float>(column) + 0.5f) * cell.width, 6 + (static_cast<float>(line) + 0.5f) * cell.height};
  };
  // The red background of the first two cells.
  auto [rx, ry] = centre_of(1, 0);
  EXPECT_EQ(at(rx, ry), colors.table[1]);
  // The underline under "a" (column 2), none under the space (column 3):
  // the cell's last three pixel rows.
  const auto marked = [&](int column) {
    int n = 0;
    for (int dy = 1; dy <= 3; ++dy) n += at(6 + (static_cast<float>(column) + 0.5f) * cell.width, 6 + cell.height - static_cast<float>(dy)) != clear;
    return n;
  };
  EXPECT_GT(marked(2), 0);
  EXPECT_EQ(marked(3), 0);
  // The selected "s" and the focused block cursor on "e".
  auto [sx, sy] = centre_of(0, 1);
  EXPECT_EQ(at(sx, 6 + cell.height + 1), colors.selection_fill);
  auto [cx, cy] = centre_of(1, 1);
  EXPECT_EQ(at(cx, 6 + cell.height + 1), colors.text);
  (void)ry, (void)sy, (void)cy;
}

}  // namespace
