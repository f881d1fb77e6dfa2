/*
 * The per-frame step leaves the context untouched; the cast only marks the parameter as used.
 */
#include "desktop/k7_activity/activity.hpp"

namespace k7_activity {

void ActivityIndicator::update(k7_gui::GuiContext& ctx) { (void)ctx; }

}  // namespace k7_activity
