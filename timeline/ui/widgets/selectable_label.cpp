/*
 * Turns mouse input on a laid-out text into a character selection, then paints and copies it.
 * selectable_label calls sense_label first, which allocates the area and follows a press across
 * frames through ImGui's active id and a press record in GUI memory. The resulting press is mapped
 * to character offsets in a second record, the selection. Both records sit under fixed ids shared
 * by all labels, so a new press replaces whatever another label had selected.
 */
#include "timeline/ui/widgets/selectable_label.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/ui/widgets/style.hpp"

namespace widgets {

using k7_gui::Rect;
using k7_gui::Response;
using k7_gui::Vec2;

namespace {

const k7_gui::Id kSelectionId = k7_gui::Id::from("widgets-label-selection");

// The press a sensing label is following (one at a time: ImGui's active id).
struct LabelPress {
  Vec2 origin;
  bool moved = false;
};
const k7_gui::Id kPressId = k7_gui::Id::from("widgets-label-press");

// A press that moved this far is a drag, not a click.
constexpr float kClickSlop = 6.0f;

}  // namespace

LabelSelection label_selection(k7_gui::GuiContext& ctx) {
  if (const LabelSelection* s = ctx.memory().get_ptr<LabelSelection>(kSelectionId)) return *s;
  return {};
}

void clear_label_selection(k7_gui::GuiContext& ctx) { ctx.memory().remove(kSelectionId); }

LabelSense sense_label(k7_gui::Region& region, std::string_view id, Vec2 size) {
  k7_gui::GuiContext& ctx = *region.ctx;
  LabelSense out;
  out.response = k7_gui::allocate(ctx, id, size, k7_gui::Sense::Hover);
  Response& r = out.response;
  const auto imgui_id = static_cast<ImGuiID>(r.id.value);
  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = ImGui::GetIO();
  if (!r.enabled) return out;
  // While this label holds the active id, input is followed wherever the pointer is, so a drag may
  // leave the rectangle without ending.
  if (g.ActiveId == imgui_id) {
    ImGui::KeepAliveID(imgui_id);
    LabelPress& press = ctx.memory().get_or_insert_with<LabelPress>(kPressId, [] { return LabelPress{}; });
    const Vec2 mouse{io.MousePos.x, io.MousePos.y};
    // The flag is set and never reset during a press, so a pointer that wanders off and returns
    // still counts as a drag. Moving from (10, 10) to (13, 14) is 5 points and stays a click;
    // moving to (14, 15) is about 6.4 and does not.
    if (std::hypot(mouse.x - press.origin.x, mouse.y - press.origin.y) >= kClickSlop) press.moved = true;
    out.press_origin = press.origin;
    if (io.MouseDown[0]) {
      r.pressed = true;
    } else {
      // Released: a click when it stayed put and ended over the label.
      r.clicked = !press.moved && r.rect.contains(mouse);
      ImGui::ClearActiveID();
      // `press` refers into this record, so it must not be read after the removal.
      ctx.memory().remove(kPressId);
    }
  } else if (r.visible && r.hovered && io.MouseClicked[0] && g.ActiveId == 0) {
    // Requiring no active id above keeps the label from taking a press that another widget already
    // holds. Claiming it here sends the following frames into the first branch.
    ImGui::SetActiveID(imgui_id, g.CurrentWindow);
    const Vec2 origin{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
    ctx.memory().put(kPressId, LabelPress{origin, false});
    out.press_now = true;
    out.press_origin = origin;
    r.pressed = true;
  }
  // Comes after the branches so the response handed over already carries this frame's pressed and
  // clicked values.
  ctx.record_response(r);
  return out;
}

LabelSense selectable_label(k7_gui::Region& region, std::string_view id,
                            const std::shared_ptr<const k7_gui::Galley>& galley, k7_gui::Color fallback) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const k7_gui::Galley& g = *galley;
  LabelSense s = sense_label(region, id, g.size);
  const Response& r = s.response;
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Label, r.enabled, g.job.text, std::nullopt};  // a Label's text is its value
  });
  const Vec2 pos{r.rect.left, r.rect.top};
  const ImGuiIO& io = ImGui::GetIO();
  LabelSelection* sel = ctx.memory().get_ptr<LabelSelection>(kSelectionId);
  // Screen points become galley-local ones before the lookup, so `pos` must be the same corner the
  // text is painted at.
  auto at = [&](Vec2 p) { return g.cursor_from_pos({p.x - pos.x, p.y - pos.y}).chr; };
  if (s.press_now) {
    // Both ends start on the same character, so a plain click leaves an empty selection, which is
    // neither copied nor painted.
    ctx.memory().put(kSelectionId, LabelSelection{r.id, at(s.press_origin), at(s.press_origin)});
    // Fetched again because the pointer read before the put may be null or refer to the old entry.
    sel = ctx.memory().get_ptr<LabelSelection>(kSelectionId);
  } else if (sel && sel->owner == r.id) {
    if (r.pressed) {
      sel->focus = at({io.MousePos.x, io.MousePos.y});
    } else if (io.MouseClicked[0] && !r.hovered) {
      // A press elsewhere ends the selection (another label's press replaced it already).
      clear_label_selection(ctx);
      // The entry is gone, so the pointer is cleared before the ownership test below reads it.
      sel = nullptr;
    }
  }
  const bool owns = sel && sel->owner == r.id;
  // Runs ahead of the visibility return, so a label that is laid out but out of view still answers
  // Copy. The pass test keeps a frame laid out more than once from copying in each pass.
  if (owns && sel->anchor != sel->focus && ctx.pass_index() == 1) {
    for (k7_gui::FrameEvent& e : ctx.events()) {
      if (e.consumed || !std::holds_alternative<k7_gui::CopyEvent>(e.event)) continue;
      e.consumed = true;
      ctx.copy_text(galley_text_between(g, sel->anchor, sel->focus));
    }
  }
  if (r.hovered || r.pressed) ctx.set_cursor(k7_gui::CursorShape::Text);
  if (!r.visible) return s;
  // The fill goes down before the glyphs, otherwise it would cover them.
  if (owns) paint_text_selection(ctx, pos, g, sel->anchor, sel->focus);
  if (!g.job.sections.empty()) k7_gui::Painter::current().galley(ctx, pos, g, {.fallback = fallback});
  return s;
}

