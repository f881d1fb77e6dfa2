// HighlightSpan: one highlighted run of a text, as the lexer host hands it
// out and the diff and code views consume it. Dependency-free on purpose, so
// that pure modules (diff, fuzz targets) can carry spans without linking the
// highlighter.
#pragma once

#include <cstddef>

namespace highlight {

struct HighlightSpan {
  std::size_t start = 0;  // UTF-8 byte offset of the first byte
  std::size_t end = 0;    // UTF-8 byte offset one past the last byte
  std::size_t style = 0;  // index into the highlighting contract's styles (a u32 value)

  friend constexpr bool operator==(const HighlightSpan&, const HighlightSpan&) = default;
};

}  // namespace highlight
