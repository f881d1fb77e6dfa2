#include "gui/k7_gui/repaint.hpp"

#include <algorithm>
#include <cmath>

namespace k7_gui {

namespace {
bool later(const auto& a, const auto& b) { return a.deadline > b.deadline; }
}  // namespace

RepaintScheduler::RepaintScheduler(Clock clock, std::function<void()> waker)
    : clock_(std::move(clock)), waker_(std::move(waker)) {}

void RepaintScheduler::request_now(std::string_view label, std::source_location where) {
  add(clock_(), label, where);
}

void RepaintScheduler::request_after(double seconds, std::string_view label, std::source_location where) {
  if (!(seconds > 0.0)) seconds = 0.0;  // negative and NaN mean now
  seconds = std::min(seconds, kMaxRepaintDelay);
  add(clock_() + seconds, label, where);
}

void RepaintScheduler::add(double deadline, std::string_view label, const std::source_location& where) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  const bool layout = in_layout_ && std::this_thread::get_id() == ui_thread_;
  heap_.push_back({deadline, layout, RepaintCause{std::string(label), where.file_name(), where.line(), deadline}});
  std::push_heap(heap_.begin(), heap_.end(), [](const Pending& a, const Pending& b) { return later(a, b); });
  // A layout's request is seen by the loop when the frame ends; others must
  // wake the loop when they come earlier than what it sleeps towards.
  if (!layout && deadline < armed_deadline_) {
    armed_deadline_ = deadline;
    if (waker_) waker_();
  }
}

void RepaintScheduler::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  heap_.clear();
}

bool RepaintScheduler::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

double RepaintScheduler::wait_timeout(double now) {
  std::lock_guard lock(mutex_);
  if (heap_.empty()) {
    armed_deadline_ = std::numeric_limits<double>::infinity();
    return armed_deadline_;
  }
  double first = heap_.front().deadline;
  // Requests of the last layout are due at once, whatever their deadline
  // says: that frame takes them.
  for (const auto& p : heap_)
    if (p.from_layout) first = std::min(first, p.deadline);
  armed_deadline_ = first;
  return std::max(0.0, first - now);
}

void RepaintScheduler::begin_frame(double now) {
  std::lock_guard lock(mutex_);
  ui_thread_ = std::this_thread::get_id();
  causes_.clear();
  cause_count_ = 0;
  auto due = [now](const Pending& p) { return p.from_layout || p.deadline <= now; };
  auto keep = std::partition(heap_.begin(), heap_.end(), [&](const Pending& p) { return !due(p); });
  for (auto it = keep; it != heap_.end(); ++it) {
    ++cause_count_;
    if (causes_.size() < kKeptCauses) causes_.push_back(std::move(it->cause));
  }
  heap_.erase(keep, heap_.end());
  std::make_heap(heap_.begin(), heap_.end(), [](const Pending& a, const Pending& b) { return later(a, b); });
  armed_deadline_ = heap_.empty() ? std::numeric_limits<double>::infinity() : heap_.front().deadline;
  in_layout_ = true;
}

void RepaintScheduler::end_frame() {
  std::lock_guard lock(mutex_);
  in_layout_ = false;
  // The loop re-reads the timeout before sleeping; make sure it does not
  // believe an earlier deadline is already armed.
  armed_deadline_ = -std::numeric_limits<double>::infinity();
}

std::size_t RepaintScheduler::pending() const {
  std::lock_guard lock(mutex_);
  return heap_.size();
}

std::function<void(std::string_view)> repaint_sink(RepaintHandle handle) {
  return [handle = std::move(handle)](std::string_view label) {
    if (handle) handle->request_now(label);
  };
}

}  // namespace k7_gui

