#include "desktop/k7_app/text_rules.hpp"

#include <cstdint>
#include <utility>

namespace k7_app {

namespace {

bool white_space(std::uint32_t c) {
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length; invalid bytes count as one
// byte that is not white space.
std::pair<std::uint32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms and surrogates are invalid bytes, not the code point they spell.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return {0xFFFD, 1};
  return {cp, len};
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [cp, len] = decode(text, begin);
    if (!white_space(cp)) break;
    begin += len;
  }
  // From the end: find the last code point that is not white space.
  std::size_t end = begin, i = begin;
  while (i < text.size()) {
    const auto [cp, len] = decode(text, i);
    i += len;
    if (!white_space(cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

bool has_space_or_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = decode(text, i);
    if (white_space(cp) || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
    i += len;
  }
  return false;
}

}  // namespace k7_app
