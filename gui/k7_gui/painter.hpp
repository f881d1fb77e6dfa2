// k7_gui::Painter: drawing over an ImDrawList with our premultiplied colours
// and an opacity.
//
//   Painter p(ImGui::GetWindowDrawList(), region_opacity);
//   p.rect_filled(r, 4, color);
//   p.rect_stroke(r, 4, {1, border, StrokeKind::Outside});
//
// Strokes are centred on the edge, inside it, or outside it (offset by half
// their width). Text uses ImGui's current font until the text layout lands.
// UI thread only; cheap (one draw-list call per shape).
#pragma once

#include <span>
#include <string_view>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/textures.hpp"

struct ImDrawList;

namespace k7_gui {

enum class StrokeKind : std::uint8_t { Middle, Inside, Outside };

struct Stroke {
  float width = 1.0f;
  Color color;
  StrokeKind kind = StrokeKind::Middle;
};

class Painter {
 public:
  explicit Painter(ImDrawList* list, float opacity = 1.0f) : list_(list), opacity_(opacity) {}
  // The painter of the current ImGui window.
  static Painter current(float opacity = 1.0f);

  Painter with_opacity(float opacity) const { return Painter(list_, opacity_ * opacity); }
  float opacity() const { return opacity_; }

  void rect_filled(Rect r, float rounding, Color fill) const;
  void rect_stroke(Rect r, float rounding, Stroke stroke) const;
  void circle_filled(Vec2 centre, float radius, Color fill) const;
  void circle_stroke(Vec2 centre, float radius, Stroke stroke) const;
  void polyline(std::span<const Vec2> points, Stroke stroke, bool closed = false) const;
  void image(TextureId texture, Rect r, Rect uv = {0, 0, 1, 1}, Color tint = Color::from_rgb(255, 255, 255)) const;
  // Text at `pos` (top-left) in the current font; `size` 0 means the font's size.
  void text(Vec2 pos, std::string_view text, Color color, float size = 0.0f) const;

 private:
  std::uint32_t col(Color c) const;
  ImDrawList* list_;
  float opacity_;
};

}  // namespace k7_gui
