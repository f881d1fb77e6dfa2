#include "timeline/ui/widgets/scroll_area.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/ui/widgets/style.hpp"

namespace widgets {

using k7_gui::Color;
using k7_gui::Rect;
using k7_gui::Vec2;

namespace {

// What an area keeps between passes: the content it measured, and where the
// bar was grabbed while the handle is dragged.
struct ScrollAreaState {
  Vec2 content;
  bool measured = false;
  float grab = 0.0f;  // pointer minus handle start along the axis, at the press
  float visible = 0.0f;  // the area's length along the axis, last pass
  bool at_end = true;    // following the end (stick_to_end)
  // The end offset asked for while following, until a pass shows it.
  std::optional<float> follow_target;
  float last_offset = 0.0f;  // the offset the last pass showed
};

// The areas whose content is being laid out, innermost last (UI thread).
struct OpenArea {
  ImGuiWindow* window;
  ScrollAxis axis;
  ScrollAreaState* state;
};
thread_local std::vector<OpenArea> open_areas;

float& along(Vec2& v, ScrollAxis a) { return a == ScrollAxis::Horizontal ? v.x : v.y; }
float along(const Vec2& v, ScrollAxis a) { return a == ScrollAxis::Horizontal ? v.x : v.y; }
float along(const ImVec2& v, ScrollAxis a) { return a == ScrollAxis::Horizontal ? v.x : v.y; }
float usable(float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; }

// The area's size for the content measured so far (none: the first pass).
Vec2 area_size(const k7_gui::Region& region, const ScrollAreaOptions& options, const ScrollAreaState& state) {
  const ScrollAxis a = options.axis;
  const float max_size = std::isfinite(options.max_size) && options.max_size > 0 ? options.max_size : INFINITY;
  float main = std::min(max_size, usable(along(region.available, a)));
  main = std::max(main, usable(along(options.min_scrolled_size, a)));
  if (options.auto_shrink && state.measured) main = std::min(main, along(state.content, a));
  Vec2 size;
  along(size, a) = main;
  if (a != ScrollAxis::Horizontal) size.x = usable(region.available.x);
  else size.y = state.measured ? state.content.y : 0.0f;
  // ImGui reads a child size of 0 as "the rest of the window".
  size.x = std::max(std::round(size.x * 64.0f) / 64.0f, 1.0f / 64.0f);
  size.y = std::max(std::round(size.y * 64.0f) / 64.0f, 1.0f / 64.0f);
  return size;
}

// The floating bar over the visible area `view` with its drag behaviour and
// its node; returns nothing.
void scroll_bar(k7_gui::GuiContext& ctx, ImGuiWindow* w, Rect view, ScrollAxis a, ScrollAreaState& state,
                Vec2 content, const char* bar_id = "##scroll-bar") {
  const ScrollStyle& ss = current_style(ctx).spacing.scroll;
  const float visible = a == ScrollAxis::Vertical ? view.height() : view.width();
  const float total = along(content, a);
  if (total <= visible + 0.5f) return;
  const float max_offset = std::max(total - visible, 0.0f);
  const float offset = std::clamp(along(w->Scroll, a), 0.0f, max_offset);
  const float width = ss.floating ? ss.floating_width : ss.bar_width;
  Rect bar = view;
  if (a == ScrollAxis::Vertical) {
    bar.right = view.right - ss.bar_outer_margin;
    bar.left = bar.right - width;
  } else {
    bar.bottom = view.bottom - ss.bar_outer_margin;
    bar.top = bar.bottom - width;
  }
  const float track = visible;
  const ScrollHandle h = scroll_handle(track, visible, total, offset, max_offset, ss.handle_min_length);

  const ImGuiID id = w->GetID(bar_id);
  const ImRect bb({bar.left, bar.top}, {bar.right, bar.bottom});
  ImGui::KeepAliveID(id);
  bool hovered = false, held = false;
  const bool enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  bool changed = false;
  if (ImGui::ItemAdd(bb, id, nullptr, ImGuiItemFlags_None)) {
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    const float start = a == ScrollAxis::Vertical ? view.top : view.left;
    const float pointer = along(ImGui::GetIO().MousePos, a);
    if (pressed) {
      // On the handle: keep the grab point; on the track: centre the handle there.
      const bool on_handle = pointer >= start + h.start && pointer < start + h.start + h.length;
      state.grab = on_handle ? pointer - (start + h.start) : h.length * 0.5f;
    }
    if (held && track > h.length) {
      const float handle_start = std::clamp(pointer - state.grab - start, 0.0f, track - h.length);
      const float next = handle_start / (track - h.length) * max_offset;
      if (std::fabs(next - offset) > 0.01f) {
        if (a == ScrollAxis::Vertical) ImGui::SetScrollY(w, next);
        else ImGui::SetScrollX(w, next);
        changed = true;
        ctx.repaint()->request_now("scroll bar drag");
      }
    }
  }
  k7_gui::Response r;
  r.id = k7_gui::Id::of_imgui(id);
  r.rect = bar;
  r.enabled = enabled;
  r.hovered = hovered;
  r.pressed = held;
  r.changed = changed;
  ctx.record_response(r);
  k7_gui::report(ctx, r, [&] {
    const int percent = max_offset > 0 ? static_cast<int>(std::lround(offset / max_offset * 100.0f)) : 0;
    k7_gui::WidgetInfo info{k7_gui::Role::Slider, enabled, std::string("Scroll bar"), std::nullopt};
    info.value = fmt::format("{}%", percent);
    return info;
  });

  const bool area_hovered =
      ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const float opacity = (held || hovered) ? ss.interact_handle_opacity
                        : area_hovered    ? ss.active_handle_opacity
                                          : ss.dormant_handle_opacity;
  Rect handle = bar;
  if (a == ScrollAxis::Vertical) {
    handle.top = view.top + h.start;
    handle.bottom = handle.top + h.length;
  } else {
    handle.left = view.left + h.start;
    handle.right = handle.left + h.length;
  }
  const Color color = k7_gui::with_opacity(current_style(ctx).visuals.text_color, opacity);
  k7_gui::Painter(w->DrawList).rect_filled(handle, width * 0.5f, color);
}

void paint_edge_fades(ImDrawList* list, const ScrollAreaOutput& area, Color color, float width) {
  if (!(width > 0.0f)) return;
  const Rect r = area.rect;
  const ImU32 solid = k7_gui::to_imgui(color);
  const ImU32 clear = solid & ~IM_COL32_A_MASK;  // the same colour, transparent: no dark halo
  list->PushClipRect({r.left, r.top}, {r.right, r.bottom}, true);
  if (area.axis == ScrollAxis::Horizontal) {
    const float w = std::min(width, r.width());
    if (area.before_hidden())
      list->AddRectFilledMultiColor({r.left, r.top}, {r.left + w, r.bottom}, solid, clear, clear, solid);
    if (area.after_hidden())
      list->AddRectFilledMultiColor({r.right - w, r.top}, {r.right, r.bottom}, clear, solid, solid, clear);
  } else {
    const float h = std::min(width, r.height());
    if (area.before_hidden())
      list->AddRectFilledMultiColor({r.left, r.top}, {r.right, r.top + h}, solid, solid, clear, clear);
    if (area.after_hidden())
      list->AddRectFilledMultiColor({r.left, r.bottom - h}, {r.right, r.bottom}, clear, clear, solid, solid);
  }
  list->PopClipRect();
}

}  // namespace

ScrollHandle scroll_handle(float track, float visible, float content, float offset, float max_offset,
                           float min_length) {
  track = usable(track);
  if (track <= 0.0f) return {};
  const float ratio = content > 0 ? std::clamp(usable(visible) / content, 0.0f, 1.0f) : 1.0f;
  const float length = std::clamp(track * ratio, std::min(usable(min_length), track), track);
  const float t = max_offset > 0 && std::isfinite(offset) ? std::clamp(offset / max_offset, 0.0f, 1.0f) : 0.0f;
  return {(track - length) * t, length};
}

ScrollAreaOutput scroll_area(k7_gui::Region& region, std::string_view id, const ScrollAreaOptions& options,
                             const ScrollContent& content) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  const ImGuiID imgui_id = id.empty() ? parent->GetID("##scroll") : parent->GetID(id.data(), id.data() + id.size());
  const k7_gui::Id mem_id = k7_gui::Id::of_imgui(imgui_id).with("scroll-area");
  ScrollAreaState& state = ctx.memory().get_or_insert_with<ScrollAreaState>(mem_id, [] { return ScrollAreaState{}; });
  const ScrollAxis a = options.axis;
  const Vec2 size = area_size(region, options, state);

