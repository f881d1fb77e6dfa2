#include "desktop/k7_timeline/timeline_view.hpp"

#include <cmath>

namespace k7_timeline {

void TimelineView::sync(std::string_view session_id, const MessageList& messages, const LiveParts* live,
                        MessageStore& store) {
  (void)live;
  if (!shown_ || *shown_ != session_id || store.needs_rebuild()) {
    shown_ = std::string(session_id);
    ++rebuilds_;
  }
  shown_messages_ = messages.size();
  store.take_changes();
}

void TimelineView::forget_session(std::string_view session_id) {
  if (auto it = scroll_.find(session_id); it != scroll_.end()) scroll_.erase(it);
  if (shown_ && *shown_ == session_id) {
    shown_.reset();
    shown_messages_ = 0;
  }
}

const SessionScroll* TimelineView::remembered(std::string_view session_id) const {
  const auto it = scroll_.find(session_id);
  return it == scroll_.end() ? nullptr : &it->second;
}

std::optional<bool> TimelineView::follow_bottom(std::string_view session_id) const {
  if (const SessionScroll* s = remembered(session_id)) return s->follow_bottom;
  return std::nullopt;
}

std::optional<ScrollAnchor> TimelineView::scroll_anchor(std::string_view session_id) const {
  if (const SessionScroll* s = remembered(session_id)) return s->anchor;
  return std::nullopt;
}

void TimelineView::restore_scroll_anchor(std::string_view session_id, ScrollAnchor anchor) {
  if (!std::isfinite(anchor.second)) return;
  auto it = scroll_.find(session_id);
  if (it == scroll_.end()) it = scroll_.emplace(std::string(session_id), SessionScroll{}).first;
  it->second.anchor = std::move(anchor);
}

void TimelineView::restore_scroll_to_end(std::string_view session_id, float offset, bool follow) {
  auto it = scroll_.find(session_id);
  if (it == scroll_.end()) it = scroll_.emplace(std::string(session_id), SessionScroll{}).first;
  it->second.offset = std::isfinite(offset) && offset > 0.0f ? offset : 0.0f;
  it->second.follow_bottom = follow;
  it->second.anchor.reset();
}

void TimelineView::reset() {
  shown_.reset();
  shown_messages_ = 0;
  scroll_.clear();
}

}  // namespace k7_timeline
