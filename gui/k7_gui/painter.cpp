#include "gui/k7_gui/painter.hpp"

#include <vector>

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

void Painter::text(Vec2 pos, std::string_view text, Color color, float size) const {
  if (color.a == 0 || text.empty()) return;
  ImFont* font = ImGui::GetFont();
  list_->AddText(font, size > 0 ? size : ImGui::GetFontSize(), {pos.x, pos.y}, col(color), text.data(),
                 text.data() + text.size());
}

}  // namespace k7_gui
