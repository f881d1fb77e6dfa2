// Link targets: which open a web page, which a project file, which nothing.
#include <charconv>

#include "timeline/markdown/markdown.hpp"

namespace markdown {

namespace {

// Sorts a link target into a web address, a project file with an optional line, or nothing.
// link_action trims the target and tries the file prefixes, then web addresses, then foreign
// schemes; what is left counts as a path, from which file_target splits a line number. The order
// matters, since the foreign scheme test would also match "sandbox:" and "https:".
bool is_trim_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result views the caller's characters, so it is valid only as long as they are.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_trim_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_trim_space(s.back())) s.remove_suffix(1);
  return s;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Only s is folded to lower case, so prefix must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A decimal line number other than 0; none for anything else (overflow too).
std::optional<std::uint64_t> line_number(std::string_view s, bool allow_plus) {
  if (allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!ascii_digit(c)) return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Fails on a value above the 64-bit range as well as on 0, so line numbers start at 1.
  if (ec != std::errc() || p != s.data() + s.size() || v == 0) return std::nullopt;
  return v;
}

bool is_drive_letter(std::string_view s) { return s.size() == 1 && ascii_alpha(s[0]); }

FileLinkTarget file_target(std::string_view path) {
  // "path#L12", "path#L12-L20", "path#L12C3": the last "#L".
  if (const std::size_t h = path.rfind("#L"); h != std::string_view::npos && h > 0) {
    std::string_view after = path.substr(h + 2);
    const std::size_t stop = after.find_first_of("-:C");
    // For "a#L12-L20" the cut leaves "12". If no number stands here, the colon forms below are
    // still tried.
    if (const auto line = line_number(after.substr(0, stop), true)) {
      return {std::string(path.substr(0, h)), line};
    }
  }
  // "path:40" or "path:40:7" (a drive letter is no path).
  if (const std::size_t c = path.rfind(':'); c != std::string_view::npos) {
    if (const auto n = line_number(path.substr(c + 1), false)) {
      const std::string_view before = path.substr(0, c);
      if (const std::size_t c2 = before.rfind(':'); c2 != std::string_view::npos) {
        const std::string_view head = before.substr(0, c2);
        if (!head.empty() && !is_drive_letter(head)) {
          if (const auto m = line_number(before.substr(c2 + 1), false)) return {std::string(head), m};
        }
      }
      // "C:5" keeps its whole text as the path, since "C" alone is a drive.
      if (!is_drive_letter(before)) return {std::string(before), n};
    }
  }
  return {std::string(path), std::nullopt};
}

}  // namespace

std::optional<std::string> web_link_url(std::string_view target) {
  const std::string_view t = trim(target);
  std::string url;
  if (t.size() >= 5 && t.substr(0, 4) == "www.") {
    url = "https://";
    url += t;
  } else if (starts_with_nocase(t, "http://") || starts_with_nocase(t, "https://")) {
    url = t;
  } else {
    return std::nullopt;
  }
  for (char c : url) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Compared as unsigned, so bytes of non-ASCII characters pass while inner spaces and control
    // characters reject the address.
    if (u <= 0x20 || u == 0x7F) return std::nullopt;
  }
  // Nothing after the scheme is no address.
  if (url.size() == url.find("://") + 3) return std::nullopt;
  return url;
}

bool looks_like_other_scheme(std::string_view target) {
  const std::string_view t = trim(target);
  if (t.empty() || !ascii_alpha(t[0])) return false;
  std::size_t i = 1;
  while (i < t.size() && (ascii_alpha(t[i]) || ascii_digit(t[i]) || t[i] == '+' || t[i] == '-' || t[i] == '.')) ++i;
  // One letter before the colon is a drive, as in "C:/x", not a scheme.
  if (i < 2 || i >= t.size() || t[i] != ':') return false;
  // A digit after the colon means a line number, so "main.cpp:40" remains a file.
  return !(i + 1 < t.size() && ascii_digit(t[i + 1]));
}

LinkAction link_action(std::string_view target) {
  const std::string_view t = trim(target);
  LinkAction a;
  if (t.starts_with("sandbox:") || t.starts_with("file://")) {
    // The prefix is cut from the trimmed target, so "< sandbox:/x>" loses it too.
    const std::string_view path = t.substr(t.starts_with("sandbox:") ? 8 : 7);
    // A bare prefix names no file and gives the default action.
    if (path.empty()) return a;
    a.kind = LinkAction::Kind::OpenFile;
    a.file = file_target(path);
    return a;
  }
  if (auto url = web_link_url(t)) {
    a.kind = LinkAction::Kind::OpenUrl;
    a.url = std::move(*url);
    return a;
  }
  if (t.empty() || looks_like_other_scheme(t)) return a;
  a.kind = LinkAction::Kind::OpenFile;
  a.file = file_target(t);
  return a;
}

}  // namespace markdown