  const auto usable_offset = [](float to) { return std::isfinite(to) ? std::max(to, 0.0f) : 0.0f; };
  if (options.scroll_to_xy) {
    ImGui::SetNextWindowScroll(ImVec2(usable_offset(options.scroll_to_xy->x), usable_offset(options.scroll_to_xy->y)));
  } else if (options.scroll_to) {
    const float to = usable_offset(*options.scroll_to);
    ImGui::SetNextWindowScroll(a == ScrollAxis::Horizontal ? ImVec2(to, -1.0f) : ImVec2(-1.0f, to));
  }
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
  if (a != ScrollAxis::Vertical) flags |= ImGuiWindowFlags_HorizontalScrollbar;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
  // By its text, so that the area's window (and its node) is named after it.
  const std::string name(id.empty() ? std::string_view("##scroll") : id);
  ImGui::BeginChild(name.c_str(), ImVec2(size.x, size.y), false, flags);
  ImGui::PopStyleVar(2);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (options.stick_to_end) {
    // Where the user left it (the wheel and the bar move it before this):
    // at the end of what was measured last, or away from it.
    // An area grown since then had its offset cut back to its new end.
    const float last_max = std::max(along(state.content, a) - state.visible, 0.0f);
    const float end_now = std::max(along(state.content, a) - along(Vec2{w->Size.x, w->Size.y}, a), 0.0f);
    if (options.scroll_to) state.at_end = false;
    else if (state.measured)
      state.at_end = along(w->Scroll, a) >= std::min(last_max, end_now) - 1.0f ||
                     // Still on its way to the end, and not moved back by the user.
                     (state.follow_target && along(w->Scroll, a) >= state.last_offset - 0.5f);
    state.follow_target.reset();
  }
  // The other axis never scrolls: a stale offset there (from an earlier
  // content) is dropped.
  if (a == ScrollAxis::Vertical && w->Scroll.x != 0.0f) ImGui::SetScrollX(w, 0.0f);
  if (a == ScrollAxis::Horizontal && w->Scroll.y != 0.0f) ImGui::SetScrollY(w, 0.0f);

