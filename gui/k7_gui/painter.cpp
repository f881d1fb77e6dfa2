#include "gui/k7_gui/painter.hpp"

#include <algorithm>
#include <cmath>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/shape_capture.hpp"
#include "imgui.h"

namespace k7_gui {

namespace {
// How far an edge moves so that a stroke of `width` lies as asked.
float stroke_offset(const Stroke& s) {
  switch (s.kind) {
    case StrokeKind::Inside: return -s.width * 0.5f;
    case StrokeKind::Outside: return s.width * 0.5f;
    case StrokeKind::Middle: break;
  }
  return 0.0f;
}

// Anti-aliasing fringes one device pixel wide (ImGui's default is one point,
// which blurs every edge and hairline on a 2x display).
void pixel_fringe(ImDrawList* list) {
  const float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
  list->_FringeScale = ppp > 0 && std::isfinite(ppp) ? 1.0f / ppp : 1.0f;
}

// Segments for a circle of `radius` points: ImGui's rule (at most 0.3 of
// deviation from the true circle) applied to the radius in device pixels,
// so a small disc stays round on a 2x display.
int circle_segments(float radius) {
  const float r = radius * ImGui::GetIO().DisplayFramebufferScale.x;
  if (!(r > 0.3f) || !std::isfinite(r)) return 12;
  const float n = std::ceil(3.14159265f / std::acos(1.0f - 0.3f / r));
  return std::clamp(static_cast<int>(n), 12, 512);
}

// Two points closer than this are one (a path that repeats a point, or a
// closed path that ends on its start, would give a zero-length segment,
// whose missing normal bends the stroke's joins out of shape).
constexpr float kSamePoint = 1e-4f;
bool same_point(ImVec2 a, ImVec2 b) { return std::abs(a.x - b.x) < kSamePoint && std::abs(a.y - b.y) < kSamePoint; }

// What a shape covers: `r` grown by `by` on every side.
Rect grown(Rect r, float by) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }
// Half the anti-aliasing fringe: how far an edge's blur reaches out.
float fringe_reach(const ImDrawList* list) { return list->_FringeScale * 0.5f; }

void set_shape(JournalShape& s, ShapeKind kind, Rect visual, Rect clip) {
  s.kind = kind;
  s.visual = visual;
  s.clip = clip;
}
}  // namespace

Painter Painter::current(float opacity) { return Painter(ImGui::GetWindowDrawList(), opacity); }

float Painter::pixels_per_point() const {
  const float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
  return ppp > 0 && std::isfinite(ppp) ? ppp : 1.0f;
}

std::uint32_t Painter::col(Color c) const { return to_imgui(k7_gui::with_opacity(c, opacity_)); }

void Painter::rect_filled(Rect r, float rounding, Color fill) const {
  if (fill.a == 0) return;
  pixel_fringe(list_);
  journaled(
      list_, [&] { list_->AddRectFilled({r.left, r.top}, {r.right, r.bottom}, col(fill), rounding); },
      [&](JournalShape& shape, int, Rect clip) {
        set_shape(shape, ShapeKind::Rect, grown(r, fringe_reach(list_)), clip);
        shape.fill = k7_gui::with_opacity(fill, opacity_);
      });
}

void Painter::rect_stroke(Rect r, float rounding, Stroke s) const {
  if (s.color.a == 0 || !(s.width > 0)) return;
  const float d = stroke_offset(s);
  pixel_fringe(list_);
  journaled(
      list_,
      [&] {
        list_->AddRect({r.left - d, r.top - d}, {r.right + d, r.bottom + d}, col(s.color),
                       rounding > 0 ? std::max(0.0f, rounding + d) : 0.0f, 0, s.width);
      },
      [&](JournalShape& shape, int, Rect clip) {
        set_shape(shape, ShapeKind::Rect, grown(r, d + s.width * 0.5f + fringe_reach(list_)), clip);
        shape.stroke = k7_gui::with_opacity(s.color, opacity_);
      });
}

void Painter::circle_filled(Vec2 c, float radius, Color fill) const {
  if (fill.a == 0 || !(radius > 0)) return;
  pixel_fringe(list_);
  journaled(
      list_, [&] { list_->AddCircleFilled({c.x, c.y}, radius, col(fill), circle_segments(radius)); },
      [&](JournalShape& shape, int, Rect clip) {
        set_shape(shape, ShapeKind::Circle, grown({c.x, c.y, c.x, c.y}, radius + fringe_reach(list_)), clip);
        shape.fill = k7_gui::with_opacity(fill, opacity_);
      });
}

