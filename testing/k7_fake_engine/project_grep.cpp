/*
 * Searches a real folder for a regular expression and gives the matching lines as a JSON array.
 * The walk first collects the relative paths that pass the skip list and the include glob, then
 * sorts them, and only then are files read, until the row limit is reached. The include glob is
 * split into its brace alternatives, each matched on its own by a small recursive matcher.
 */
#include "testing/k7_fake_engine/project_grep.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace k7_fake_engine {

namespace {

using k7_json::JsonValue;

// Compared with the bare name of an entry at any depth, so a plain file called "target" is left
// out as well as a folder.
constexpr std::string_view kSkipped[] = {".git", "venv", ".venv", "target", ".DS_Store", "__pycache__",
                                         ".mypy_cache", "node_modules", ".pytest_cache"};
// A file of exactly this size is still searched.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

// "*" any run without "/", "**" any run, "?" one character but "/".
bool glob(std::string_view g, std::string_view s) {
  if (g.empty()) return s.empty();
  if (g.starts_with("**")) {
    std::string_view rest = g.substr(2);
    if (rest.starts_with("/")) {
      // "**/x" also matches "x".
      if (glob(rest.substr(1), s)) return true;
    }
    // Tries each split point, the end of the text included, so a trailing "**" takes all that is
    // left.
    for (std::size_t i = 0; i <= s.size(); ++i)
      if (glob(rest, s.substr(i))) return true;
    return false;
  }
  if (g[0] == '*') {
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (glob(g.substr(1), s.substr(i))) return true;
      // The rest is tried before this check, so "*" may end right before a "/" but cannot take it:
      // "*.md" does not match "a/b.md".
      if (i < s.size() && s[i] == '/') break;
    }
    return false;
  }
  if (s.empty()) return false;
  if (g[0] == '?') return s[0] != '/' && glob(g.substr(1), s.substr(1));
  return g[0] == s[0] && glob(g.substr(1), s.substr(1));
}

std::vector<std::string> include_pieces(std::string_view include) {
  std::vector<std::string> pieces;
  const std::size_t open = include.find('{');
  const std::size_t close = include.find('}', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos) return {std::string(include)};
  const std::string_view head = include.substr(0, open), tail = include.substr(close + 1);
  std::string_view inner = include.substr(open + 1, close - open - 1);
  for (;;) {
    const std::size_t comma = inner.find(',');
    pieces.push_back(std::string(head) + std::string(inner.substr(0, comma)) + std::string(tail));
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  return pieces;
}

}  // namespace

bool include_matches(std::string_view include, std::string_view path) {
  if (include.empty()) return true;
  const std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  for (const std::string& piece : include_pieces(include)) {
    if (piece.empty()) continue;
    if (piece.find('/') == std::string::npos ? glob(piece, name) : glob(piece, path)) return true;
  }
  return false;
}

std::optional<JsonValue> project_grep(const std::string& directory, const std::string& pattern, bool literal,
                                      bool case_sensitive, const std::string& include, std::size_t limit,
                                      std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (directory.empty() || !fs::is_directory(directory, ec)) return std::nullopt;
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(case_sensitive);
  const RE2 re(literal ? RE2::QuoteMeta(pattern) : pattern, options);
  if (!re.ok()) {
    // A missing folder and a bad expression both give nullopt; only the bad expression sets the
    // text, so the caller tells them apart by it.
    if (error) *error = "invalid regular expression";
    return std::nullopt;
  }
  std::vector<std::string> files;
  fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
  // A failed step of the walk ends it without an error to the caller; the files found up to then
  // are still searched.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped)) {
      // Skipping the entry alone would not do: the next increment would still descend into the
      // folder.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // The link test is needed beside the other one, because is_regular_file follows links and
    // would accept a link to a file.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const std::string rel = it->path().lexically_relative(directory).generic_string();
    if (include_matches(include, rel)) files.push_back(rel);
  }
  // Directory order is unspecified; sorting makes the rows that survive the limit the same on each
  // run.
  std::sort(files.begin(), files.end());
  std::vector<JsonValue> rows;
  for (const std::string& rel : files) {
    if (rows.size() >= limit) break;
    const fs::path full = fs::path(directory) / rel;
    if (fs::file_size(full, ec) > kMaxFileBytes || ec) continue;
    std::ifstream in(full, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find('\0') != std::string::npos) continue;  // binary
    std::size_t line_start = 0;
    // The limit counts matching lines, not submatches. A final newline does not open another,
    // empty line.
    for (std::uint64_t line = 1; line_start < text.size() && rows.size() < limit; ++line) {
      std::size_t end = text.find('\n', line_start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line_text(text.data() + line_start, end - line_start);
      std::vector<JsonValue> subs;
      const re2::StringPiece subject(line_text.data(), line_text.size());
      for (std::size_t pos = 0; pos <= line_text.size();) {
        re2::StringPiece m;
        // Passing the whole line with a start position, not a shortened piece, keeps "^" tied to
        // the true line start on later rounds.
        if (!re.Match(subject, pos, line_text.size(), RE2::UNANCHORED, &m, 1)) break;
        const std::size_t start = static_cast<std::size_t>(m.data() - line_text.data());
        if (!m.empty())
          subs.push_back(JsonValue::object({{"start", JsonValue::of_unsigned(start)},
                                            {"end", JsonValue::of_unsigned(start + m.size())}}));
        // Matches do not overlap: "aa" in "aaaa" gives 0-2 and 2-4. An empty match is not recorded
        // but must still move on by one byte, or the loop would never end.
        pos = start + std::max<std::size_t>(m.size(), 1);
      }
      if (!subs.empty()) {
        rows.push_back(JsonValue::object({{"entry", JsonValue::object({{"path", JsonValue::of_string(rel)}})},
                                          {"line", JsonValue::of_unsigned(line)},
                                          {"text", JsonValue::of_string(std::string(line_text) + "\n")},
                                          {"submatches", JsonValue::array(std::move(subs))}}));
      }
      line_start = end + 1;
    }
  }
  return JsonValue::array(std::move(rows));
}

}  // namespace k7_fake_engine
