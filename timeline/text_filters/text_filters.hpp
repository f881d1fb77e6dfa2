// text_filters: two small character filters that the code-block and diff
// code use to look up and compare texts without their decoration and white
// space, the lenient UTF-8 step both are built on, and the one set of
// position conversions between the three units a draft's positions come in
// (editor characters, UTF-8 bytes, UTF-16 code units).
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

// --- positions in three units -------------------------------------------------
//
// The draft editor counts characters (code points, with "\r\n" held as one
// line break), mentions and text operations count UTF-8 bytes, and the
// engine counts UTF-16 code units. An invalid byte is one character and one
// UTF-16 unit (it reads as U+FFFD), a character above U+FFFF is one
// character and two units. Each conversion is one pass from the start of the
// text with an ASCII fast path.
//
//   "a😀b": char 2 = byte 5 = UTF-16 unit 3.

// The byte offset where character `chr` begins; `text.size()` when `chr` is
// at or beyond the end.
std::size_t char_to_byte(std::string_view text, std::size_t chr);

// The number of characters that begin before byte `byte` (a byte inside a
// character counts that character); `byte` beyond the end means the end.
std::size_t byte_to_char(std::string_view text, std::size_t byte);

// The UTF-16 length of the text before byte `byte`, counted as
// `byte_to_char` counts characters, except that "\r\n" is two units.
std::size_t byte_to_utf16(std::string_view text, std::size_t byte);

// The whole text's UTF-16 length.
inline std::size_t utf16_length(std::string_view text) { return byte_to_utf16(text, text.size()); }

}  // namespace text_filters
