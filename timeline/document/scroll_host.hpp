// The timeline scroll host: `Timeline::show` draws one timeline per frame in
// a vertical scroll area and owns everything about the rows' positions.
//
//   timeline.column_width = 696.0f;                       // the session column, every frame
//   timeline.show(ctx, [&](k7_gui::Region& region, document::RowContext& row) {
//     draw_row(region, row);                               // the row's height is what it draws
//   });
//
// Each frame it:
//   - lays out only the rows from the viewport's top to 240 pt below its
//     bottom; the rest are two spacers whose heights come from the Fenwick
//     tree of measured heights (O(log n) per query);
//   - measures every row it lays out (rounded up to whole points) and keeps
//     the text at the top of the viewport in place when rows above it change
//     height or re-wrap: a frame whose view had to move is discarded and laid
//     out again ("timeline anchor corrected after row measurement");
//   - follows the newest message while `follow_bottom` is set (the wheel
//     turned towards older content, a drag of the bar, or an upward move
//     ends it; scrolling back to within 0.5 pt of the end resumes it);
//   - applies `pending_jump` and `restore_anchor` once;
//   - runs drag selection across rows with auto-scroll at 400 pt/s (at most
//     20 pt a frame) within 28 pt of either edge, and copies the selection
//     on Copy while no widget holds the keyboard focus;
//   - releases the selection texts of rows it did not lay out (except the
//     selection's two ends) and trims the document cache to 64 documents and
//     8 MiB, never evicting one drawn in this frame.
//
// Rows report back through the frame's `RowReport`: the selectable text they
// drew (for drag selection), where a drag started, the text position at the
// viewport's top (the anchor proposal) and where the offered anchor's line
// now lies. UI thread only, inside a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "timeline/blocks/blocks.hpp"
#include "timeline/document/timeline.hpp"

namespace document {

inline constexpr float kRowWindowBelow = 240.0f;   // laid out below the viewport
inline constexpr float kFirstRowTopSpace = 20.0f;  // above row 0, counted in its height
inline constexpr float kRowSideMargin = 56.0f;     // taken from the width before the column
inline constexpr float kAutoScrollEdge = 28.0f;
inline constexpr float kAutoScrollSpeed = 400.0f;  // points per second
inline constexpr float kAutoScrollMaxStep = 0.05f; // seconds counted per frame at most
inline constexpr float kBottomSpace = 64.0f;
inline constexpr char kTimelineScrollId[] = "fixture-timeline";
inline constexpr char kAnchorCorrectedReason[] = "timeline anchor corrected after row measurement";

// The width of every row: min(column width, max(available − 56, 1)).
float timeline_row_column(float column_width, float available);
// The leading space that centres a row `width` wide in `available`, on the
// 1/32-point grid (0 when the row is as wide).
float centred_row_indent(float available, float width);

// What the rows report during one frame.
struct RowReport {
  // One entry per selectable text block drawn (in drawing order); the
  // blocks add them while a drag runs or the primary button went down.
  std::vector<blocks::SelectableTextRegion> row_hits;
  // A drag selection started on a block this frame.
  std::optional<SelectionPoint> drag_start;
  // The text position at the viewport's top edge and its line's top minus
  // that edge.
  std::optional<std::pair<SelectionPoint, float>> anchor_proposal;
  // The screen y of the top of the line holding the offered anchor's
  // character.
  std::optional<float> anchor_found;
};

// What one row is given.
struct RowContext {
  Timeline& timeline;
  float width = 0.0f;  // the row column's width
  std::size_t row = 0;
  std::string_view message_id;
  std::optional<SelectionRange> selection;
  std::optional<float> top_edge;  // the viewport's top (screen y), only while not following
  RowReport& report;
  // Given only when the column width changed by more than 0.5 since the
  // anchor was taken: the row that holds it reports `anchor_found`.
  const ViewportAnchor* offered_anchor = nullptr;
  float row_top = 0.0f;  // the screen y at which the row starts
};

// The host's frame-local state between its steps.
struct HostFrame {
  std::optional<std::pair<std::size_t, float>> restore;        // (row, offset) remembered this frame
  std::optional<std::pair<std::size_t, float>> first_visible;  // (row, offset into it)
  const ViewportAnchor* offered_anchor = nullptr;
  std::optional<SelectionRange> selection;
  RowReport report;
  float row_width = 0.0f;
  std::size_t first_row = 0;
  bool rows_changed = false;
  k7_gui::Rect visible;  // the viewport, screen points
};

// True while the input knows the pointer, it lies inside `rect` (edges
// included) and this frame scrolls vertically (wheel or touchpad).
bool scrolling_over_rect(k7_gui::GuiContext& ctx, k7_gui::Rect rect);
// The vertical wheel amount of this frame in points (positive: towards
// older content); 0 outside the frame's first pass.
float frame_wheel_y(k7_gui::GuiContext& ctx);
// Takes the keyboard focus from whichever widget holds it (ours or one of
// ImGui's own text fields); nothing when none does.
void surrender_keyboard_focus(k7_gui::GuiContext& ctx);

}  // namespace document
