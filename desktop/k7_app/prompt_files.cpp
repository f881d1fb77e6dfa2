#include "desktop/k7_app/prompt_files.hpp"

#include <sys/stat.h>

#include <set>
#include <utility>

#include "client/k7_json/json.hpp"
#include "client/k7_json/unicode.hpp"
#include "desktop/k7_activity/project_folder.hpp"

namespace k7_app {

namespace {

bool is_trailing_punctuation(char c) {
  switch (c) {
    case ',': case ';': case ':': case '!': case '?': case ')': case ']': case '}': case '"': case '\'': case '.':
      return true;
    default:
      return false;
  }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }


std::string join(std::string_view directory, std::string_view relative) {
  std::string out(directory);
  if (!out.empty() && !is_separator(out.back())) out += '/';
  out += relative;
  return out;
}

// The last component of a relative path after trailing separators; the path
// itself when it has none.
std::string last_component(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && is_separator(p.back())) p.remove_suffix(1);
  const std::size_t cut = p.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? p : p.substr(cut + 1);
  return std::string(name.empty() ? path : name);
}

// The file URI an entry is known by: a path that already is a URI stays.
std::string uri_of(std::string_view path) {
  if (path.starts_with("file:") || path.starts_with("data:")) return std::string(path);
  return k7_engine::path_to_file_uri(path);
}

}  // namespace

bool path_exists_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool mention_path_allowed(std::string_view p) {
  if (p.empty()) return false;
  if (is_separator(p.front())) return false;                      // /x, \x, \\srv\x, \\?\x, \\.\x
  if (p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == ':') return false;  // C:\x, C:x
  std::size_t pos = 0;
  while (pos < p.size()) {
    const char32_t c = k7_json::next_code_point(p, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = start;
    while (end < p.size() && !is_separator(p[end])) ++end;
    if (p.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<k7_engine::PromptFile> resolve_prompt_mention(std::string_view directory, std::string_view text,
                                                            std::size_t at_byte, std::uint64_t utf16_start,
                                                            std::string_view token_path, const PathLookup& lookup) {
  if (!mention_path_allowed(token_path)) return std::nullopt;
  std::string path = join(directory, token_path);
  if (!k7_json::is_valid_utf8(path)) return std::nullopt;
  if (!lookup(path)) return std::nullopt;
  k7_engine::PromptFile file;
  file.name = last_component(token_path);
  const std::string_view written = text.substr(at_byte, 1 + token_path.size());
  file.mention = k7_engine::PromptMention{std::string(written), utf16_start,
                                          utf16_start + k7_json::utf16_length(written)};
  file.path = std::move(path);
  return file;
}

std::vector<k7_engine::PromptFile> build_prompt_files(std::string_view text, std::string_view directory_in,
                                                      const std::vector<Attachment>& attachments,
                                                      const PathLookup& lookup) {
  const std::string directory = k7_activity::strip_extended_length_prefix(directory_in);
  std::vector<k7_engine::PromptFile> files;
  std::set<std::string, std::less<>> uris;

  auto mention_word = [&](std::size_t start, std::size_t end, std::uint64_t start_units) {
    const std::string_view word = text.substr(start, end - start);
    if (word.front() != '@') return;
    std::string_view token = word.substr(1);
    while (!token.empty() && is_trailing_punctuation(token.back())) token.remove_suffix(1);
    if (token.empty()) return;
    auto file = resolve_prompt_mention(directory, text, start, start_units, token, lookup);
    if (!file) return;
    std::string uri = uri_of(file->path);
    if (!uris.insert(std::move(uri)).second) return;
    files.push_back(std::move(*file));
  };

  // One walk over the text: words between white space, with the UTF-16
  // position of each word's start counted on the way (an invalid byte
  // counts as one unit, as utf16_length counts it).
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t word_start = kNone;
  std::uint64_t word_units = 0;
  std::uint64_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    char32_t c;
    bool white;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // ASCII, most of any draft: no decoding, no property look-up
      c = byte;
      ++next;
      white = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
    } else {
      c = k7_json::next_code_point(text, next);
      white = k7_json::is_white_space(c);
    }
    if (white) {
      if (word_start != kNone) mention_word(word_start, pos, word_units);
      word_start = kNone;
    } else if (word_start == kNone) {
      word_start = pos;
      word_units = units;
    }
    units += c >= 0x10000 ? 2 : 1;
    pos = next;
  }
  if (word_start != kNone) mention_word(word_start, text.size(), word_units);

  for (const Attachment& a : attachments) {
    if (!uris.insert(uri_of(a.path)).second) continue;
    files.push_back(k7_engine::PromptFile{a.path, a.name, std::nullopt, a.stored});
  }
  return files;
}

std::vector<std::string> attachment_paths(std::vector<Attachment> attachments) {
  std::vector<std::string> out;
  out.reserve(attachments.size());
  for (Attachment& a : attachments) out.push_back(std::move(a.path));
  return out;
}

Attachment attachment_from_message_file(const k7_engine::EngineAttachment& file, std::string name) {
  Attachment a;
  const k7_json::JsonRef entry = file.entry;
  if (auto source_uri = entry.get("source").get("uri").as_string()) a.path = std::string(*source_uri);
  else if (auto uri = entry.get("uri").as_string()) a.path = std::string(*uri);
  a.name = std::move(name);
  a.stored = file.entry;
  a.directory = file.is_directory;
  return a;
}

}  // namespace k7_app
