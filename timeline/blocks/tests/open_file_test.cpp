// Posting open-file requests: the newest is pending and a frame is asked for.
#include <gtest/gtest.h>

#include "gui/k7_gui/headless.hpp"
#include "timeline/blocks/open_file.hpp"

namespace blocks {
namespace {

TEST(blocks_open_file, newest_request_is_pending_and_a_frame_is_asked_for) {
  k7_gui::HeadlessDriver d;
  k7_gui::GuiContext& ctx = d.gui();
  EXPECT_EQ(take_open_file_request(ctx), std::nullopt);
  const std::size_t before = ctx.repaint()->pending();
  post_open_file_request(ctx, {std::nullopt, "src/a.rs"});
  post_open_file_request(ctx, {40, "src/b.rs"});
  EXPECT_GT(ctx.repaint()->pending(), before);
  EXPECT_EQ(take_open_file_request(ctx), (OpenFileRequest{40, "src/b.rs"}));
  EXPECT_EQ(take_open_file_request(ctx), std::nullopt);
}

}  // namespace
}  // namespace blocks
