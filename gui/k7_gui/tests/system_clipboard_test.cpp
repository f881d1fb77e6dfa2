// The in-memory desktop clipboard of headless runs: the same board behind
// every handle and behind the frames' own text copies.
#include <gtest/gtest.h>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/system_clipboard.hpp"

namespace k7_gui {
namespace {

TEST(MemoryClipboard, KeepsBothFlavoursUntilPlainTextReplacesThemAndFailsOnRequest) {
  MemoryClipboard board;
  EXPECT_EQ(board.html().error(), "the clipboard holds no HTML");
  EXPECT_EQ(board.text().error(), "the clipboard holds no text");
  ASSERT_TRUE(board.set_html("<b>x</b>", "x"));
  EXPECT_EQ(board.html(), "<b>x</b>");
  EXPECT_EQ(board.text(), "x");
  board.set_text_only("y");
  EXPECT_EQ(board.text(), "y");
  EXPECT_FALSE(board.html());
  board.fail_with("denied");
  EXPECT_EQ(board.set_html("a", "b").error(), "denied");
  EXPECT_EQ(board.text().error(), "denied");
  board.fail_with(std::nullopt);
  EXPECT_EQ(board.text(), "y");
}

TEST(MemoryClipboard, HeadlessHandlesShareOneBoardWithTheFramesCopies) {
  HeadlessDriver d;
  auto a = d.gui().open_system_clipboard();
  auto b = d.gui().open_system_clipboard();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*a)->set_html("<pre>t</pre>", "t"));
  EXPECT_EQ((*b)->html(), "<pre>t</pre>");
  EXPECT_EQ(d.clipboard(), "t");
  // A frame's ordinary text copy takes the clipboard: the HTML goes with it.
  d.frame([](GuiContext& ctx) { ctx.copy_text("plain"); });
  EXPECT_EQ((*b)->text(), "plain");
  EXPECT_FALSE((*b)->html());
  // Another program's text reaches the handles and the frames' pastes.
  d.set_clipboard("from elsewhere");
  EXPECT_EQ((*a)->text(), "from elsewhere");
}

TEST(MemoryClipboard, AContextWithoutOneSaysSo) {
  GuiOptions options;
  options.clock = [] { return 0.0; };
  GuiContext ctx(std::move(options));
  auto board = ctx.open_system_clipboard();
  ASSERT_FALSE(board);
  EXPECT_EQ(board.error(), "this window has no system clipboard");
}

}  // namespace
}  // namespace k7_gui
