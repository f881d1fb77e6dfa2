// The UTF-8 rules of unicode.hpp that need no character database: a
// translation unit of its own, so that programs using only these (the
// launcher) do not load ICU.
#include "client/k7_json/unicode.hpp"

namespace k7_json {

// `pos` must be below `text.size()`, since the lead byte is read unchecked. That byte fixes the
// length the following bytes must fill. `len` is written only on success, so it says nothing after
// a false result.
bool valid_sequence_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) {
    len = 1;
    return true;
  }
  // The bound is tested before the read, so a sequence cut off by the end of the text fails
  // instead of reading past it.
  auto cont = [&](std::size_t i) { return pos + i < n && (s[pos + i] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only encode values below 0x80, which take one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return false;
    len = 2;
    return true;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return false;
    const unsigned char b1 = s[pos + 1];
    if (b0 == 0xE0 && b1 < 0xA0) return false;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return false;  // surrogate
    len = 3;
    return true;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return false;
    const unsigned char b1 = s[pos + 1];
    if (b0 == 0xF0 && b1 < 0x90) return false;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return false;  // above U+10FFFF
    len = 4;
    return true;
  }
  return false;
}

// `pos` must lie inside the text. It moves forward on every call, by one byte when the sequence is
// invalid, so a loop over the text ends.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  std::size_t len = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  if (!valid_sequence_at(text, pos, len)) {
    ++pos;
    return kReplacementChar;
  }
  pos += len;
  switch (len) {
    case 1: return s[0];
    // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    case 2: return (char32_t(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    case 3: return (char32_t(s[0] & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    default:
      return (char32_t(s[0] & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) |
             (char32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
  }
}

void append_utf8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so the branches below see only values that UTF-8 can
  // encode.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

namespace {

// The length of the longest prefix at `pos` (an invalid sequence) that could
// still have begun a valid one: its maximal invalid subpart, at least 1.
std::size_t invalid_subpart_length(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const int need = lead >= 0xC2 && lead <= 0xDF   ? 1
                   : lead >= 0xE0 && lead <= 0xEF ? 2
                   : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                  : 0;
  // Only the second byte can have a narrowed range, with the same limits as in valid_sequence_at.
  // ED A0 stops at once with length 1, while E2 82 followed by 41 gives 2.
  unsigned char lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  std::size_t skip = 1;
  for (int i = 0; i < need && pos + skip < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[pos + skip]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
    ++skip;
  }
  return skip;
}

// With `per_subpart` a truncated E2 82 becomes one replacement character, without it two, one for
// each byte.
std::string replace_invalid(std::string_view text, bool per_subpart) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    if (valid_sequence_at(text, pos, len)) {
      // Copy the whole valid run at once.
      std::size_t end = pos + len;
      while (end < text.size() && valid_sequence_at(text, end, len)) end += len;
      out.append(text.substr(pos, end - pos));
      pos = end;
    } else {
      append_utf8(out, kReplacementChar);
      pos += per_subpart ? invalid_subpart_length(text, pos) : 1;
    }
  }
  return out;
}

}  // namespace

std::string sanitize_utf8(std::string_view text) { return replace_invalid(text, false); }

std::string lossy_utf8(std::string_view bytes) { return replace_invalid(bytes, true); }

// Code points from 0x10000 need a surrogate pair, hence 2. Invalid bytes are counted one by one,
// as sanitize_utf8 replaces them, not by subpart as in lossy_utf8.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) units += next_code_point(text, pos) >= 0x10000 ? 2 : 1;
  return units;
}

}  // namespace k7_json
