// k7_gui::ShapeCapture: how the shape journal (shape_journal.hpp) learns
// what the root area painted. GUI-layer internals; views use the journal.
//
// While the journal records, the context makes one capture current for each
// pass. The first `fullscreen_window` of the pass becomes the root area: its
// ImGui window and the child windows under it (not popups or tooltips,
// which are windows of their own). A painter call goes through `journaled`:
// with no capture current it only draws (one branch); with one, and when its
// draw list belongs to the root area, it notes which vertices it added and
// appends its shape. When the root window ends, the vertices of the root
// area's lists that no painter call added (ImGui's own drawing, direct draw
// list calls) become one Mesh per draw command, and the capture stops being
// current for the rest of the pass.
// UI thread only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "gui/k7_gui/shape_journal.hpp"
#include "imgui.h"

struct ImGuiWindow;

namespace k7_gui {

class ShapeCapture {
 public:
  // The capture of the running pass, or null (not recording, or the root
  // area has ended).
  static ShapeCapture* current() { return current_; }

  // --- the context ---
  // Makes this capture current for a pass of `journal` (which records).
  void begin_pass(ShapeJournal& journal);
  // Sets the current capture (the end of a frame puts back the one before).
  static void set_current(ShapeCapture* capture) { current_ = capture; }
  // --- fullscreen_window ---
  // The window just begun becomes the root area when there is none yet.
  void window_begun();
  // After ImGui::End of a window: when it was the root area, the unclaimed
  // vertices become meshes and the capture stops.
  void window_ended(ImGuiWindow* window);

  // --- painters ---
  // Whether `list` belongs to the root area.
  bool owns(ImDrawList* list);
  // Vertices [begin, end) of `list` were added by a painter call.
  void claim(ImDrawList* list, int begin, int end);
  JournalShape& next() { return journal_->next(); }

 private:
  void collect_unclaimed(ImGuiWindow* window);
  void collect_list(ImDrawList* list);

  static constinit thread_local ShapeCapture* current_;
  ShapeJournal* journal_ = nullptr;
  ImGuiWindow* root_ = nullptr;
  std::vector<std::pair<ImDrawList*, bool>> owned_;  // lists looked up this pass
  struct Claims {
    ImDrawList* list;
    std::vector<std::pair<int, int>> runs;  // vertex ranges, in the order added
  };
  std::vector<Claims> claims_;
  std::vector<std::uint8_t> vertex_state_;  // scratch for collect_list
};

// The clip rectangle in force on `list` (unbounded without one).
Rect list_clip(const ImDrawList* list);

// Runs `draw`, which adds one shape to `list`; while a capture records the
// root area and `list` belongs to it, appends a journal entry that
// `describe(entry, vertices added, the list's clip rectangle before the
// draw)` fills in (the entry comes empty).
template <class Draw, class Describe>
inline void journaled(ImDrawList* list, Draw&& draw, Describe&& describe) {
  ShapeCapture* capture = ShapeCapture::current();
  if (capture == nullptr) [[likely]] {
    draw();
    return;
  }
  if (!capture->owns(list)) {
    draw();
    return;
  }
  const Rect clip = list_clip(list);
  const int begin = list->VtxBuffer.Size;
  draw();
  const int end = list->VtxBuffer.Size;
  capture->claim(list, begin, end);
  describe(capture->next(), end - begin, clip);
}

}  // namespace k7_gui
