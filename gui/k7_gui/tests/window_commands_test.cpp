// Window commands pushed from other threads: carried into the next frame's
// output in order, with a repaint, taken once, dropped after the context.
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/window_commands.hpp"

namespace k7_gui {
namespace {

void no_widgets_layout(GuiContext&) {}

TEST(WindowCommands, ThreadsPushIntoTheNextFrameInOrder) {
  HeadlessDriver d;
  d.frame(no_widgets_layout);
  const auto& repaint = d.gui().repaint();
  ASSERT_TRUE(std::isinf(repaint->wait_timeout(d.now())));  // idle before
  std::shared_ptr<WindowCommandQueue> queue = d.gui().window_commands();
  std::thread([queue] {
    queue->copy_text("first");
    queue->raise();
    queue->copy_text("second");
  }).join();
  EXPECT_EQ(repaint->wait_timeout(d.now()), 0.0);  // the push asked for a frame

  const FrameOutput out = d.frame(no_widgets_layout);
  EXPECT_EQ(out.window_requests, (std::vector{WindowRequest::Raise}));
  EXPECT_EQ(out.commands, (std::vector<PlatformCommand>{{PlatformCommand::Kind::CopyText, "first"},
                                                         {PlatformCommand::Kind::CopyText, "second"}}));
  EXPECT_EQ(out.copied_text, "second");
  EXPECT_EQ(d.clipboard(), "second");  // the copy reached the clipboard
  ASSERT_FALSE(out.causes.empty());
  EXPECT_EQ(out.causes.front().label, "window command");

  // Taken once: the frame after holds none.
  const FrameOutput after = d.frame(no_widgets_layout);
  EXPECT_TRUE(after.window_requests.empty());
  EXPECT_TRUE(after.commands.empty());
}

TEST(WindowCommands, FrameRequestsFollowQueuedOnesAndLateCommandsAreDropped) {
  std::shared_ptr<WindowCommandQueue> queue;
  {
    HeadlessDriver d;
    queue = d.gui().window_commands();
    queue->raise();
    const FrameOutput out = d.frame([](GuiContext& ctx) { ctx.request_window(WindowRequest::ToggleMaximized); });
    EXPECT_EQ(out.window_requests, (std::vector{WindowRequest::Raise, WindowRequest::ToggleMaximized}));
  }
  // The context is gone; a job that still holds the queue pushes nothing.
  queue->raise();
  queue->copy_text("late");
  EXPECT_TRUE(queue->take().empty());
}

}  // namespace
}  // namespace k7_gui
