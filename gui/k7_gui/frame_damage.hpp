// k7_gui::FrameDamage: which part of the window a frame changes, found by
// comparing its draw lists with the previous frame's.
//
//   FrameDamage damage;
//   std::optional<PixelRect> area = damage.update(draw_data, width, height, everything);
//   // none: the pixels of the last frame are this frame's; else redraw `area`
//
// A triangle is the same when its clip rectangle, texture and three vertices
// (position, texture coordinate, colour) are; the triangles of each list are
// matched from its start and from its end, and the area is the union of the
// clipped bounds of every triangle left unmatched, in the old frame and in
// the new one. Drawing every triangle of the new frame clipped to that area
// over the old frame's pixels then gives exactly the new frame's pixels.
// A steady window with one animated spinner redraws a few hundred pixels
// instead of the whole window; on a software renderer (no GPU) that is most
// of a frame's cost.
//
// Cost: a copy of the draw lists a frame, and one pass over the triangles of
// the lists that differ from the previous frame.
#pragma once

#include <optional>
#include <vector>

#include "imgui.h"

namespace k7_gui {

// Framebuffer pixels, top-left origin, [x0, x1) x [y0, y1).
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

class FrameDamage {
 public:
  // The area of a `width` x `height` framebuffer that `data` (null: nothing
  // drawn) changes from the frame given before, or none when nothing
  // changes. The whole framebuffer on the first call, when `everything` is
  // set (a texture changed its pixels, the clear colour changed) or when the
  // size, the display position or the scale differ. Keeps a copy of `data`.
  std::optional<PixelRect> update(const ImDrawData* data, int width, int height, bool everything);

  // Forgets the previous frame (the next update gives the whole framebuffer).
  void reset() { have_frame_ = false; }

 private:
  struct List {
    std::vector<ImDrawVert> vtx;
    std::vector<ImDrawIdx> idx;
    std::vector<ImDrawCmd> cmds;
  };

  bool have_frame_ = false;
  int width_ = 0, height_ = 0;
  ImVec2 display_pos_{}, scale_{};
  std::vector<List> lists_;
};

}  // namespace k7_gui