  // ImGui skips a child that lies wholly outside its parent's clip: nothing
  // inside is laid out, so the last measure stands.
  if (w->SkipItems) {
    ScrollAreaOutput out;
    out.id = mem_id;
    out.rect = {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
    out.content_size = state.content;
    out.axis = a;
    const float visible = along(Vec2{w->Size.x, w->Size.y}, a);
    out.max_offset = std::max(along(state.content, a) - visible, 0.0f);
    out.offset = std::clamp(along(w->Scroll, a), 0.0f, out.max_offset);
    out.max_offset_xy = {std::max(state.content.x - w->Size.x, 0.0f), std::max(state.content.y - w->Size.y, 0.0f)};
    out.offset_xy = {std::clamp(w->Scroll.x, 0.0f, out.max_offset_xy.x), std::clamp(w->Scroll.y, 0.0f, out.max_offset_xy.y)};
    ImGui::EndChild();
    return out;
  }
  open_areas.push_back({w, a, &state});
  Vec2 measured;
  {
    k7_gui::Region inner = k7_gui::current_region(ctx);
    inner.enabled = inner.enabled && region.enabled;
    const ImVec2 start = w->DC.CursorStartPos;
    content(inner);
    measured = {std::max(w->DC.CursorMaxPos.x - start.x, 0.0f), std::max(w->DC.CursorMaxPos.y - start.y, 0.0f)};
  }
  open_areas.pop_back();

  const Rect view{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
  ScrollAreaOutput out;
  out.id = mem_id;
  out.rect = view;
  out.content_size = measured;
  out.axis = a;
  const float visible = a == ScrollAxis::Horizontal ? view.width() : view.height();
  out.max_offset = std::max(along(measured, a) - visible, 0.0f);
  out.offset = std::clamp(along(w->Scroll, a), 0.0f, out.max_offset);
  out.max_offset_xy = {std::max(measured.x - view.width(), 0.0f), std::max(measured.y - view.height(), 0.0f)};
  out.offset_xy = {std::clamp(w->Scroll.x, 0.0f, out.max_offset_xy.x), std::clamp(w->Scroll.y, 0.0f, out.max_offset_xy.y)};
  if (options.stick_to_end && !options.scroll_to && state.at_end && out.offset < out.max_offset - 0.5f) {
    // The content grew under an area that follows its end: show the end in
    // the rendered pass.
    if (a == ScrollAxis::Vertical) ImGui::SetScrollY(w, out.max_offset);
    else ImGui::SetScrollX(w, out.max_offset);
    state.follow_target = out.max_offset;
    ctx.request_discard("scroll area follows its end");
  }
  state.visible = visible;
  state.last_offset = out.offset;
  if (options.edge_fade) paint_edge_fades(w->DrawList, out, *options.edge_fade, options.edge_fade_width);
  if (a == ScrollAxis::Both) {
    scroll_bar(ctx, w, view, ScrollAxis::Vertical, state, measured);
    scroll_bar(ctx, w, view, ScrollAxis::Horizontal, state, measured, "##scroll-bar-x");
  } else {
    scroll_bar(ctx, w, view, a, state, measured);
  }
  ImGui::EndChild();

  // A content whose new size changes the area's size: lay the pass out again.
  const bool moved = !state.measured || std::fabs(measured.x - state.content.x) > 0.25f ||
                     std::fabs(measured.y - state.content.y) > 0.25f;
  if (moved) {
    state.content = measured;
    state.measured = true;
    const Vec2 next = area_size(region, options, state);
    if (std::fabs(next.x - size.x) > 0.25f || std::fabs(next.y - size.y) > 0.25f)
      ctx.request_discard("scroll area resized to its content");
  }
  return out;
}

void scroll_into_view(k7_gui::Region& inner, Rect rect, ScrollAlign align) {
  if (open_areas.empty() || inner.ctx == nullptr) return;
  const OpenArea area = open_areas.back();
  if (area.window != ImGui::GetCurrentWindow()) return;
  const bool center = align == ScrollAlign::Center;
  const ImGuiScrollFlags along_y = center ? ImGuiScrollFlags_AlwaysCenterY : ImGuiScrollFlags_KeepVisibleEdgeY;
  const ImGuiScrollFlags along_x = center ? ImGuiScrollFlags_AlwaysCenterX : ImGuiScrollFlags_KeepVisibleEdgeX;
  const ImGuiScrollFlags axis = area.axis == ScrollAxis::Vertical     ? along_y
                                : area.axis == ScrollAxis::Horizontal ? along_x
                                                                      : along_x | along_y;
  const ImVec2 delta =
      ImGui::ScrollToRectEx(area.window, ImRect(rect.left, rect.top, rect.right, rect.bottom),
                            axis | ImGuiScrollFlags_NoScrollParent);
  if (std::fabs(along(delta, area.axis)) > 0.5f) {
    area.state->at_end = false;  // moved away from the end on purpose
    inner.ctx->request_discard("scroll into view");
  }
}

std::optional<Rect> scroll_area_clip(const k7_gui::Region& inner) {
  if (open_areas.empty() || inner.ctx == nullptr) return std::nullopt;
  const ImGuiWindow* w = open_areas.back().window;
  return Rect{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
}

bool visible_in_scroll_area(const k7_gui::Region& inner, Rect rect) {
  const std::optional<Rect> clip = scroll_area_clip(inner);
  if (!clip) return true;
  return rect.right > clip->left && rect.left < clip->right && rect.bottom > clip->top && rect.top < clip->bottom;
}

}  // namespace widgets
