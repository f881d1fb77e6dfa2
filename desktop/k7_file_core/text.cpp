/*
 * Turns file bytes into valid UTF-8 and derives lines, counts, size texts and titles from them and
 * from paths. utf8_lossy walks the bytes with sequence_at, copies valid runs and puts U+FFFD for
 * each bad piece. title_segments sends path pieces through it and falls back to display_name when
 * the path is not below the root. plain_lines returns views into the caller's text, which must
 * outlive them. No state is kept between calls.
 */
#include "desktop/k7_file_core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace k7_file_core {
namespace {

// The length of the valid sequence at `i`, or the length of its maximal
// invalid subpart as a negative number.
int sequence_at(std::string_view s, std::size_t i) {
  // char may be signed, so without the cast bytes from 0x80 up would compare as negative.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  int need = 0;
  // lo and hi bound the second byte only. The narrower ranges shut out overlong forms (after E0
  // and F0), surrogates (after ED) and values above U+10FFFF (after F4); later bytes take 80 to
  // BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else return -1;
  for (int k = 1; k <= need; ++k) {
    // k bytes fitted before the failure, so E2 82 at the end of the text gives -2 and one
    // replacement covers both. The byte that did not fit is not counted and is examined again as a
    // new start.
    if (i + k >= s.size()) return -k;
    const unsigned char x = b(i + k);
    if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) return -k;
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // clean marks the start of the valid run not yet copied to out.
  std::size_t i = 0, clean = 0;
  while (i < bytes.size()) {
    const int n = sequence_at(bytes, i);
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    out.append(bytes.substr(clean, i - clean));
    out.append("\xEF\xBF\xBD");
    i += static_cast<std::size_t>(-n);
    clean = i;
  }
  // A replacement moves clean to at least 1, so 0 means that the input was valid throughout or
  // empty.
  if (clean == 0) return std::string(bytes);
  out.append(bytes.substr(clean));
  return out;
}

std::vector<std::string_view> plain_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
    // The last piece loses a "\r" too, although no "\n" follows it: "a\r" gives "a".
    if (nl == std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
    lines.push_back(piece);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::size_t scalar_count(std::string_view text) {
  // Counts the bytes that are not continuation bytes (binary 10xxxxxx), which equals the number of
  // characters only in valid UTF-8.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string size_text(std::uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
}

std::string lower_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string display_name(std::string_view name) {
  std::string s(name);
  // A file named just ".preview.md" keeps its name rather than show no title.
  if (s.size() > 11 && s.ends_with(".preview.md")) s.resize(s.size() - 11);
  const std::size_t h1 = s.find('-');
  if (h1 == std::string::npos || h1 <= 12) return s;
  if (!std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(h1), [](char c) { return c >= '0' && c <= '9'; }))
    return s;
  const std::size_t h2 = s.find('-', h1 + 1);
  // For "1734567890123-0a1b2c3d4e5f-x.md" h1 is 13 and h2 is 26, so 26 - 13 - 1 = 12 digits lie
  // between the hyphens.
  if (h2 == std::string::npos || h2 - h1 - 1 != 12) return s;
  if (!std::all_of(s.begin() + static_cast<std::ptrdiff_t>(h1 + 1), s.begin() + static_cast<std::ptrdiff_t>(h2),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
    return s;
  std::string rest = s.substr(h2 + 1);
  std::replace(rest.begin(), rest.end(), '_', ' ');
  return rest;
}

std::vector<std::string> title_segments(const std::filesystem::path& path, const std::filesystem::path& root) {
  if (!root.empty()) {
    const std::filesystem::path rel = path.lexically_relative(root);
    // The comparison is by components, without touching the disk: /p2/a.txt against /p gives
    // ../p2/a.txt, and the leading ".." marks it as outside the root.
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") {
      std::vector<std::string> parts;
      for (const auto& part : rel) {
        if (!part.empty() && part != ".") parts.push_back(utf8_lossy(part.string()));
      }
      if (!parts.empty()) return parts;
    }
  }
  std::string name = path.filename().string();
  // A path such as "/" has no file name, so the whole path is shown.
  if (name.empty()) name = path.string();
  return {display_name(utf8_lossy(name))};
}

}  // namespace k7_file_core
