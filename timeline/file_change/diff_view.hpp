// file_change: the diff document of one change, and what builds it.
//
//   FileDiffView& view = file_change::file_diff_view_cell_init(change, dark);  // built once
//   for (const DiffSegment& s : view.segments) draw(view.lines, s);
//
// `build_file_diff_view` diffs (or parses) the change, pairs changed lines,
// highlights the old and new sides as two whole texts (so the lexer sees
// each line in context), gives every line its own text job, and cuts the
// lines into shown and folded segments. The dark flag is the GUI palette's,
// which the caller reads on the UI thread.
//
// Nothing here fails: a patch that does not parse gives a view without
// lines. Pure but for the per-thread lexer; the cells are UI-thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/file_change/file_change.hpp"

namespace file_change {

// Row metrics the drawing side shares with the builder.
inline constexpr float kRowHeight = 24.0f;   // points: minimum row height, line height of every piece
inline constexpr float kCodeSize = 13.0f;    // points: code text and line numbers
// Word-mark backgrounds (premultiplied) and their opaque forms, the edge
// stripes of changed rows. The same in light and dark.
inline constexpr k7_text_job::Color kAddedMark = k7_text_job::Color::from_rgba_premultiplied(32, 60, 55, 70);
inline constexpr k7_text_job::Color kDeletedMark = k7_text_job::Color::from_rgba_premultiplied(68, 32, 39, 70);
inline constexpr k7_text_job::Color kAddedStripe = k7_text_job::Color::from_rgb(117, 219, 200);
inline constexpr k7_text_job::Color kDeletedStripe = k7_text_job::Color::from_rgb(248, 117, 142);
// Colour of the empty section that keeps an empty line's height.
inline constexpr k7_text_job::Color kEmptyLineColor = k7_text_job::Color::from_rgb(160, 160, 160);

// The language a path is highlighted as: the first `filetype_map` key among
// the whole path, its two-part extension (after the first '.' of the last
// component, when that part holds an inner '.'), the text after its last
// '.', then the same three for the file name; else "text". Exact keys.
std::string language_of_path(std::string_view path);

// The view of one change or member edit. `kind` "text" shows a whole new
// file (all lines added, one shown segment, `text_view`); "patch" parses
// `patch` (a partial one is highlighted hunk by hunk and shown with gaps);
// any other kind diffs the two texts, with `script` when one was cached.
FileDiffView build_file_diff_view(std::string_view path, std::string_view kind, std::string_view patch,
                                  std::string_view old_text, std::string_view new_text,
                                  std::optional<std::string> script, bool dark);

// Fills every line's `job` and `spans`: the new side (every line but '-')
// and the old side (every line but '+') are highlighted as whole texts; '-'
// lines take the old side, all others the new side. Pieces get a 24-point
// line height and, inside a line's changed range, the word-mark background.
void highlight_diff_lines(std::span<diff::DiffLine> lines, std::string_view language, bool dark);

// Whole-file segments: nothing when no line changed; else runs of lines
// within four of a changed line are shown, the runs between them hidden
// (a hidden run of exactly one line is shown instead).
std::vector<DiffSegment> context_segments(std::span<const diff::DiffLine> lines);

// Partial-patch segments: per hunk, a gap marker for the lines skipped
// before it (when any), then the hunk shown.
std::vector<DiffSegment> hunk_segments(std::span<const diff::DiffLine> lines);

// Decimal digits of the largest shown number (new side, else old side), at
// least 3.
unsigned number_digits(std::span<const diff::DiffLine> lines);

// The change's view, built on first use from its kind, texts and patch (its
// cached script moves into the build) and kept in its cell.
FileDiffView& file_diff_view_cell_init(FileChange& change, bool dark);
// The same for one member edit, with the change's path.
FileDiffView& file_diff_view_cell_init_b(FileEdit& edit, std::string_view path, bool dark);

// How many views `build_file_diff_view` has built in this process (tests
// check that a card builds once, not per frame).
std::uint64_t diff_views_built();

}  // namespace file_change
