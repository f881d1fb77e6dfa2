/*
 * Moves a caller-owned value toward 0 or 1, keeping no state of its own.
 */
#include "gui/k7_gui/memory.hpp"

#include <algorithm>

namespace k7_gui {

bool step_animated_bool(AnimatedBool& state, bool target, float duration, float dt) {
  state.target = target;
  const float goal = target ? 1.0f : 0.0f;
  // Negated so that NaN jumps too.
  if (!(duration > 0.0f)) {
    state.value = goal;
    return false;
  }
  const float step = std::max(dt, 0.0f) / duration;
  // Clamping lands exactly on the goal, so the exact comparison below can turn false.
  state.value = target ? std::min(goal, state.value + step) : std::max(goal, state.value - step);
  return state.value != goal;
}

}  // namespace k7_gui
