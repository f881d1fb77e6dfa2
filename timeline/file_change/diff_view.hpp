// file_change: the diff document of one change, and what builds it.
//
//   FileDiffView& view = file_change::file_diff_view_cell_init(change, dark);  // built once
//   for (const DiffSegment& s : view.segments) draw(view.lines, s);
//
// `build_file_diff_view` diffs (or parses) the change, pairs changed lines,
// cuts the lines into shown and folded segments, and highlights the new
// side as one whole text (so the lexer sees each line in context) and the
// old side only around its '-' lines. The lines share that highlighting:
// a line's own text job is made when it is first drawn (`line_job`). The
// dark flag is the GUI palette's, which the caller reads on the UI thread.
//
// A large change is built off the UI thread (`file_diff_view_poll`): the
// view comes first plain (lines and segments), then highlighted.
//
// Nothing here fails: a patch that does not parse gives a view without
// lines. Pure but for the per-thread lexer; the cells are UI-thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// Changes of at most this many bytes (texts and patch) are built at once
// where they are first shown; larger ones off the UI thread.
inline constexpr std::size_t kSyncBuildBytes = 64 * 1024;

// The lines without highlighting: diffed or parsed, paired, cut into
// segments; `highlighted` false.
FileDiffView build_plain_diff_view(std::string_view path, std::string_view kind, std::string_view patch,
                                   std::string_view old_text, std::string_view new_text,
                                   std::optional<std::string> script, bool dark);

// The highlighting of a view's lines: pieces, and per line its source.
struct DiffHighlighting {
  std::vector<HighlightPiece> pieces;
  std::vector<LineSource> sources;
};

// A copy of the side texts of some lines and where each line lies in them,
// so they can be highlighted while the lines themselves are in use.
struct DiffSides;
std::shared_ptr<const DiffSides> diff_sides(std::span<const diff::DiffLine> lines, bool per_hunk);

// Per block (the whole view, or each hunk when per_hunk): the new side
// (every line but '-') highlighted whole, which every line but '-' takes;
// the old side (every line but '+') highlighted for the '-' lines: whole
// when under 64 KiB, else in windows around each run of '-' lines that
// begin with context lines the lexer colours as on the new side (8 lines,
// widened up to 4096, else the whole old side once).
DiffHighlighting highlight_sides(const DiffSides& sides, std::string_view language, bool dark);

// Puts the highlighting into the view (its lines' made jobs and spans and
// its tab layouts are dropped, to be made again from it).
void apply_highlighting(FileDiffView& view, DiffHighlighting highlighting);

// Line `i`'s job, made on first use from its piece (plain code text while
// the view has none): the piece's pieces of the line with a 24-point line
// height and, inside the changed range, the word-mark background; an empty
// line one empty grey section.
const k7_text_job::TextJob& line_job(FileDiffView& view, std::size_t i);
// Line `i`'s spans relative to its start, made on first use from its piece.
const std::vector<highlight::HighlightSpan>& line_spans(FileDiffView& view, std::size_t i);
// Every line's job and spans.
void make_line_jobs(FileDiffView& view);

// Fills every line's `job` and `spans` as a view of these lines would
// (highlight_sides, line_job, line_spans).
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

// The change's view once there is one: a change of at most kSyncBuildBytes
// is built now; a larger one is started off the UI thread on the first
// call (its texts copied) and null is returned until its plain form has
// arrived, its highlighting following on a later call. `wake` is called
// from the building thread after each stage (a repaint request).
FileDiffView* file_diff_view_poll(FileChange& change, bool dark, const std::function<void()>& wake);
// The same for one member edit, with the change's path.
FileDiffView* file_diff_view_poll_b(FileEdit& edit, std::string_view path, bool dark,
                                    const std::function<void()>& wake);

// The change's view, built here on first use from its kind, texts and patch
// (its cached script moves into the build) and kept in its cell.
FileDiffView& file_diff_view_cell_init(FileChange& change, bool dark);
// The same for one member edit, with the change's path.
FileDiffView& file_diff_view_cell_init_b(FileEdit& edit, std::string_view path, bool dark);

// How many views `build_file_diff_view` has built in this process (tests
// check that a card builds once, not per frame).
std::uint64_t diff_views_built();

}  // namespace file_change
