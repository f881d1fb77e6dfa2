// file_change_view: drawing a file change's diff document.
//
//   file_change::FileDiffView& view = file_change::file_diff_view_cell_init(change, dark);
//   file_change_view::show_diff_lines(region, view, renderer);   // the card's segment renderer
//
// A row is one diff line: a gutter with its line number, a fill and a
// 2-point edge stripe for added and deleted lines, the highlighted text
// (wrapped to the card, or unwrapped in a text view), and "No newline at end
// of file" under a last line without one. Tabs stop every two space widths
// from the row start; such rows keep their tab-expanded job in the view.
//
// Only rows that meet the clip rectangle are laid out; the others reserve
// the height last measured for the same wrap width, pixels per point and
// digit width (an estimate until drawn), so a run of n lines costs
// O(log n + visible rows) per frame.
//
// Each drawn row reports one Label node: "Added line N", "Deleted line N"
// or "Line N" (without N when the line has no number), its value the line's
// text without its terminator. UI thread only, inside a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "timeline/file_change/file_change.hpp"

namespace file_change_view {

using file_change::DiffSegment;
using file_change::FileDiffView;

// Draws lines [start, end) of the view one under the other, clipped.
using LineRun = std::function<void(std::size_t start, std::size_t end)>;

// Draws one segment (the card's folding and expand controls), inside the
// segment's own id scope; `draw_lines` draws any run of the view's lines.
using SegmentRenderer =
    std::function<void(k7_gui::Region& region, const DiffSegment& segment, FileDiffView& view, const LineRun& draw_lines)>;

// Shows every segment that is not hidden, in full; hidden ones draw nothing.
void show_visible_segments(k7_gui::Region& region, const DiffSegment& segment, FileDiffView& view,
                           const LineRun& draw_lines);

// The whole view: a text view inside the horizontal scroll area
// "file-lines" (as tall as its rows), any other view in place.
void show_diff_lines(k7_gui::Region& region, FileDiffView& view,
                     const SegmentRenderer& renderer = show_visible_segments);

// The segments in order with no vertical spacing between items, each in a
// child id scope salted with its index. Only segments that meet the clip
// are drawn; the others reserve their height (a shown segment its rows', a
// hidden one the height it had when last drawn, else one controls row).
void show_diff_segments(k7_gui::Region& region, FileDiffView& view,
                        const SegmentRenderer& renderer = show_visible_segments);

// Lines [start, end) of the view, laying out only those that meet the clip.
void show_line_run(k7_gui::Region& region, FileDiffView& view, std::size_t start, std::size_t end);

// One row for line `line` (< view.lines.size()).
k7_gui::Response show_file_diff(k7_gui::Region& region, FileDiffView& view, std::size_t line);

// Rows laid out by show_file_diff in this process (tests count them).
std::uint64_t rows_laid_out();

}  // namespace file_change_view
