/*
 * Reduces two successive frames of ImGui draw data to one pixel rectangle to redraw. Draw lists
 * are paired by index; equal pairs are skipped, and the others are cut into triangles whose common
 * head and tail are dropped, the bounds of the rest growing a single Area. A callback in a list
 * that needs this makes the result the whole framebuffer. The kept copy is overwritten only after
 * the comparison, because the old views point into it.
 */
#include "gui/k7_gui/frame_damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace k7_gui {

namespace {

// One draw list's arrays, from the frame or from the copy of the last one.
struct View {
  const ImDrawVert* vtx = nullptr;
  std::size_t vtx_count = 0;
  const ImDrawIdx* idx = nullptr;
  std::size_t idx_count = 0;
  const ImDrawCmd* cmds = nullptr;
  std::size_t cmd_count = 0;
};

View view_of(const ImDrawList& l) {
  return {l.VtxBuffer.Data, static_cast<std::size_t>(l.VtxBuffer.Size), l.IdxBuffer.Data,
          static_cast<std::size_t>(l.IdxBuffer.Size), l.CmdBuffer.Data, static_cast<std::size_t>(l.CmdBuffer.Size)};
}

// Leaves out buffer offsets, so a triangle still matches after earlier insertions have shifted its
// place in the arrays.
bool same_look(const ImDrawCmd& a, const ImDrawCmd& b) {
  return a.ClipRect.x == b.ClipRect.x && a.ClipRect.y == b.ClipRect.y && a.ClipRect.z == b.ClipRect.z &&
         a.ClipRect.w == b.ClipRect.w && a.TextureId == b.TextureId;
}

bool same_cmd(const ImDrawCmd& a, const ImDrawCmd& b) {
  // Offsets count here: equal index bytes mean equal vertices only when both commands start from
  // the same base.
  return same_look(a, b) && a.VtxOffset == b.VtxOffset && a.IdxOffset == b.IdxOffset &&
         a.ElemCount == b.ElemCount && a.UserCallback == b.UserCallback && a.UserCallbackData == b.UserCallbackData;
}

bool identical(const View& a, const View& b) {
  if (a.vtx_count != b.vtx_count || a.idx_count != b.idx_count || a.cmd_count != b.cmd_count) return false;
  for (std::size_t i = 0; i < a.cmd_count; ++i)
    if (!same_cmd(a.cmds[i], b.cmds[i])) return false;
  // Compares bits, so 0.0 and -0.0 differ; that only costs an extra redraw.
  return std::memcmp(a.idx, b.idx, a.idx_count * sizeof(ImDrawIdx)) == 0 &&
         std::memcmp(a.vtx, b.vtx, a.vtx_count * sizeof(ImDrawVert)) == 0;
}

// A triangle: its command and the position of its first index.
struct Tri {
  std::uint32_t cmd, pos;
};

// False when a command is a callback (whose drawing cannot be compared).
bool triangles(const View& v, std::vector<Tri>& out) {
  out.clear();
  for (std::size_t c = 0; c < v.cmd_count; ++c) {
    const ImDrawCmd& cmd = v.cmds[c];
    if (cmd.UserCallback) return false;
    // Positions are absolute in the index array: IdxOffset 12 with ElemCount 6 gives triangles at
    // 12 and 15.
    for (std::uint32_t e = 0; e + 3 <= cmd.ElemCount; e += 3)
      out.push_back({static_cast<std::uint32_t>(c), cmd.IdxOffset + e});
  }
  return true;
}

const ImDrawVert& vertex(const View& v, Tri t, int k) {
  // Indices are relative to the command's VtxOffset, so it must be added before the lookup.
  return v.vtx[v.cmds[t.cmd].VtxOffset + v.idx[t.pos + static_cast<std::uint32_t>(k)]];
}

bool same_triangle(const View& a, Tri ta, const View& b, Tri tb) {
  if (!same_look(a.cmds[ta.cmd], b.cmds[tb.cmd])) return false;
  // Corners are compared in order; the same triangle listed from another corner counts as changed.
  for (int k = 0; k < 3; ++k)
    if (std::memcmp(&vertex(a, ta, k), &vertex(b, tb, k), sizeof(ImDrawVert)) != 0) return false;
  return true;
}

// A union of areas in display coordinates (before the scale).
struct Area {
  // Starts inverted, so empty() holds until the first add, which then sets all four bounds.
  float x0 = std::numeric_limits<float>::infinity(), y0 = x0;
  float x1 = -std::numeric_limits<float>::infinity(), y1 = x1;
  bool empty() const { return !(x1 > x0 && y1 > y0); }
  void add(float ax0, float ay0, float ax1, float ay1) {
    x0 = std::min(x0, ax0);
    y0 = std::min(y0, ay0);
    x1 = std::max(x1, ax1);
    y1 = std::max(y1, ay1);
  }
};

// The triangle's bounds within its clip rectangle.
void add_triangle(Area& area, const View& v, Tri t) {
  // ClipRect holds two corners (x, y and z, w), not a corner and a size.
  const ImVec4& clip = v.cmds[t.cmd].ClipRect;
  float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (int k = 0; k < 3; ++k) {
    const ImVec2 p = vertex(v, t, k).pos;
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  x0 = std::max(x0, clip.x);
  y0 = std::max(y0, clip.y);
  x1 = std::min(x1, clip.z);
  y1 = std::min(y1, clip.w);
  // A triangle clipped away must not be added, as its inverted bounds would stretch the union: x
  // from 10 to 20 under a clip from 30 to 40 gives x0 = 30, x1 = 20.
  if (x1 > x0 && y1 > y0) area.add(x0, y0, x1, y1);
}

// Adds what differs between two lists; false when they cannot be compared.
bool compare(const View& old_list, const View& new_list, Area& area, std::vector<Tri>& a, std::vector<Tri>& b) {
  if (!triangles(old_list, a) || !triangles(new_list, b)) return false;
  std::size_t head = 0;
  const std::size_t shorter = std::min(a.size(), b.size());
  while (head < shorter && same_triangle(old_list, a[head], new_list, b[head])) ++head;
  std::size_t tail = 0;
  // The limit keeps the tail from reusing triangles already matched by the head. With two equal
  // triangles before and three now, head is 2 and tail stays 0, so the third is added; without the
  // limit it would be missed.
  while (tail < shorter - head &&
         same_triangle(old_list, a[a.size() - 1 - tail], new_list, b[b.size() - 1 - tail]))
    ++tail;
  // Old leftovers count too, since the pixels they covered must be repainted.
  for (std::size_t i = head; i < a.size() - tail; ++i) add_triangle(area, old_list, a[i]);
  for (std::size_t i = head; i < b.size() - tail; ++i) add_triangle(area, new_list, b[i]);
  return true;
}

// For a list present in only one of the two frames: all its triangles are damage.
bool add_all(const View& v, Area& area, std::vector<Tri>& scratch) {
  if (!triangles(v, scratch)) return false;
  for (Tri t : scratch) add_triangle(area, v, t);
  return true;
}

}  // namespace

std::optional<PixelRect> FrameDamage::update(const ImDrawData* data, int width, int height, bool everything) {
  const PixelRect whole{0, 0, width, height};
  // Null data acts as a frame with no lists, at origin 0 and scale 1.
  const ImVec2 pos = data ? data->DisplayPos : ImVec2(0, 0);
  const ImVec2 scale = data ? data->FramebufferScale : ImVec2(1, 1);
  const bool comparable = have_frame_ && !everything && width == width_ && height == height_ &&
                          pos.x == display_pos_.x && pos.y == display_pos_.y && scale.x == scale_.x &&
                          scale.y == scale_.y;
  const int count = data ? data->CmdListsCount : 0;
  Area area;
  bool whole_frame = !comparable;
  // Lists equal to the kept copy need no new copy.
  std::vector<bool> unchanged(static_cast<std::size_t>(count), false);
  if (comparable) {
    std::vector<Tri> a, b;
    // Runs to the longer of the two counts, so lists that vanished are covered as well.
    for (int i = 0; i < std::max<int>(count, static_cast<int>(lists_.size())) && !whole_frame; ++i) {
      const bool in_old = i < static_cast<int>(lists_.size()), in_new = i < count;
      View old_view;
      if (in_old) {
        const List& l = lists_[static_cast<std::size_t>(i)];
        old_view = {l.vtx.data(), l.vtx.size(), l.idx.data(), l.idx.size(), l.cmds.data(), l.cmds.size()};
      }
      const View new_view = in_new ? view_of(*data->CmdLists[i]) : View{};
      bool ok = true;
      if (in_old && in_new && identical(old_view, new_view)) unchanged[static_cast<std::size_t>(i)] = true;
      else if (in_old && in_new) ok = compare(old_view, new_view, area, a, b);
      else if (in_old) ok = add_all(old_view, area, a);
      else ok = add_all(new_view, area, b);
      whole_frame = !ok;
    }
  }

  // Keep this frame for the next comparison.
  lists_.resize(static_cast<std::size_t>(count));
  // Must follow the comparison, as assigning here invalidates the old views. If the loop above
  // stopped early, the lists it did not reach are still unmarked and get copied.
  for (int i = 0; i < count; ++i) {
    if (unchanged[static_cast<std::size_t>(i)]) continue;
    const ImDrawList& l = *data->CmdLists[i];
    List& copy = lists_[static_cast<std::size_t>(i)];
    copy.vtx.assign(l.VtxBuffer.Data, l.VtxBuffer.Data + l.VtxBuffer.Size);
    copy.idx.assign(l.IdxBuffer.Data, l.IdxBuffer.Data + l.IdxBuffer.Size);
    copy.cmds.assign(l.CmdBuffer.Data, l.CmdBuffer.Data + l.CmdBuffer.Size);
  }
  // Stored before any return, so the next call compares with this frame whatever the result is.
  have_frame_ = true;
  width_ = width;
  height_ = height;
  display_pos_ = pos;
  scale_ = scale;

  if (whole_frame) return whole;
  if (area.empty()) return std::nullopt;
  // To pixels, one pixel wider on every side (anti-aliased edges, rounding),
  // within the framebuffer.
  const auto pixel = [](float v, float origin, float k, float limit) {
    // Clamping comes before the cast to int, which is undefined for values out of range. The
    // margin of 2 outlasts the widening by 1: an area wholly past the right edge starts at width +
    // 2, becomes width + 1, then clamps to width and stays empty.
    return std::clamp((v - origin) * k, -2.0f, limit + 2.0f);
  };
  // With origin 0 and scale 2, x from 10.3 to 15.2 becomes 20.6 to 30.4, rounds outward to 20 and
  // 31, and widens to 19 and 32.
  PixelRect r{static_cast<int>(std::floor(pixel(area.x0, pos.x, scale.x, float(width)))) - 1,
              static_cast<int>(std::floor(pixel(area.y0, pos.y, scale.y, float(height)))) - 1,
              static_cast<int>(std::ceil(pixel(area.x1, pos.x, scale.x, float(width)))) + 1,
              static_cast<int>(std::ceil(pixel(area.y1, pos.y, scale.y, float(height)))) + 1};
  r.x0 = std::clamp(r.x0, 0, width);
  r.y0 = std::clamp(r.y0, 0, height);
  r.x1 = std::clamp(r.x1, 0, width);
  r.y1 = std::clamp(r.y1, 0, height);
  // Reached when the changes lie wholly outside the framebuffer.
  if (r.empty()) return std::nullopt;
  return r;
}

}  // namespace k7_gui
