/*
 * Changes case, tests and trims white space, and quotes text for error output, all on UTF-8. Case
 * mapping beyond the ASCII path goes through ICU strings, while the white space functions walk the
 * text one code point at a time. Each walk checks validity before decoding, because
 * next_code_point moves the position on and gives U+FFFD for a bad byte.
 */
#include "client/k7_json/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace k7_json {

std::string lowercase(std::string_view text) {
  std::string out;
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  // The root locale keeps the result independent of the user's language; Turkish rules, for
  // example, would map "I" differently.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string uppercase(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    if (!valid_sequence_at(text, pos, len)) return false;
    if (!is_white_space(next_code_point(text, pos))) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    std::size_t len = 0;
    if (!valid_sequence_at(text, pos, len)) break;
    if (!is_white_space(next_code_point(text, pos))) break;
    // Moves only past confirmed white space, so a break leaves `begin` on the first byte to keep.
    begin = pos;
  }
  // Scan forward, remembering the end of the last non-white-space character.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    std::size_t len = 0;
    const bool valid = valid_sequence_at(text, pos, len);
    const char32_t cp = next_code_point(text, pos);
    // `pos` is already past the character here, so inner blanks are kept: for "a b " `end` becomes
    // 1, then 3.
    if (!valid || !is_white_space(cp)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\n': out += "\\n"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++i;
      continue;
    }
    // U+0080..U+009F arrive as C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      // In this range the second byte equals the code point: C2 85 is U+0085.
      if (d >= 0x80 && d <= 0x9f) {
        out += fmt::format("\\u{{{:x}}}", d);
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace k7_json
