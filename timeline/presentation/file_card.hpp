// presentation file cards: one card per changed file under an edit, write
// or patch call — a header row naming the file with its status or line
// counts, which opens and closes the card, and, while open, the file's
// patch view — and the controls that reveal hidden unchanged lines of a
// diff 20 at a time or all at once.
//
//   ImGui::PushID(change.path...);   // each card in a scope of its own
//   show_file_change_card(region, {p.title, show_chips, change});
//
//   // inside a diff's line list, per segment, in the segment's own scope:
//   show_hidden_segment(region, {seg.start, seg.end, seg.skipped, seg.hidden}, view.per_hunk,
//                       [&](k7_gui::Region& r, std::size_t from, std::size_t to) { draw_lines(r, from, to); });
//
// State lives only in GUI memory, in the caller's id scope: the card's open
// flag under "file-open" (none: the change's `initially_open`), a hidden
// segment's revealed counts (above, below) under "expanded-context" (none:
// 0, 0). Counts only grow. UI thread only, inside a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "timeline/file_change/file_change.hpp"

namespace presentation {

struct CardContext {
  std::optional<std::string_view> title;  // drawn before the mark when given
  bool show_chips = false;
  file_change::FileChange& change;
};

// The card: its header row (22 high, one row, cut with "…"; opening or
// closing the card pins the header where it is on screen, see
// widgets::pin_on_screen), then while open 4 points of space and a frame (Palette.background, 0.5-pt outline in
// the strong overlay, 8-pt margins, bottom corners rounded 6) around the
// patch view.
void show_file_change_card(k7_gui::Region& region, const CardContext& context);

struct CardHeaderContext {
  std::optional<std::string_view> title;
  bool* clicked = nullptr;  // set by a click on title, mark, directory or file name
  bool open = false;
  bool show_chips = false;
  const file_change::FileChange& change;
};

// The chips a header shows: "Created" (added), "Deleted" (deleted), else
// "+N" and "-N" when both counts are known; none without the flag.
struct Chip {
  std::string text;
  bool success = false;  // else the danger colour
  friend bool operator==(const Chip&, const Chip&) = default;
};
std::vector<Chip> file_change_chips(const file_change::FileChange& change, bool show_chips);

// The header row, items 4 points apart: title, mark, 2 points, directory
// (cut first: the file name keeps up to 60 % of the room left after the
// chips), file name, chips.
void file_change_header(k7_gui::Region& region, const CardHeaderContext& context);

// The line a diff shows while it is being built.
inline constexpr std::string_view kLoadingDiff = "Loading diff\u2026";

// The diffs of one file across the full available width: the change's diff
// document (built on first display, in the palette's dark or light form; a
// large one off the UI thread, "Loading diff…" shown until its lines
// arrive), or, for a change kept as several edits, each edit's in a scope
// of its own ("patch-view", i), every segment folded by show_hidden_segment.
void show_patch_view(k7_gui::Region& region, file_change::FileChange& change);

// One segment of a diff's lines [start, end); a hidden segment may stand
// for `skipped` lines of a partial patch (per-hunk views).
struct SegmentNumbers {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint64_t skipped = 0;
  bool hidden = false;
};
// Draws a run of lines [from, to) of the view.
using LineRunDrawer = std::function<void(k7_gui::Region& region, std::size_t from, std::size_t to)>;

// A segment as the diff shows it: all its lines unless it is hidden; a
// hidden one shows its revealed lines above and below the controls row
// (scope "context-controls"), or all of them once the revealed counts
// cover it (never for a per-hunk view, whose gaps stay labelled).
void show_hidden_segment(k7_gui::Region& region, const SegmentNumbers& segment, bool per_hunk,
                         const LineRunDrawer& draw_lines);

// The controls of a hidden segment: "{N} unchanged lines" (N the skipped
// count for a per-hunk view, else gap − above − below), and, unless per
// hunk, "Expand 20 above", "Expand 20 below" and "Expand all", which store
// new counts under `memory_id` for the next frame.
void show_context_expanders(k7_gui::Region& region, bool per_hunk, const SegmentNumbers& segment, std::uint64_t gap,
                            std::uint64_t above, std::uint64_t below, k7_gui::Id memory_id);
// A horizontal row running show_context_expanders.
void context_controls_row(k7_gui::Region& region, bool per_hunk, const SegmentNumbers& segment, std::uint64_t gap,
                          std::uint64_t above, std::uint64_t below, k7_gui::Id memory_id);

}  // namespace presentation
