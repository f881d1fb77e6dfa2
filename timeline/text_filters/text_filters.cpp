/*
 * Steps through possibly malformed UTF-8 to produce filtered copies or position counts.
 * `decode_utf8` alone decides how many bytes a non-ASCII step takes; the loops that use it handle
 * bytes below 0x80 themselves. `char_to_byte` and `byte_to_char` must advance identically, CR LF
 * included, or positions stop converting back. No state is kept between calls.
 */
#include "timeline/text_filters/text_filters.hpp"

#include <algorithm>

namespace text_filters {

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  // Each failed check returns this one-byte step, so the caller resumes at the very next byte.
  const Utf8Char invalid{U'\uFFFD', 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  // Must precede the loop, which reads the continuation bytes without a bounds check.
  if (text.size() - pos < len) return invalid;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return invalid;
    // E2 82 AC grows 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Needs the finished value: E0 80 AF gives 0x2F, below `min` 0x800, and F4 90 80 80 gives
  // 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
  return {cp, static_cast<std::uint8_t>(len), true};
}

bool is_collect_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0xA0) return false;
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string filter_language_token(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Works for signed and unsigned `char`: bytes from 0x80 up are either negative or above 'z'.
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                      (ch >= '0' && ch <= '9') || ch == '_' || ch == '#' || ch == '+' ||
                      ch == '.' || ch == '-';
    if (keep) out.push_back(ch);  // every byte >= 0x80 is dropped
  }
  return out;
}

std::string text_chars_collect(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {  // fast path: ASCII
      if (!is_collect_white_space(b)) out.push_back(text[pos]);
      ++pos;
      continue;
    }
    const Utf8Char c = decode_utf8(text, pos);
    // Copies the source bytes instead of re-encoding `code_point`, so a stray FF stays FF and does
    // not become EF BF BD.
    if (!(c.valid && is_collect_white_space(c.code_point))) out.append(text.substr(pos, c.length));
    pos += c.length;
  }
  return out;
}

// --- positions ----------------------------------------------------------------

std::size_t char_to_byte(std::string_view text, std::size_t chr) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < chr; ++n) {
    // Ends the walk early, so a huge `chr` costs no more than the text's length.
    if (pos >= text.size()) return text.size();
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) pos += (b == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    else pos += decode_utf8(text, pos).length;
  }
  return std::min(pos, text.size());
}

std::size_t byte_to_char(std::string_view text, std::size_t byte) {
  const std::size_t stop = std::min(byte, text.size());
  std::size_t pos = 0;
  std::size_t chars = 0;
  // The last step may pass `stop`: for "a😀" and byte 2, `pos` goes 0, 1, 5 and the result is 2.
  while (pos < stop) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) pos += (b == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    else pos += decode_utf8(text, pos).length;
    ++chars;
  }
  return chars;
}

std::size_t byte_to_utf16(std::string_view text, std::size_t byte) {
  const std::size_t stop = std::min(byte, text.size());
  std::size_t pos = 0;
  std::size_t units = 0;
  while (pos < stop) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos, ++units;
      continue;
    }
    const Utf8Char c = decode_utf8(text, pos);
    pos += c.length;
    // An invalid byte adds one unit, as U+FFFD lies below 0x10000.
    units += c.code_point >= 0x10000 ? 2 : 1;
  }
  return units;
}

}  // namespace text_filters
