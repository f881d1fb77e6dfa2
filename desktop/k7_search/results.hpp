// The search results' pure parts: the snippet of a match row and the
// summary line.
//
//   Snippet s = match_snippet(m.text, m.submatches);   // "…" + plain/highlighted pieces
//   search_summary(500, 40, true) == "500 results in 40 files · first 500 shown"
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/search.hpp"

namespace k7_search {

struct SnippetPiece {
  std::string text;  // valid UTF-8
  bool highlight = false;
};

struct Snippet {
  bool ellipsis = false;  // the line's start was skipped: "…" goes first
  std::vector<SnippetPiece> pieces;
};

// Longest snippet kept from one line, in bytes (a row shows one line and
// cuts it with "…"; a 10 MB line must not be laid out whole).
inline constexpr std::size_t kSnippetMaxBytes = 1024;

// Leading white space skipped; when the first submatch begins more than 48
// bytes later, the snippet starts 24 bytes before it (moved back to a
// character boundary) after a "…"; each submatch that starts at or after
// the snippet's start and the previous highlighted piece's end is
// highlighted. Submatches that end before they start, lie outside the text
// or cut a character are not highlighted. Invalid bytes become U+FFFD.
Snippet match_snippet(std::string_view text, std::span<const k7_engine::GrepSubmatch> submatches);

// "No results", or "{n} result(s) in {f} file(s)" with " · first 500 shown"
// when cut.
std::string search_summary(std::size_t matches, std::size_t files, bool truncated);

// The number of runs of equal paths in sorted matches.
std::size_t distinct_files(std::span<const k7_engine::GrepMatch> sorted);

}  // namespace k7_search
