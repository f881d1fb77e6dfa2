#include "desktop/k7_search/results.hpp"

#include <fmt/format.h>

#include "client/k7_json/unicode.hpp"

namespace k7_search {

namespace {

bool is_boundary(std::string_view text, std::size_t at) {
  return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Appends `bytes` as valid UTF-8: an invalid byte decodes as U+FFFD.
void append_valid(std::string& out, std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) k7_json::append_utf8(out, k7_json::next_code_point(bytes, pos));
}

void add_piece(Snippet& s, std::string_view bytes, bool highlight) {
  if (bytes.empty()) return;
  SnippetPiece piece{{}, highlight};
  append_valid(piece.text, bytes);
  s.pieces.push_back(std::move(piece));
}

}  // namespace

Snippet match_snippet(std::string_view text, std::span<const k7_engine::GrepSubmatch> submatches) {
  Snippet s;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t pos = start;
    if (!k7_json::is_white_space(k7_json::next_code_point(text, pos))) break;
    start = pos;
  }
  if (!submatches.empty() && submatches.front().start > start + 48 && submatches.front().start <= text.size()) {
    std::size_t at = static_cast<std::size_t>(submatches.front().start) - 24;
    while (at > 0 && !is_boundary(text, at)) --at;
    start = at;
    s.ellipsis = true;
  }
  const std::size_t limit = std::min(text.size(), start + kSnippetMaxBytes);
  std::size_t end = limit;
  while (end > start && !is_boundary(text, end)) --end;
  std::size_t cursor = start;
  for (const k7_engine::GrepSubmatch& m : submatches) {
    if (m.start < cursor || m.end <= m.start || m.end > end) continue;
    const auto a = static_cast<std::size_t>(m.start), b = static_cast<std::size_t>(m.end);
    if (!is_boundary(text, a) || !is_boundary(text, b)) continue;
    add_piece(s, text.substr(cursor, a - cursor), false);
    add_piece(s, text.substr(a, b - a), true);
    cursor = b;
  }
  add_piece(s, text.substr(cursor, end - cursor), false);
  return s;
}

std::string search_summary(std::size_t matches, std::size_t files, bool truncated) {
  if (matches == 0) return "No results";
  return fmt::format("{} result{} in {} file{}{}", matches, matches == 1 ? "" : "s", files, files == 1 ? "" : "s",
                     truncated ? fmt::format(" · first {} shown", k7_engine::kGrepMatchLimit) : std::string());
}

std::size_t distinct_files(std::span<const k7_engine::GrepMatch> sorted) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (i == 0 || sorted[i].path != sorted[i - 1].path) ++n;
  return n;
}

}  // namespace k7_search
