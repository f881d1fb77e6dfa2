// policy: the short texts presentations take from model and tool output:
// console output without terminal control sequences, one-line labels, the
// heading of a reasoning text, and the URLs of a search result.
//
//   std::string out = policy::clean_console_text("a\x1b[31mred\r\n");  // "ared\n"
//   auto heading = policy::reasoning_heading("**Plan**\n## Next step\n");  // "Next step"
//
// White space is Unicode White_Space everywhere (U+0009-U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000); digits are ASCII. The patterns are compiled once per process on
// first use and shared read-only (RE2 keeps its own per-thread caches).
// Every operation is linear in its input. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "re2/re2.h"

namespace policy {

// Terminal escapes removed, "\r\n" and lone "\r" made "\n".
std::string clean_console_text(std::string_view text);

// Every white-space run made one " "; the ends are kept.
std::string collapse_whitespace(std::string_view text);

// The text without white space at either end / at its end.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);
bool is_white_space(char32_t c);

// The heading a reasoning text is about: the latest HTML heading, ATX
// heading or bold line (cleaned of markup), else the last setext heading.
std::optional<std::string> reasoning_heading(std::string_view text);

// The same over text[begin, end): the text before `begin` is context only,
// so "^" still matches only at line starts. Reads at most one byte before
// `begin`.
std::optional<std::string> reasoning_heading_from(std::string_view text, std::size_t begin);

// Bytes the heading searches of this thread have read so far (for tests and
// benchmarks that check a search stays within its tail).
std::uint64_t heading_bytes_read();

// The URL pattern ("http://" or "https://" and what follows up to white
// space or one of < > " ' ` ) ]).
const re2::RE2& url_pattern();

}  // namespace policy
