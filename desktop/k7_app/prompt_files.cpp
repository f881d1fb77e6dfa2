/*
 * Turns a prompt's text and attachments into the list of files sent with it. build_prompt_files
 * walks the mention words and passes each to resolve_prompt_mention, which checks the word itself,
 * then whether something exists there, and last, through resolve_in_project, where its links lead.
 * Attachments follow, and one set of URIs covers both passes, so a file that is both mentioned and
 * attached keeps its mention. The remaining functions convert between attachments, their paths and
 * the files of earlier messages.
 */
#include "desktop/k7_app/prompt_files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "client/k7_json/json.hpp"
#include "timeline/text_filters/text_filters.hpp"
#include "desktop/k7_activity/project_folder.hpp"
#include "desktop/k7_composer/mentions.hpp"

namespace k7_app {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }


// Adds a slash only where one is needed: "/p" and "/p/" both give "/p/a.txt" for "a.txt". An empty
// directory yields the relative path unchanged.
std::string join(std::string_view directory, std::string_view relative) {
  std::string out(directory);
  if (!out.empty() && !is_separator(out.back())) out += '/';
  out += relative;
  return out;
}

// The last component of a relative path after trailing separators; the path
// itself when it has none.
std::string last_component(std::string_view path) {
  // "src/ui/" gives "ui" and "a/b.txt" gives "b.txt"; a path of separators only leaves no name and
  // is returned whole.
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

std::optional<std::string> resolve_in_project(std::string_view project_directory, std::string_view path) {
  namespace fs = std::filesystem;
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(std::string(project_directory)), ec);
  if (ec || root.empty()) return std::nullopt;
  const fs::path joined = (fs::path(std::string(project_directory)) / fs::path(std::string(path))).lexically_normal();
  // The existing part resolved: a link inside the project may lead out.
  const fs::path resolved = fs::weakly_canonical(joined, ec);
  if (ec) return std::nullopt;
  // Compared component by component, not as text: with the root "/work/app", the path
  // "/work/app2/x" shares the string prefix but fails at "app2".
  auto r = root.begin();
  auto p = resolved.begin();
  for (; r != root.end(); ++r, ++p) {
    // A root ending in a separator has an empty last component that a path below it lacks, so the
    // comparison stops before it.
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == resolved.end() || *p != *r) return std::nullopt;
  }
  return resolved.string();
}

bool path_exists_no_follow(const std::string& path) {
  struct stat st {};
  // Any failure of lstat counts as not existing, including a parent folder that may not be
  // searched.
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<k7_engine::PromptFile> resolve_prompt_mention(std::string_view directory, std::string_view text,
                                                            std::size_t at_byte, std::uint64_t utf16_start,
                                                            std::string_view token_path, const PathLookup& lookup) {
  // Comes before the look-up, so a refused word never reaches the file system.
  if (!mention_path_allowed(token_path)) return std::nullopt;
  std::string path = join(directory, token_path);
  if (!k7_json::is_valid_utf8(path)) return std::nullopt;
  if (!lookup(path)) return std::nullopt;
  // The rule of every project file the program hands on: where the links
  // lead, not only the words of the path, stays inside the project.
  if (!resolve_in_project(directory, token_path)) return std::nullopt;
  k7_engine::PromptFile file;
  file.name = last_component(token_path);
  // The extra 1 covers the "@". In "see @a.txt" the mention starts at 4 and is 6 units long, so
  // its range is 4 to 10.
  const std::string_view written = text.substr(at_byte, 1 + token_path.size());
  file.mention = k7_engine::PromptMention{std::string(written), utf16_start,
                                          utf16_start + text_filters::utf16_length(written)};
  file.path = std::move(path);
  return file;
}

std::vector<k7_engine::PromptFile> build_prompt_files(std::string_view text, std::string_view directory_in,
                                                      const std::vector<Attachment>& attachments,
                                                      const PathLookup& lookup) {
  const std::string directory = k7_activity::strip_extended_length_prefix(directory_in);
  std::vector<k7_engine::PromptFile> files;
  std::set<std::string, std::less<>> uris;

  // One walk over the text; the UTF-16 position of each word is counted on
  // from the previous one.
  std::size_t counted = 0;
  std::uint64_t units = 0;
  k7_composer::for_each_mention_word(text, [&](std::size_t start, std::size_t end) {
    // Counts only the stretch since the previous word, which relies on words arriving in text
    // order. In "é @a @b" the "@" signs are at bytes 3 and 6 but at units 2 and 5, as "é" takes
    // two bytes and one unit. This runs before the word is checked, so refused words do not shift
    // later positions.
    units += text_filters::byte_to_utf16(text.substr(counted), start - counted);
    counted = start;
    const std::string_view token = text.substr(start + 1, end - start - 1);
    auto file = resolve_prompt_mention(directory, text, start, units, token, lookup);
    if (!file) return;
    std::string uri = uri_of(file->path);
    // Returning here skips just this repeated word; the first mention of a file is the one kept.
    if (!uris.insert(std::move(uri)).second) return;
    files.push_back(std::move(*file));
  });

  for (const Attachment& a : attachments) {
    if (!uris.insert(uri_of(a.path)).second) continue;
    // An attachment has no place in the text, hence the empty mention.
    files.push_back(k7_engine::PromptFile{a.path, a.name, std::nullopt, a.stored});
  }
  return files;
}

// Taken by value so that the paths can be moved out; a caller passing a named vector keeps its own
// copy intact.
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
