// Small Unicode helpers over UTF-8 texts, shared by every module that reads
// engine or user text. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace k7_json {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one code point of `text` at byte `pos` (pos < text.size()).
// Returns the code point and advances `pos`. A byte that does not begin a
// valid, shortest, non-surrogate sequence up to U+10FFFF decodes as U+FFFD
// and advances by exactly one byte, so a walk never skips valid text.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// True when the byte at `pos` begins a valid sequence; sets `len` to its size.
bool valid_sequence_at(std::string_view text, std::size_t pos, std::size_t& len);

// Appends the UTF-8 encoding of `cp` (U+FFFD for surrogates and values above
// U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Full Unicode lower case (root locale) of UTF-8 text; ASCII text takes a
// quick path. Invalid bytes become U+FFFD.
std::string lowercase(std::string_view text);
// Full Unicode upper case (root locale): "ß" gives "SS". Invalid bytes
// become U+FFFD.
std::string uppercase(std::string_view text);

// Unicode White_Space property (ICU).
bool is_white_space(char32_t cp);

// `text` without leading and trailing Unicode white space. Invalid bytes are
// never white space.
std::string_view trim_white_space(std::string_view text);
// Whether trim_white_space(text) is empty; stops at the first character that
// is not white space, so a long text costs no more than its leading blanks.
bool is_blank(std::string_view text);

// `text` with every invalid UTF-8 byte replaced by U+FFFD (valid text is
// returned unchanged).
std::string sanitize_utf8(std::string_view text);

// Any bytes decoded as UTF-8: each maximal invalid subpart (the longest
// prefix that could have begun a valid sequence, else one byte) becomes one
// U+FFFD, as decoders of process output and terminal strings do. Valid text
// is returned unchanged.
std::string lossy_utf8(std::string_view bytes);

// Number of UTF-16 code units of `text`, an invalid byte counting as one.
std::size_t utf16_length(std::string_view text);

// `text` in double quotes, escaped as the programs print their error texts:
// \n \" \\ \t \r, other control characters (U+0000..U+001F,
// U+007F..U+009F) as \u{hex}; everything else as it is.
std::string debug_quoted(std::string_view text);

}  // namespace k7_json
