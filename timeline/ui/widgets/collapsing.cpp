/*
 * Draws a clickable header row and, while the section is open, runs the caller's body indented
 * below it. The stored flag is read first, a click flips and stores it, and the node, the mark and
 * the body then use the new value, so they agree within the frame. The label is laid out before
 * the row is allocated because the row's height comes from it.
 */
#include "timeline/ui/widgets/collapsing.hpp"

#include <algorithm>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"

namespace widgets {

CollapsingResult collapsing_section(k7_gui::Region& region, k7_gui::Id id, std::string_view label,
                                    const std::function<void(k7_gui::Region&)>& body) {
  return collapsing_section(region, id, label, false, body);
}

CollapsingResult collapsing_section(k7_gui::Region& region, k7_gui::Id id, std::string_view label, bool default_open,
                                    const std::function<void(k7_gui::Region&)>& body) {
  k7_gui::GuiContext& ctx = *region.ctx;
  CollapsingResult out;
  // The default fills in for a missing flag without being stored, so an untouched section follows
  // a changed `default_open`.
  out.open = load_temp_flag(ctx.memory(), id).value_or(default_open);

  const float width = std::max(region.available.x, 0.0f);
  const auto& body_font = current_style(ctx).text_styles.body;
  k7_text_job::TextFormat format;
  format.family = body_font.family;
  format.size = body_font.size;
  auto job = k7_text_job::TextJob::single_section(std::string(label), format);
  // Keeps 14 + 4 points for the mark: a header 200 wide leaves the label 182.
  job.wrap.max_width = std::max(width - kSectionIconWidth - kSectionIconSpacing, 0.0f);
  job.wrap.max_rows = 1;
  job.wrap.break_anywhere = true;
  job.wrap.overflow_character = U'\u2026';
  const auto g = k7_gui::layout_text_galley(ctx, std::move(job));
  // Text 17 high gives a row of 21; shorter text than 16 still gets 20.
  const float height = std::max(g->size.y + 4.0f, 20.0f);

  k7_gui::Response& r = out.header;
  // The id comes from the caller and not from the label, so a label whose text changes keeps its
  // open state. Two sections given one id would share that state.
  r = k7_gui::allocate_id(ctx, imgui_id_of(id), {width, height}, k7_gui::Sense::Click);
  if (r.clicked) {
    out.open = !out.open;
    store_temp_flag(ctx.memory(), id, out.open);
  }
  const bool open = out.open;
  k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Button, r.enabled, std::string(label), open}; });
  if (r.visible) {
    const Palette p = palette();
    const k7_gui::Painter painter = k7_gui::Painter::current();
    if (r.enabled && (r.hovered || r.has_focus)) painter.rect_filled(r.rect, 4.0f, overlay_faint_color());
    const float cy = (r.rect.top + r.rect.bottom) * 0.5f;
    const k7_gui::Color mark_color = !r.enabled ? p.text_disabled : r.hovered ? p.text_body : p.text_muted;
    const auto mark = k7_gui::layout_text_galley(
        ctx, k7_text_job::styled_text_job(std::string_view(open ? "\u2304" : "\u203A"), 15.0f, 400.0f, mark_color));
    // Raises the mark above the row's centre line, by 2 points when open and 1 when closed.
    const float lift = open ? 2.0f : 1.0f;
    k7_gui::paint_galley(ctx, nullptr,
                         {r.rect.left + (kSectionIconWidth - mark->size.x) * 0.5f, cy - lift - mark->size.y * 0.5f},
                         *mark, {.fallback = mark_color});
    k7_gui::paint_galley(ctx, nullptr, {r.rect.left + kSectionIconWidth + kSectionIconSpacing, cy - g->size.y * 0.5f},
                         *g, {.fallback = r.enabled ? p.text : p.text_disabled});
    if (shows_focus_ring(region, r)) paint_focus_ring(r.rect, 4.0f);
  }
  // Decided by the state and not by the header's visibility, so the body still runs and takes its
  // room when the header is scrolled out of view.
  if (!out.open) return out;

  // The body must leave the id stack and the indent as it found them, or the Unindent and PopID
  // below undo the wrong entries.
  ImGui::PushID(static_cast<int>(imgui_id_of(id)));
  ImGui::Indent(kSectionIndent);
  // Fetched after Indent, as the caller's `region` was taken before the header and the indent
  // moved the cursor.
  k7_gui::Region inner = k7_gui::current_region(ctx);
  body(inner);
  ImGui::Unindent(kSectionIndent);
  ImGui::PopID();
  return out;
}

}  // namespace widgets
