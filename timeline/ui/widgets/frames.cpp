/*
 * Provides the kit's tints, tone colours, frame looks and popup size limits, and paints frames
 * around content whose size is known only once it has been drawn. FrameScope sends the content to
 * an upper draw channel; its destructor measures the content, has paint_frame draw behind it and
 * reserves the outer rectangle. paint_frame lays down shadow, fill and stroke in that order. The
 * tints and presets read the palette when called, so a preset kept across a palette change keeps
 * its old colours.
 */
#include "timeline/ui/widgets/frames.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/ui/widgets/style.hpp"

namespace widgets {

namespace {

bool dark_now() { return palette_slot().dark; }

FramePreset preset(Color fill, std::int8_t mx, std::int8_t my_top, std::int8_t my_bottom, std::uint8_t radius,
                   std::uint8_t stroke_alpha, FrameShadow shadow) {
  FramePreset f;
  f.fill = fill;
  // The order is left, right, top, bottom; both sides share `mx`.
  f.inner_margin = {mx, mx, my_top, my_bottom};
  f.rounding = {radius, radius, radius, radius};
  f.stroke = {0.5f, tint(stroke_alpha)};
  f.shadow = shadow;
  return f;
}

constexpr Color black(std::uint8_t a) { return Color::from_rgba_premultiplied(0, 0, 0, a); }
const FrameShadow kPopoverShadow{0, 8, 20, 0, black(110)};
const FrameShadow kPanelShadow{0, 2, 6, 0, black(90)};

// Rounds to nearest and clamps, so a sum slightly past 255 does not wrap round to a dark value.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

Color tint_for(bool dark, std::uint8_t alpha) {
  // Colours are premultiplied, so white at alpha 15 is 15 in all four channels, and black keeps
  // zero channels at whatever alpha.
  return dark ? Color::from_rgba_premultiplied(alpha, alpha, alpha, alpha) : black(alpha);
}
Color tint(std::uint8_t alpha) { return tint_for(dark_now(), alpha); }

// The numbers are the side, top and bottom margins, the corner radius and the stroke's alpha.
// Presets with zero margins let the content reach the edge, so it has to bring its own padding.
FramePreset popover_frame() { return preset(palette_raised(), 12, 12, 12, 8, 41, kPopoverShadow); }
FramePreset floating_panel_frame() { return preset(palette_raised(), 0, 0, 0, 10, 41, kPanelShadow); }
FramePreset list_frame() { return preset(palette_raised(), 8, 5, 5, 6, 41, {}); }
FramePreset card_frame() { return preset(palette_raised(), 12, 12, 12, 8, 20, {}); }
FramePreset modal_frame() { return preset(palette_surface(), 0, 0, 0, 10, 20, kPanelShadow); }
FramePreset menu_frame() { return preset(palette_raised(), 6, 6, 6, 8, 41, kPopoverShadow); }

Color overlay_faint_color() { return tint(15); }
Color overlay_strong_color() { return tint(26); }

// `overlay` is premultiplied and is added unscaled; the alpha of `base` is ignored. A channel of
// 100 under the dark tint of 26 gives 100 × 0.898 + 26, rounded to 116.
Color compose_opaque(Color base, Color overlay) {
  const double keep = 1.0 - overlay.a / 255.0;
  return Color::from_rgb(to_byte(base.r * keep + overlay.r), to_byte(base.g * keep + overlay.g),
                         to_byte(base.b * keep + overlay.b));
}

Color blend_colors(Color a, Color b, float t) {
  // Written as a negated comparison so that NaN also becomes 0 and yields `a`.
  if (!(t > 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  auto mix = [t](std::uint8_t x, std::uint8_t y) { return to_byte(x + (double(y) - x) * t); };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

ToneColors tone_colors_for(Tone tone, bool dark) {
  // Splits 0xRRGGBB by shifting and keeping the low byte: 0xF2CF76 gives 242, 207, 118.
  auto c = [](std::uint32_t rgb) {
    return Color::from_rgb(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                           static_cast<std::uint8_t>(rgb));
  };
  switch (tone) {
    case Tone::Warning:
      return dark ? ToneColors{c(0x4B4025), c(0xF2CF76), c(0xAC8833)} : ToneColors{c(0xF5EDD8), c(0x725316), c(0xA0854D)};
    case Tone::Info:
      return dark ? ToneColors{c(0x021945), c(0x7698FD), c(0x2C47C8)} : ToneColors{c(0xE5EDF9), c(0x3454A5), c(0x6C85BA)};
    case Tone::Success:
      return dark ? ToneColors{c(0x14361D), c(0x6BD586), c(0x1D783C)} : ToneColors{c(0xE4F0E5), c(0x2F663C), c(0x689C74)};
    case Tone::Danger:
    // A value outside the enumeration gets the Danger colours.
    default:
      return dark ? ToneColors{c(0x461516), c(0xF17471), c(0x97252B)} : ToneColors{c(0xFBE8E6), c(0x9D302D), c(0xBE625E)};
  }
}
ToneColors tone_colors(Tone tone) { return tone_colors_for(tone, dark_now()); }

// The push and pop pair with the object's lifetime, so it must end before style variables pushed
// earlier are popped.
ItemSpacingScope::ItemSpacingScope() { ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 2.0f)); }
ItemSpacingScope::~ItemSpacingScope() { ImGui::PopStyleVar(); }
// The result is built directly in the caller's variable, so one push meets one pop. A caller that
// drops the result loses the spacing at the end of that statement.
ItemSpacingScope compact_item_spacing(k7_gui::Region&) { return {}; }

float popup_max_height(float h) {
  if (std::isnan(h)) return 32.0f;
  // A viewport 600 high gives 320, 300 gives 220, and 100 gives the floor of 32.
  return std::min(320.0f, std::max(32.0f, h - 80.0f));
}
float popup_max_height(const k7_gui::Region& region) {
  return popup_max_height(region.ctx ? region.ctx->viewport().size.y : 0.0f);
}

k7_gui::Vec2 fit_available_width(float screen_width, k7_gui::Vec2 size) {
  // A screen 300 wide caps the width at 276. NaN needs its own branch: it would pass through
  // std::max, and std::min would then leave the size uncapped.
  const float cap = std::isnan(screen_width) ? 1.0f : std::max(screen_width - 24.0f, 1.0f);
  return {std::min(size.x, cap), size.y};
}
k7_gui::Vec2 fit_available_width(const k7_gui::Region& region, k7_gui::Vec2 size) {
  // Without a context the screen counts as 0 wide, which caps the width at 1.
  return fit_available_width(region.ctx ? region.ctx->viewport().size.x : 0.0f, size);
}

}  // namespace widgets

namespace widgets {

namespace {

// The cosines and sines of the corner arcs' angles: `per_corner` + 1 on
// each corner's arc, clockwise from the top-left corner.
std::vector<ImVec2> outline_directions(int per_corner) {
  const float kPi = 3.14159265358979f;
  // With y growing downwards, the quarter turn from π to 1.5π runs from left to top, the top-left
  // corner, and rising angles go clockwise on screen.
  const float starts[] = {kPi, 1.5f * kPi, 0.0f, 0.5f * kPi};
  std::vector<ImVec2> out;
  out.reserve(static_cast<std::size_t>(4 * (per_corner + 1)));
  for (const float start : starts)
    for (int i = 0; i <= per_corner; ++i) {
      // Both ends of the quarter turn are included; with 8 steps, i = 4 on the first corner points
      // diagonally up and left.
      const float a = start + 0.5f * kPi * static_cast<float>(i) / static_cast<float>(per_corner);
      out.emplace_back(std::cos(a), std::sin(a));
    }
  return out;
}

// The outline of the rounded rectangle `r` (corner radius `radius`) moved
// outwards by `d` (inwards when negative): a point for each of
// `directions` (from outline_directions), so that outlines at different
// distances pair point by point.
void offset_outline(k7_gui::Rect r, float radius, float d, const std::vector<ImVec2>& directions,
                    std::vector<ImVec2>& out) {
  const float cx = (r.left + r.right) * 0.5f, cy = (r.top + r.bottom) * 0.5f;
  // Moving inwards further than half the size collapses the outline onto the centre line instead
  // of turning it inside out.
  const float hw = std::max(r.width() * 0.5f + d, 0.0f), hh = std::max(r.height() * 0.5f + d, 0.0f);
  // The radius follows the offset and is bounded by the half sizes: radius 8 becomes 18 at d = 10,
  // and 0 at d = −10.
  const float rad = std::min({std::max(radius + d, 0.0f), hw, hh});
  // Corner centres (y grows downwards).
  const ImVec2 corners[] = {{cx - hw + rad, cy - hh + rad},
                            {cx + hw - rad, cy - hh + rad},
                            {cx + hw - rad, cy + hh - rad},
                            {cx - hw + rad, cy + hh - rad}};
  // The directions must hold four equal, non-empty arcs, since the division by `per_arc` picks the
  // corner.
  const std::size_t per_arc = directions.size() / 4;
  out.clear();
  for (std::size_t k = 0; k < directions.size(); ++k) {
    const ImVec2 c = corners[k / per_arc], u = directions[k];
    out.emplace_back(c.x + rad * u.x, c.y + rad * u.y);
  }
}

// A soft shadow: the rounded rectangle filled with `color` up to half the
// blur inside its edge, then fading to nothing at half the blur outside it
// (a smoothstep over the blur width). The fade is one mesh whose alpha is
// interpolated between outlines, so it shows no steps; it is the same on
// both sides of the rectangle.
void paint_soft_shadow(ImDrawList* list, k7_gui::Rect r, float radius, float blur, Color color) {
  // 36 points per outline and 9 outlines make 324 vertices.
  constexpr int kPerCorner = 8, kRings = 8;
  constexpr int kRing = 4 * (kPerCorner + 1);
  // The white texel lets the vertex colours show unaltered in the textured draw list.
  const ImVec2 uv = list->_Data->TexUvWhitePixel;
  auto col = [&](float f) { return k7_gui::to_imgui(k7_gui::with_opacity(color, f)); };
  // Built once and shared, as the directions depend on neither size nor radius.
  static const std::vector<ImVec2> directions = outline_directions(kPerCorner);
  std::vector<ImVec2> outline;
  outline.reserve(kRing);
  // A blur of zero, below zero or NaN has no fade to build, so the shape is filled with a hard
  // edge.
  if (!(blur > 0.0f)) {
    offset_outline(r, radius, 0.0f, directions, outline);
    list->AddConvexPolyFilled(outline.data(), kRing, col(1.0f));
    return;
  }
  // The solid middle: a fan over the innermost outline.
  offset_outline(r, radius, -blur * 0.5f, directions, outline);
  // The reservation must equal what is written below: 34 × 3 indices for the fan plus 8 × 36 × 6
  // for the strips, 1830 in all. `base` is read afterwards because reserving can restart the
  // vertex numbering.
  list->PrimReserve((kRing - 2) * 3 + kRings * kRing * 6, kRing * (kRings + 1));
  const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
  const ImU32 solid = col(1.0f);
  for (const ImVec2& p : outline) list->PrimWriteVtx(p, uv, solid);
  // A fan from the first point covers the middle because the outline is convex.
  for (int i = 1; i + 1 < kRing; ++i) {
    list->PrimWriteIdx(base);
    list->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    list->PrimWriteIdx(static_cast<ImDrawIdx>(base + i + 1));
  }
  // The fade: a strip between each outline and the next.
  for (int k = 1; k <= kRings; ++k) {
    const float t = static_cast<float>(k) / kRings;
    // t runs from 1/8 to 1, so the offset goes from inside the edge to half the blur outside. At k
    // = 4 the outline lies on the edge itself with a fade of 0.5; at k = 8 the fade is 0.
    offset_outline(r, radius, blur * (t - 0.5f), directions, outline);
    const float fade = 1.0f - t * t * (3.0f - 2.0f * t);
    // Must be read before this outline's vertices are written, since each write advances the
    // current index. The previous outline begins exactly kRing vertices earlier.
    const auto ring = static_cast<ImDrawIdx>(list->_VtxCurrentIdx), inner = static_cast<ImDrawIdx>(ring - kRing);
    const ImU32 faded = col(fade);
    for (const ImVec2& p : outline) list->PrimWriteVtx(p, uv, faded);
    for (int i = 0; i < kRing; ++i) {
      // Wraps at the last point to close the strip; each step joins the two outlines with two
      // triangles.
      const int j = (i + 1) % kRing;
      list->PrimWriteIdx(static_cast<ImDrawIdx>(inner + i));
      list->PrimWriteIdx(static_cast<ImDrawIdx>(ring + i));
      list->PrimWriteIdx(static_cast<ImDrawIdx>(ring + j));
      list->PrimWriteIdx(static_cast<ImDrawIdx>(inner + i));
      list->PrimWriteIdx(static_cast<ImDrawIdx>(ring + j));
      list->PrimWriteIdx(static_cast<ImDrawIdx>(inner + j));
    }
  }
}

}  // namespace

void paint_frame(k7_gui::Rect rect, const FramePreset& f) {
  // Draws into the current window's list and its current channel, which is how FrameScope puts the
  // frame behind its content.
  ImDrawList* list = ImGui::GetWindowDrawList();
  const k7_gui::Painter painter(list);
  // The top-left radius serves for all four corners.
  const float radius = f.rounding.top_left;
  if (!f.shadow.none()) {
    const float blur = f.shadow.blur, spread = f.shadow.spread;
    const k7_gui::Rect base{rect.left + f.shadow.offset_x - spread, rect.top + f.shadow.offset_y - spread,
                            rect.right + f.shadow.offset_x + spread, rect.bottom + f.shadow.offset_y + spread};
    // The shadow may fall outside the window (a popup's frame fills it).
    const float reach = blur * 0.5f + 1.0f;
    // Passing false replaces the clip rectangle instead of intersecting it. With a blur of 20 it
    // reaches 11 points past the base, 10 of fade and one to spare. It is popped before the fill,
    // which stays clipped as usual.
    ImGui::PushClipRect({base.left - reach, base.top - reach}, {base.right + reach, base.bottom + reach}, false);
    paint_soft_shadow(list, base, radius + spread, blur, f.shadow.color);
    ImGui::PopClipRect();
  }
  painter.rect_filled(rect, radius, f.fill);
  painter.rect_stroke(rect, radius, k7_gui::Stroke{f.stroke.width, f.stroke.color, k7_gui::StrokeKind::Inside});
}

FrameScope::FrameScope(const FramePreset& preset, float min_width)
    : preset_(preset), min_width_(min_width), splitter_(std::make_unique<ImDrawListSplitter>()) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  start_ = {p.x, p.y};
  // The content is drawn first but must appear on top, so it goes to channel 1 and channel 0 waits
  // for the frame. The scope has to end in the same window, inner scopes before outer ones.
  splitter_->Split(ImGui::GetWindowDrawList(), 2);
  splitter_->SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
  // Moved before BeginGroup, so the group measures the content without the left and top margins.
  ImGui::SetCursorScreenPos({p.x + preset.inner_margin.left, p.y + preset.inner_margin.top});
  ImGui::BeginGroup();
  if (min_width > 0.0f && std::isfinite(min_width)) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    right_edges_ = std::pair{w->ContentRegionRect.Max.x, w->WorkRect.Max.x};
    // Content starting at x = 100 with min_width 200 and a right margin of 12 ends at 288. The
    // edges are lowered and not raised, and the bound at the left margin keeps the width from
    // going negative.
    const float right = std::max(p.x + min_width - preset.inner_margin.right, p.x + preset.inner_margin.left);
    w->ContentRegionRect.Max.x = std::min(w->ContentRegionRect.Max.x, right);
    w->WorkRect.Max.x = std::min(w->WorkRect.Max.x, right);
  }
}

FrameScope::~FrameScope() {
  if (right_edges_) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->ContentRegionRect.Max.x = right_edges_->first;
    w->WorkRect.Max.x = right_edges_->second;
  }
  // Closing the group makes it the last item, so GetItemRectMax must follow before another item is
  // submitted.
  ImGui::EndGroup();
  const ImVec2 max = ImGui::GetItemRectMax();
  // The wider of content and minimum wins: from x = 100 with min_width 200 and margin 12, content
  // reaching 320 puts the right edge at 332 rather than 300.
  const k7_gui::Rect outer{start_.x, start_.y,
                           std::max(max.x + preset_.inner_margin.right, start_.x + min_width_),
                           max.y + preset_.inner_margin.bottom};
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Channel 0 must be chosen before painting; Merge then puts it ahead of the content.
  splitter_->SetCurrentChannel(list, 0);
  paint_frame(outer, preset_);
  splitter_->Merge(list);
  // Goes back to the start and submits the whole outer rectangle as one item, so that the margins
  // count in the layout and the next widget starts below the frame.
  ImGui::SetCursorScreenPos({start_.x, start_.y});
  ImGui::Dummy({outer.width(), outer.height()});
}

}  // namespace widgets
