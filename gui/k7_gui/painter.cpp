#include "gui/k7_gui/painter.hpp"

#include <vector>

#include "gui/k7_gui/context.hpp"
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
}  // namespace

Painter Painter::current(float opacity) { return Painter(ImGui::GetWindowDrawList(), opacity); }

std::uint32_t Painter::col(Color c) const { return to_imgui(k7_gui::with_opacity(c, opacity_)); }

void Painter::rect_filled(Rect r, float rounding, Color fill) const {
  if (fill.a == 0) return;
  list_->AddRectFilled({r.left, r.top}, {r.right, r.bottom}, col(fill), rounding);
}

void Painter::rect_stroke(Rect r, float rounding, Stroke s) const {
  if (s.color.a == 0 || !(s.width > 0)) return;
  const float d = stroke_offset(s);
  list_->AddRect({r.left - d, r.top - d}, {r.right + d, r.bottom + d}, col(s.color),
                 rounding > 0 ? std::max(0.0f, rounding + d) : 0.0f, 0, s.width);
}

void Painter::circle_filled(Vec2 c, float radius, Color fill) const {
  if (fill.a == 0 || !(radius > 0)) return;
  list_->AddCircleFilled({c.x, c.y}, radius, col(fill));
}

void Painter::circle_stroke(Vec2 c, float radius, Stroke s) const {
  if (s.color.a == 0 || !(s.width > 0)) return;
  const float r = radius + stroke_offset(s);
  if (!(r > 0)) return;
  list_->AddCircle({c.x, c.y}, r, col(s.color), 0, s.width);
}

void Painter::polyline(std::span<const Vec2> points, Stroke s, bool closed) const {
  if (points.size() < 2 || s.color.a == 0) return;
  std::vector<ImVec2> pts;
  pts.reserve(points.size());
  for (Vec2 p : points) pts.emplace_back(p.x, p.y);
  list_->AddPolyline(pts.data(), static_cast<int>(pts.size()), col(s.color),
                     closed ? ImDrawFlags_Closed : ImDrawFlags_None, s.width);
}

void Painter::image(TextureId texture, Rect r, Rect uv, Color tint) const {
  list_->AddImage(imgui_texture_id(texture), {r.left, r.top}, {r.right, r.bottom}, {uv.left, uv.top},
                  {uv.right, uv.bottom}, col(tint));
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
