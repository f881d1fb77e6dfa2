#include "desktop/k7_app/floating_chat.hpp"

#include <algorithm>
#include <cmath>

namespace k7_app {

namespace {

float clamp_axis(float v, float lo, float hi) {
  if (!std::isfinite(v)) v = v > 0 ? hi : lo;  // +inf to the bound, -inf and NaN to the minimum
  return std::max(lo, std::min(v, hi));
}

k7_gui::Vec2 clamp_size(k7_gui::Vec2 s, const FloatingChatBox& box) {
  const k7_gui::Vec2 max{box.bounds.width(), box.bounds.height()};
  return {clamp_axis(s.x, box.minimum.x, max.x), clamp_axis(s.y, box.minimum.y, max.y)};
}

}  // namespace

FloatingChatBox floating_chat_box(k7_gui::Rect screen, std::optional<k7_gui::Vec2> stored) {
  FloatingChatBox box;
  box.bounds = {screen.left + kFloatingChatInset, screen.top + kFloatingChatInset,
                screen.right - kFloatingChatInset, screen.bottom - kFloatingChatInset};
  // A window smaller than twice the inset still leaves a one-point box.
  box.bounds.right = std::max(box.bounds.right, box.bounds.left + 1.0f);
  box.bounds.bottom = std::max(box.bounds.bottom, box.bounds.top + 1.0f);
  const float aw = box.bounds.width(), ah = box.bounds.height();
  box.minimum = {std::min(aw, kFloatingChatMinimum), std::min(ah, kFloatingChatMinimum)};
  const k7_gui::Vec2 fallback{400.0f, std::min(ah * 0.5f, 520.0f)};
  k7_gui::Vec2 want = fallback;
  if (stored) {
    if (std::isfinite(stored->x) && stored->x > 0) want.x = stored->x;
    if (std::isfinite(stored->y) && stored->y > 0) want.y = stored->y;
    if (std::isinf(stored->x) && stored->x > 0) want.x = aw;
    if (std::isinf(stored->y) && stored->y > 0) want.y = ah;
  }
  box.size = clamp_size(want, box);
  box.rect = {box.bounds.right - box.size.x, box.bounds.bottom - box.size.y, box.bounds.right, box.bounds.bottom};
  box.grip = {box.rect.left, box.rect.top, box.rect.left + kFloatingChatGrip, box.rect.top + kFloatingChatGrip};
  return box;
}

std::optional<k7_gui::Vec2> floating_chat_drag(k7_gui::Vec2 start_size, const FloatingChatBox& box,
                                               k7_gui::Vec2 delta) {
  const k7_gui::Vec2 next = clamp_size({start_size.x - delta.x, start_size.y - delta.y}, box);
  if (next.x == box.size.x && next.y == box.size.y) return std::nullopt;
  return next;
}

}  // namespace k7_app