void Painter::circle_stroke(Vec2 c, float radius, Stroke s) const {
  if (s.color.a == 0 || !(s.width > 0)) return;
  const float r = radius + stroke_offset(s);
  if (!(r > 0)) return;
  pixel_fringe(list_);
  journaled(
      list_, [&] { list_->AddCircle({c.x, c.y}, r, col(s.color), circle_segments(r), s.width); },
      [&](JournalShape& shape, int, Rect clip) {
        set_shape(shape, ShapeKind::Circle, grown({c.x, c.y, c.x, c.y}, r + s.width * 0.5f + fringe_reach(list_)),
                  clip);
        shape.stroke = k7_gui::with_opacity(s.color, opacity_);
      });
}

void Painter::polyline(std::span<const Vec2> points, Stroke s, bool closed) const {
  if (points.size() < 2 || s.color.a == 0) return;
  // The points go through the list's path buffer (kept between calls, as
  // ImGui's own path calls use it), so a stroke allocates nothing.
  ImVector<ImVec2>& pts = list_->_Path;
  pts.resize(0);
  pts.reserve(static_cast<int>(points.size()));
  for (Vec2 p : points)
    if (pts.empty() || !same_point(pts.back(), {p.x, p.y})) pts.push_back({p.x, p.y});
  if (closed && pts.Size > 2 && same_point(pts.back(), pts.front())) pts.pop_back();
  if (pts.Size >= 2) {
    pixel_fringe(list_);
    journaled(
        list_,
        [&] {
          list_->AddPolyline(pts.Data, pts.Size, col(s.color), closed ? ImDrawFlags_Closed : ImDrawFlags_None, s.width);
        },
        [&](JournalShape& shape, int, Rect clip) {
          Rect box{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
          for (ImVec2 p : pts) {
            box = {std::min(box.left, p.x), std::min(box.top, p.y), std::max(box.right, p.x), std::max(box.bottom, p.y)};
            shape.points.push_back({p.x, p.y});
          }
          shape.kind = pts.Size == 2 ? ShapeKind::Line : ShapeKind::Path;
          shape.visual = grown(box, s.width * 0.5f + fringe_reach(list_));
          shape.clip = clip;
          shape.stroke = k7_gui::with_opacity(s.color, opacity_);
        });
  }
  pts.resize(0);
}

void Painter::image(TextureId texture, Rect r, Rect uv, Color tint) const {
  journaled(
      list_,
      [&] {
        list_->AddImage(imgui_texture_id(texture), {r.left, r.top}, {r.right, r.bottom}, {uv.left, uv.top},
                        {uv.right, uv.bottom}, col(tint));
      },
      [&](JournalShape& shape, int vertices, Rect clip) {
        set_shape(shape, ShapeKind::Mesh, r, clip);
        shape.texture = texture;
        shape.vertex_count = static_cast<std::uint32_t>(vertices);
        if (vertices > 0) shape.first_vertex_color = k7_gui::with_opacity(tint, opacity_);
      });
}

Vec2 Painter::text(GuiContext& ctx, Vec2 pos, std::string_view text, Color color, float size, float weight) const {
  // Laid out in the placeholder colour, so one layout serves every colour.
  const auto g = layout_text_galley(ctx, k7_text_job::styled_text_job(text, size, weight, Color::placeholder()));
  if (color.a != 0) galley(ctx, pos, *g, {.fallback = color});
  return g->size;
}

void Painter::galley(GuiContext& ctx, Vec2 pos, const Galley& galley, PaintOptions options) const {
  options.opacity *= opacity_;
  if (!(options.opacity > 0)) return;
  if (!options.clip && !list_->_ClipRectStack.empty()) {
    // The list's own clip: rows outside it are skipped, and pushing an
    // equal clip rectangle adds no draw command.
    const ImVec2 lo = list_->GetClipRectMin(), hi = list_->GetClipRectMax();
    options.clip = Rect{lo.x, lo.y, hi.x, hi.y};
  }
  paint_galley(ctx, list_, pos, galley, options);
}

}  // namespace k7_gui
