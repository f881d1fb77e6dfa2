// diff: the strict unified-diff ("patch") parser.
//
// Tools report edits either as old and new texts or as a unified diff. This
// reads such a patch into `DiffLine`s with real line numbers, hunk indexes and
// the gaps between hunks, and decides whether it can stand for the whole file
// (`partial`). Anything not understood fails the whole parse (absent result):
// callers fall back (keep their counts, show no lines).
//
// Accepted shape: an optional header (any lines before the first line that
// starts with "@@ "), then hunks. Only single-file patches: a second file's
// "--- name" line after a complete hunk fails the parse. A header counts as a
// file header when it starts with "diff --git " or holds a "--- name<TAB>" line
// directly followed by a "+++ name<TAB>" line (the engine's form; GNU diff's
// "<TAB>timestamp" headers do not match, so their patches are partial).
//
// Bad input: linear time; nothing is allocated from header counts; starts
// and counts are u64, and a start - 1 + count that does not fit fails the
// parse; invalid UTF-8, NUL bytes, lone CRs and long lines pass through.
// Pure functions; any thread (the patterns are compiled once, thread-safely).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timeline/diff/line_diff.hpp"

namespace diff {

struct ParsedDiff {
  std::vector<DiffLine> lines;  // in patch order
  bool partial = true;          // false: one hunk from line 1 under a file header
};

// The parse; absent when the text is not a unified diff this parser accepts.
// Body lines become DiffLines of their first byte's kind, text = the rest of
// the line with its terminator. A line starting with a backslash ("\ No
// newline at end of file") strips one terminator ("\r\n", else "\n") from the
// last line so far and sets its `no_final_newline`. The first line of every
// hunk carries in `skipped_before` the new-side lines between it and the
// previous hunk.
std::optional<ParsedDiff> parse_unified_diff(std::string_view patch);

struct PatchCounts {
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  friend bool operator==(const PatchCounts&, const PatchCounts&) = default;
};

// The numbers of '+' and '-' lines; absent when the parse fails or is partial.
std::optional<PatchCounts> patch_counts(std::string_view patch);

struct PatchTexts {
  std::string old_text;
  std::string new_text;
};

// The old and new file texts rebuilt from a complete patch; absent when the
// parse fails or is partial. Each body line is appended without its final
// "\n" and with one "\n" after it ("\r\n" lines keep their "\r"). At a
// backslash marker the side(s) it belongs to lose their final terminator:
// "\r\n" when the text ends so, else "\n".
std::optional<PatchTexts> texts_from_patch(std::string_view patch);

}  // namespace diff
