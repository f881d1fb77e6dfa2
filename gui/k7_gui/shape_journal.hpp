// k7_gui::ShapeJournal: what the root area painted in a frame, shape by
// shape, for the UI trace's change detection and paint capture.
//
//   ctx.shape_journal().set_recording(true);      // from the next frame on
//   ... layout ...
//   for (const JournalShape& s : ctx.shape_journal().shapes()) ...
//
// While recording, every Painter call that draws into the root area's draw
// list appends one shape; the vertices of that list that no painter call
// produced (ImGui's own drawing) are appended as one Mesh per draw command
// when the root area's window ends. The root area is the first
// `fullscreen_window` of a pass (headless.hpp) with its child windows; popups,
// tooltips, other windows and the foreground list are not recorded. The
// journal is emptied when a pass starts, so after the layout it holds the
// current pass. Off, a painter call costs one branch. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/textures.hpp"

namespace k7_gui {

enum class ShapeKind : std::uint8_t { Group, Circle, Line, Path, Rect, Text, Mesh, Other };

struct JournalShape {
  ShapeKind kind = ShapeKind::Other;
  Rect visual;  // what the shape covers, strokes and anti-aliasing included (points)
  Rect clip;    // the clip rectangle in force when it was painted
  Color fill;   // Rect, Circle, Path (premultiplied, the painter's opacity applied)
  Color stroke; // Rect, Circle, Line, Path
  bool stroke_per_point = false;  // Path: its stroke colour is computed per point
  std::vector<Vec2> points;       // Path: its points; Line: its two end points
  // Text: the whole text, the colour of each section, the override colour,
  // the fallback colour and the opacity it was painted with.
  std::string text;
  std::vector<Color> section_colors;
  std::optional<Color> override_color;
  Color fallback;
  float opacity = 1.0f;
  // Mesh: its texture, number of vertices and the colour of its first vertex.
  TextureId texture = 0;
  std::uint32_t vertex_count = 0;
  std::optional<Color> first_vertex_color;
  // Group: its member shapes.
  std::vector<JournalShape> members;
};

class ShapeJournal {
 public:
  // Takes effect when the next frame starts.
  void set_recording(bool on) { wanted_ = on; }
  bool recording() const { return recording_; }
  // The shapes of the current (or just finished) frame, in paint order.
  std::span<const JournalShape> shapes() const { return {shapes_.data(), count_}; }

  // --- the GUI layer (shape_capture.hpp) ---
  void begin_frame() {
    recording_ = wanted_;
    count_ = 0;
    if (!recording_) shapes_.clear();  // the storage goes with the recording
  }
  // Each pass paints the frame anew: a discarded pass's shapes go.
  void begin_pass() { count_ = 0; }
  void add(JournalShape shape) { next() = std::move(shape); }
  // The next entry, emptied; the storage of the previous frames' entries is
  // reused, so a recorded frame allocates little.
  JournalShape& next() {
    if (count_ == shapes_.size()) return shapes_.emplace_back(), shapes_[count_++];
    JournalShape& s = shapes_[count_++];
    s.kind = ShapeKind::Other;
    s.visual = s.clip = Rect{};
    s.fill = s.stroke = s.fallback = Color{};
    s.stroke_per_point = false;
    s.points.clear();
    s.text.clear();
    s.section_colors.clear();
    s.override_color.reset();
    s.opacity = 1.0f;
    s.texture = 0;
    s.vertex_count = 0;
    s.first_vertex_color.reset();
    s.members.clear();
    return s;
  }

 private:
  bool wanted_ = false;
  bool recording_ = false;
  std::vector<JournalShape> shapes_;
  std::size_t count_ = 0;
};

}  // namespace k7_gui
