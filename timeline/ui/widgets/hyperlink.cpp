/*
 * Lays the text out to learn its size, allocates a click area of that size, reports it as a link
 * and paints it, with a second layout to add the underline while the pointer is over it.
 */
#include "timeline/ui/widgets/hyperlink.hpp"

#include <algorithm>
#include <cmath>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace widgets {

k7_gui::Response hyperlink(k7_gui::Region& region, std::string_view text, const HyperlinkStyle& style) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const k7_gui::Color color = palette_accent_text();
  float limit = std::min(style.max_width, region.available.x);
  // A NaN max_width comes through std::min as NaN; it and a negative width become 0 here.
  if (std::isnan(limit) || limit < 0.0f) limit = 0.0f;
  auto job = k7_text_job::styled_text_job(text, style.size, style.weight, color);
  job.wrap.max_width = limit;
  job.wrap.max_rows = 1;
  job.wrap.break_anywhere = true;
  job.wrap.overflow_character = U'\u2026';
  // The job is copied, not moved, because the hover branch edits and lays it out again.
  auto g = k7_gui::layout_text_galley(ctx, job);
  const k7_gui::Response r =
      k7_gui::allocate(ctx, id_text(text, "##link"), {std::min(g->size.x, limit), g->size.y}, k7_gui::Sense::Click);
  // Reported before the visibility check, so a link that is not visible still has its node.
  k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Link, r.enabled, std::string(text), {}}; });
  if (!r.visible) return r;
  if (r.hovered) {
    ctx.set_cursor(k7_gui::CursorShape::PointingHand);
    // Same text, same size: only the underline differs.
    job.sections.edit_formats([&](k7_text_job::TextFormat& f) { f.underline = {1.0f, color}; });
    g = k7_gui::layout_text_galley(ctx, std::move(job));
  }
  k7_gui::paint_galley(ctx, nullptr, {r.rect.left, r.rect.top}, *g, {.fallback = color});
  if (shows_focus_ring(region, r)) paint_focus_ring(r.rect, 3.0f);
  return r;
}

}  // namespace widgets
