/*
 * Commands from several threads gather in one mutex-guarded vector until take() swaps it for an
 * empty one, and close() makes later pushes return early.
 */
#include "gui/k7_gui/window_commands.hpp"

#include <utility>

namespace k7_gui {

void WindowCommandQueue::raise() { push({WindowCommand::Kind::Raise, {}}); }

void WindowCommandQueue::copy_text(std::string text) { push({WindowCommand::Kind::CopyText, std::move(text)}); }

void WindowCommandQueue::push(WindowCommand command) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    commands_.push_back(std::move(command));
  }
  // Runs after the lock's scope ends, so mutex_ is not held during the repaint call.
  repaint_->request_now("window command");
}

std::vector<WindowCommand> WindowCommandQueue::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(commands_, {});
}

void WindowCommandQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  commands_.clear();
}

}  // namespace k7_gui
