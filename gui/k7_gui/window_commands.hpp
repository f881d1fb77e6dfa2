// k7_gui::WindowCommandQueue: window commands pushed from any thread (a job
// that wants the window raised, a terminal writing the clipboard), carried
// into the next frame's output. Every push asks for a repaint, so the frame
// that drains it comes without other input.
//
//   auto queue = ctx.window_commands();        // a shared handle
//   std::thread([queue] { queue->raise(); }).detach();
//
// The frame takes the queue at its start: a raise becomes
// `WindowRequest::Raise` in `FrameOutput::window_requests` (the window shell
// raises its window and gives it the keyboard focus; the headless driver
// only records it), a copy goes through `GuiContext::copy_text`, in the
// order pushed. After the context is gone pushes are dropped.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gui/k7_gui/repaint.hpp"

namespace k7_gui {

struct WindowCommand {
  enum class Kind : std::uint8_t { Raise, CopyText };
  Kind kind;
  std::string text;  // the copied text
  friend bool operator==(const WindowCommand&, const WindowCommand&) = default;
};

class WindowCommandQueue {
 public:
  explicit WindowCommandQueue(RepaintHandle repaint) : repaint_(std::move(repaint)) {}

  // Any thread.
  void raise();
  void copy_text(std::string text);

  // The frame (UI thread): every command pushed so far, oldest first.
  std::vector<WindowCommand> take();
  // No further commands are kept (the context is going away); idempotent.
  void close();

 private:
  void push(WindowCommand command);

  RepaintHandle repaint_;
  std::mutex mutex_;
  std::vector<WindowCommand> commands_;
  bool closed_ = false;
};

}  // namespace k7_gui
