/*
 * Answers window-state questions from the context's viewport flags, and reports a mention row as a
 * button node without passing on its clicks.
 */
#include "gui/k7_gui/viewport_queries.hpp"

#include <string>

namespace k7_gui {

namespace {
bool reported_true(const std::optional<bool>& flag) { return flag.value_or(false); }
}  // namespace

bool viewport_hidden(const GuiContext& ctx) {
  const ViewportState& v = ctx.viewport();
  return reported_true(v.minimized) || reported_true(v.occluded);
}

bool viewport_visible(const GuiContext& ctx) { return !viewport_hidden(ctx); }

bool viewport_focused(const GuiContext& ctx) { return reported_true(ctx.viewport().focused); }

bool viewport_focused_and_visible(const GuiContext& ctx) { return viewport_focused(ctx) && viewport_visible(ctx); }

bool report_mention_row(GuiContext& ctx, Id id, std::string_view label, bool selected) {
  if (!ctx.nodes_enabled()) return false;
  Response r;
  r.id = id;
  // The response of this pass is preferred, then the previous one. With neither, the node is
  // reported with only its id set.
  if (auto now = ctx.current_response(id)) r = *now;
  else if (auto prev = ctx.previous_response(id)) r = *prev;
  // Only the local copy is cleared; the context's own response keeps its clicks.
  r.clicked = r.double_clicked = r.triple_clicked = r.gained_focus = r.changed = false;  // node only
  report(ctx, r, [&] { return WidgetInfo{Role::Button, true, "Mention " + std::string(label), selected}; });
  return true;
}

}  // namespace k7_gui
