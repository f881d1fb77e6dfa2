#include "desktop/k7_app/sidebar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace k7_app {

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

SessionListPage session_list_page(std::size_t n, float available_height, float item_spacing, std::size_t offset,
                                  std::optional<std::size_t> revealed) {
  SessionListPage page;
  const float rows = std::floor((available_height + item_spacing) / (kSessionRowHeight + item_spacing));
  // NaN, negative or huge heights: at least one row, at most every session.
  page.fit = !(rows >= 1.0f) ? 1 : rows >= static_cast<float>(n + 1) ? n + 1 : static_cast<std::size_t>(rows);
  page.visible = n <= page.fit ? n : std::max<std::size_t>(page.fit - 1, 1);
  page.offset = offset;
  if (revealed && *revealed < n && *revealed >= page.offset + page.visible)
    page.offset = *revealed - page.visible + 1;
  page.end = std::min(n, page.offset + page.visible);
  page.more = page.end < n;
  return page;
}

std::size_t more_sessions_offset(std::size_t n, const SessionListPage& page) {
  const std::size_t last = n > page.visible ? n - page.visible : 0;
  return std::min(last, page.offset + page.fit);
}

std::string project_display_name(const std::filesystem::path& directory) {
  std::filesystem::path p = directory;
  // A trailing separator names the directory itself ("/work/x/").
  if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  const std::string name = p.filename().string();
  if (name.empty() || !valid_utf8(name) || name == "/" || name == "\\") return "Project";
  // A Windows root ("C:\", "C:") has no last component either.
  if (name.size() <= 3 && name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
      (name.size() == 2 || name[2] == '\\' || name[2] == '/'))
    return "Project";
  return name;
}

}  // namespace k7_app
