// diff: word-level pairing of changed lines, and the diff-line routines it
// is built from (also used by the file diff views).
//
// A run is a maximal sequence of consecutive changed lines ('-' or '+') with
// the same `hunk`; a context line, a change of hunk or the end ends it.
// `pair_changed_lines` puts each run's deletions first, picks which deleted
// line goes with which added line when the run is lopsided, and marks inside
// each pair the stretch that really changed (`changed_range`).
//
// Pure functions; any thread (the token pattern is compiled once, thread-
// safely).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/diff/line_diff.hpp"
#include "timeline/diff/unified_diff.hpp"
#include "timeline/highlight/highlight_span.hpp"

namespace diff {

// Limits of the pairing: the offset search runs while (g + 1) * m <= this
// (m pairs, g unpaired lines); longer lines than kMaxWordDiffUnits UTF-16
// units get no word marks.
inline constexpr std::size_t kMaxOffsetSearch = 4096;
inline constexpr std::size_t kMaxWordDiffUnits = 1000;

// The same lines with context lines in place, each run reordered (deletions
// first; with an offset w > 0 the unpaired lines of the longer side that come
// before the paired block stay in front) and its pairs given
// `changed_range`. Cost: per run, at most 4096 line comparisons plus one token
// diff per pair.
std::vector<DiffLine> pair_changed_lines(std::vector<DiffLine> lines);

// `pair_changed_lines` for lines that arrive one at a time (a diff written
// out as it is made): a context line goes straight to `emit`; a run is held
// until it ends (a context line, another hunk, or `finish`), then paired and
// passed on. The lines reach `emit` in the order `pair_changed_lines` gives,
// and only one run is held at a time.
class PairingStream {
 public:
  explicit PairingStream(std::function<void(DiffLine&)> emit) : emit_(std::move(emit)) {}
  void push(DiffLine line);
  void finish();

 private:
  void flush_run();
  std::function<void(DiffLine&)> emit_;
  std::vector<DiffLine> run_;
};

// Sets `changed_range` on the pairs of a sorted run (d deletions first): the
// deletion at deletion_offset + i goes with the line at d + addition_offset +
// i, while both exist. Marks run from the first to the last changed word
// token on each side (unchanged tokens between them included); a side with no
// changed token stays unmarked, and so does a pair where either line is over
// kMaxWordDiffUnits UTF-16 units.
void word_diff_pair(std::span<DiffLine> run, std::size_t d, std::size_t deletion_offset,
                    std::size_t addition_offset);

// The word tokens of a line text (without its terminator): line breaks, runs
// of word characters (ASCII letters, digits, "_" and the Latin letters with
// diacritics), runs of white space, or any other single character. A byte of
// invalid UTF-8 is a token of its own, so tokens always tile the text.
std::vector<std::string_view> word_tokens(std::string_view text);

// Moves the run that starts at lines[pos] out of `lines` (the first line is
// taken whatever its kind; then lines while they are changed lines of the
// first line's hunk) and leaves `pos` at the first line not taken.
std::vector<DiffLine> collect_changed_run(std::span<DiffLine> lines, std::size_t& pos);

// Stable: every deleted line before every other line; nothing else compared.
void sort_diff_lines(std::vector<DiffLine>& run);

// The comparison units of each line, in run order: the text without the
// white space of text_filters::text_chars_collect, as UTF-16 code units (a
// byte that begins no valid UTF-8 sequence is one unit, U+FFFD).
std::vector<std::u16string> diff_line_tokens(std::span<const DiffLine> run);

// The spans of one side that fall in the line [line_start, line_end), made
// relative to line_start, in input order. `spans` are sorted by start and
// begin at the caller's cursor (the caller moves its cursor past spans that
// end at or before the line's start); reading stops at the first span that
// starts at or after line_end, which belongs to a later line. Spans that lie
// before the line give nothing.
std::vector<highlight::HighlightSpan> clip_line_spans(std::span<const highlight::HighlightSpan> spans,
                                                      std::size_t line_start, std::size_t line_end);

}  // namespace diff
