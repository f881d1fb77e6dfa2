// k7_gui::Painter: drawing over an ImDrawList with our premultiplied colours
// and an opacity.
//
//   Painter p(ImGui::GetWindowDrawList(), region_opacity);
//   p.rect_filled(r, 4, color);
//   p.rect_stroke(r, 4, {1, border, StrokeKind::Outside});
//
//   p.text(ctx, {x, y}, "Send", text_colour);       // laid out, 13 pt, weight 400
//   p.galley(ctx, {x, y}, *galley, {.fallback = text_colour});
//
// Strokes are centred on the edge, inside it, or outside it (offset by half
// their width). Edges are anti-aliased over one device pixel. A polyline
// skips repeated points (and a closed one its repeated start), which would
// bend its joins out of shape. Text is laid out by the text layout (text_layout.hpp: full
// Unicode, the context's fonts and weights) and drawn from its glyph atlas,
// never through ImFont; ImGui's own text fields keep ImGui's font.
// UI thread only; cheap (one draw-list call per shape; text costs its
// layout on a cache miss).
#pragma once

#include <span>
#include <string_view>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/text_layout.hpp"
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
  // Device pixels per point of the frame being drawn (1 when unknown).
  float pixels_per_point() const;

  void rect_filled(Rect r, float rounding, Color fill) const;
  void rect_stroke(Rect r, float rounding, Stroke stroke) const;
  void circle_filled(Vec2 centre, float radius, Color fill) const;
  void circle_stroke(Vec2 centre, float radius, Stroke stroke) const;
  void polyline(std::span<const Vec2> points, Stroke stroke, bool closed = false) const;
  void image(TextureId texture, Rect r, Rect uv = {0, 0, 1, 1}, Color tint = Color::from_rgb(255, 255, 255)) const;
  // `text` in the proportional family at `size` points and `weight`, in
  // `color`, its top-left at `pos`, through the context's galley cache (one
  // row per line, no wrapping). Returns the size of the laid-out text
  // (points), also when nothing is drawn (a transparent colour).
  Vec2 text(GuiContext& ctx, Vec2 pos, std::string_view text, Color color, float size = 13.0f,
            float weight = 400.0f) const;
  // A laid-out galley with its top-left at `pos` (paint_galley into this
  // painter's list). The painter's opacity multiplies `options.opacity`;
  // without `options.clip`, only rows inside the list's current clip
  // rectangle are painted.
  void galley(GuiContext& ctx, Vec2 pos, const Galley& galley, PaintOptions options = {}) const;

 private:
  std::uint32_t col(Color c) const;
  ImDrawList* list_;
  float opacity_;
};

}  // namespace k7_gui
