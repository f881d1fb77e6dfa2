// text_filters: two small character filters that the code-block and diff
// code use to look up and compare texts without their decoration and white
// space, plus the lenient UTF-8 step both are built on.
//
// Texts are bytes and may be invalid UTF-8. A byte that does not begin a
// valid sequence (shortest form, no surrogates, at most U+10FFFF) is read as
// one character of its own, U+FFFD, and never swallows the bytes after it.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text_filters {

// One character read from a UTF-8 text.
struct Utf8Char {
  char32_t code_point = 0;  // U+FFFD for an invalid byte
  std::uint8_t length = 0;  // bytes consumed: 1 to 4 (1 for an invalid byte)
  bool valid = false;       // false: `length` is 1 and the byte begins no valid sequence
};

// Reads the character that begins at byte `pos` (pos < text.size()).
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// The white space that `text_chars_collect` drops: U+0009..U+000D, U+0020,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and
// U+FEFF. U+0085 (next line) is not in the set.
bool is_collect_white_space(char32_t c);

// Cleans the language word of a code block (already lower-cased by the
// caller): keeps ASCII letters, ASCII digits and "_", "#", "+", ".", "-";
// drops every other character, every non-ASCII character included (all the
// bytes of a multi-byte sequence, and invalid bytes). "c++" and "f#" pass
// unchanged, "{python}" becomes "python". Upper case is kept.
std::string filter_language_token(std::string_view text);

// The text without the characters of `is_collect_white_space`, the others in
// their order, byte for byte (invalid bytes are kept as they are). Used to
// compare diff lines while ignoring white space. Cost: one pass, one
// allocation.
std::string text_chars_collect(std::string_view text);

}  // namespace text_filters