void paint_text_selection(k7_gui::GuiContext& ctx, Vec2 pos, const k7_gui::Galley& galley, std::size_t from,
                          std::size_t to) {
  if (from == to) return;
  const k7_gui::Color fill = current_style(ctx).visuals.selection_fill;
  const k7_gui::Painter painter = k7_gui::Painter::current();
  const std::optional<Rect> clip = ctx.current_clip();
  for (const Rect& rr : galley.selection_rects(galley.cursor_at_char(from), galley.cursor_at_char(to))) {
    const Rect on{rr.left + pos.x, rr.top + pos.y, rr.right + pos.x, rr.bottom + pos.y};
    // Skips rows wholly above or below the clip, which saves work on long texts; sideways overflow
    // is not tested here.
    if (clip && (on.bottom < clip->top || on.top > clip->bottom)) continue;
    painter.rect_filled(on, 0.0f, fill);
  }
}

std::string galley_text_between(const k7_gui::Galley& galley, std::size_t from, std::size_t to) {
  // A backward drag puts the focus before the anchor. With "né", ends 2 and 1 become 1 and 2, then
  // bytes 1 and 3, giving "é".
  if (from > to) std::swap(from, to);
  const std::size_t a = galley.cursor_at_char(from).byte, b = galley.cursor_at_char(to).byte;
  const std::string& text = galley.job.text;
  const std::size_t lo = std::min(a, text.size()), hi = std::min(b, text.size());
  return lo < hi ? text.substr(lo, hi - lo) : std::string();
}

k7_text_job::TextJob copy_label_job(std::string_view text) {
  return k7_text_job::styled_text_job(text, 12.0f, 440.0f, palette_text_secondary());
}

k7_text_job::TextJob copy_label_job(k7_text_job::TextJob job) {
  const k7_gui::Color color = palette_text_secondary();
  // Only these three fields are overwritten; anything else a section's format carries is kept.
  job.sections.edit_formats([&](k7_text_job::TextFormat& f) {
    f.size = 12.0f;
    f.weight = 440.0f;
    f.color = color;
  });
  return job;
}

}  // namespace widgets
